#pragma once

#include "foundation/json_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/proxy_config.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

using DiversionGroupSettingPtr = std::shared_ptr<DiversionGroupSetting>;

// The keys of a list as a set, built when first asked and again once the list changed (the set keeps a
// shared copy of the list it was built from, so any write to the list copies it away first).
class KeyListSet {
public:
    KeyListSet() = default;
    KeyListSet(const KeyListSet&) {}
    KeyListSet& operator=(const KeyListSet& other);

    bool contains(const QStringList& keys, const QString& key);

private:
    std::mutex mutex_;
    QStringList builtFrom_;
    QSet<QString> set_;
    bool built_ = false;
};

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
    // Whether `disable` holds the server's key; a set lookup however long the list is.
    bool isDisabled(const ProxyConfig& server) const;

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

private:
    mutable KeyListSet disableSet_;
};
