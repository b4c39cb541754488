#pragma once

#include "foundation/json_utils.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

// The configuration of the ISP the user bound the program to; "pid" empty means none is bound. Every
// key is always written, in this order.
class RemoteISPConfig {
public:
    QString latest_check;
    // The ISP id, sent as "isp_id" with the signed device parameters.
    QString pid;
    QString name;
    QString home;
    QString connect;
    QString faq;
    // The traffic link; "home" when the document has none.
    QString get_tranffic;
    // While bound, the add-profile options offer their profile row only when this is set.
    bool get_profile = false;
    QString customer_service;
    QString follow;
    // The address of the ISP's notice list.
    QString notice;
    QString config;
    QString panel_system;
    // Domain suffixes sent through the current outbound while an ISP is bound.
    QStringList proxy_domains;
    // Minutes between the ISP's notice checks; at least 10.
    int notice_update_interval = 180;

    // Reads an object; without one the record stays as it is. A value of the wrong kind throws
    // `TypeError` at its key, the keys before it keeping their new values.
    void fromJson(const Json& map);
    Json toJson() const;

    bool operator==(const RemoteISPConfig&) const = default;
};

// Holds the ISP binding and its file, "isp_config.json". The checks that fetch the ISP's document live
// above the core (`RemoteISPConfigUpdater`); everything else reads and binds here.
class RemoteISPConfigManager {
public:
    // The bound ISP's configuration, a default record while none is bound.
    static RemoteISPConfig& getConfig();
    // The id the signed device query carries: "pid" when it is a valid id, else empty text.
    static QString ispIdForQuery();

    // Binds (or, with a record of defaults, unbinds) and awaits the saving of the file.
    static QCoro::Task<> reset(RemoteISPConfig config);
    // Counts the bindings made by `reset` and by loading the file, so a check that fetched meanwhile can
    // see that its record is stale.
    static quint64 resetCount();

    // Reads the file into a fresh record of defaults and makes it the current one; a missing, empty or
    // malformed file yields the defaults (or the keys read before the fault), without a log line.
    static QCoro::Task<> _loadConfig();
    // Writes the current record, indented by two spaces, owner-only. A failure is logged, nothing more.
    static QCoro::Task<> _saveConfig();
    // A fetched record replaces the current one as a whole; unlike `reset` it is not a new binding.
    static void replaceConfig(RemoteISPConfig config);

    static void setConfigForTest(const RemoteISPConfig& config);
    static void resetForTest();
};
