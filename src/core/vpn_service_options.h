#pragma once

#include "core/config/singbox_config.h"

#include <QString>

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
};
