#pragma once

#include "core/config/singbox_config.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "stores/proxy_config.h"

// The in/out record of one server selection handed to `VPNService::setServer`. The caller fills the
// three messages with localized texts; the build prefixes a message with "[" + tag + "] " when it names
// a chosen server.
struct VPNServiceSetServerOptions {
    // The chosen server is switched off by the user.
    QString disabledServer;
    // The chosen server or URL-test group is not among the usable outbounds.
    QString invalidServer;
    // No server is usable at all. Carried only: an empty server set builds a direct configuration.
    QString expiredServer;
    // Out: every outbound tag of the written configuration; its size sets the start time-out.
    TagSet outboundTags;
    // Out: the configuration was built but could not be written (a full disk, a read-only folder); the
    // file on disk is still the one the running core was started with.
    bool writeFailed = false;
    // In: above this many servers, the configuration holds only the first of them (with the chosen
    // server, the chain and the servers theirs dial through); 0 takes all. A quiet run's start.
    qsizetype firstServers = 0;
    // Out: servers were left for later.
    bool leftForLater = false;
    // In: keep every server's finished outbound. Out: the servers, and their outbounds as the file
    // holds them, in the same order.
    bool keepServerTexts = false;
    QList<ProxyConfigPtr> builtServers;
    QList<QByteArray> serverTexts;
};
