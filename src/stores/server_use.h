#pragma once

#include "foundation/json_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/proxy_config.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

using DiversionGroupSettingPtr = std::shared_ptr<DiversionGroupSetting>;

// The selection store "zelvin_subscribe_use.json": what the user chose among the stored profiles.
class ServerUse {
public:
    // Reads the keys over the record: "recent", "fav" and "diversion_group" entries are appended, every
    // other key replaces its value. The root must be a map. A value of the wrong JSON type stops the
    // reading with a `TypeError`; what was read before it stays.
    void fromJson(const Json& map);
    // All eleven keys, always.
    Json toJson() const;
    void clear();

    // Type, server and port: renaming a server keeps it switched off.
    static QString getDisableKey(const ProxyConfig& server);

    QStringList disable;
    QString select_default;
    QList<ProxyConfigPtr> recent;
    QList<ProxyConfigPtr> fav;
    QStringList geosite;
    QStringList geoip;
    QStringList acl;
    QStringList ruleset_direct_download;
    QList<DiversionGroupSettingPtr> diversion_group;
    QStringList server_select_search_select;
    // Written as an empty list; nothing fills it.
    QStringList add_profile_select;
};
