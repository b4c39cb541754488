/*
 * Reads and writes the user's selections through one field table, and answers whether a server is
 * switched off. `fromJson` and the generated writer both walk `kUseFields`, so a key is described
 * in one place for both directions. While reading, older selector entries are turned into their
 * urltest form. `isDisabled` builds a server's key and looks it up in `KeyListSet`, a cache that
 * rebuilds itself whenever the list has changed.
 */
#include "stores/server_use.h"

#include "foundation/json_record.h"

namespace {

using namespace JsonRecord;

void readUseServers(const Json* v, const char* key, QList<ProxyConfigPtr>& servers, bool recent)
{
    eachObject(v, key, [&](const Json& entry) {
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(entry);
        // The automatic selection was once stored as a selector.
        if (recent && server->type() == QLatin1String("selector"))
            server->convertLoaded(QStringLiteral("urltest"), QStringLiteral("urltest"),
                                  QStringLiteral("urltest_out"));
        servers.append(std::move(server));
    });
}

void readChoices(const Json* v, const char* key, ServerUse& use)
{
    eachObject(v, key, [&](const Json& entry) {
        auto choice = std::make_shared<DiversionGroupSetting>();
        choice->fromJson(entry);
        // The same change of form as for recent servers, applied to a choice: both fields are set
        // together, so a stored server name is dropped.
        if (choice->server_groupid == QLatin1String("selector")) {
            choice->server_groupid = QStringLiteral("urltest");
            choice->server_name = QStringLiteral("urltest_out");
        }
        use.diversion_group.append(std::move(choice));
    });
}

template <QList<ProxyConfigPtr> ServerUse::*Member>
constexpr Custom<ServerUse> serverList(const char* key)
{
    // `Member` is a template argument, so the lambdas capture nothing. The comparison limits the
    // selector conversion to `recent`; favourites are kept as stored.
    return {key,
            [](const Json* v, const char* k, ServerUse& use) {
                readUseServers(v, k, use.*Member, Member == &ServerUse::recent);
            },
            [](Json& out, const char* k, const ServerUse& use) { out[k] = recordList(use.*Member); }};
}

// The key texts are the file format: a renamed key no longer finds its stored value unless the old
// one is given through `earlierKey`.
const auto kUseFields = table<ServerUse>(
    uniqueTextsField<&ServerUse::disable>("disable"), field("select_default", &ServerUse::select_default),
    serverList<&ServerUse::recent>("recent"), serverList<&ServerUse::fav>("fav"),
    uniqueTextsField<&ServerUse::geosite>("geosite"), uniqueTextsField<&ServerUse::geoip>("geoip"),
    uniqueTextsField<&ServerUse::acl>("acl"),
    uniqueTextsField<&ServerUse::ruleset_direct_download>("ruleset_direct_download"),
    earlierKey("routing_group", custom<ServerUse>("diversion_group", readChoices,
                                                  [](Json& out, const char* key, const ServerUse& use) {
                                                      out[key] = recordList(use.diversion_group);
                                                  })),
    uniqueTextsField<&ServerUse::server_select_search_select>("server_select_search_select"),
    custom<ServerUse>("add_profile_select", nullptr,
                      [](Json& out, const char* key, const ServerUse&) { out[key] = Json::array(); }));

}  // namespace

void ServerUse::fromJson(const Json& map)
{
    read(object(map, "root"), *this, kUseFields);
}

JSON_RECORD_WRITE(ServerUse, kUseFields)

void ServerUse::clear()
{
    *this = ServerUse();
}

bool ServerUse::isDisabled(const ProxyConfig& server) const
{
    return disableSet_.contains(disable, getDisableKey(server));
}

// Copies nothing from the other object and only empties this cache, so the next long lookup
// rebuilds it from the new owner's list. The other mutex needs no lock, as its data is not read.
KeyListSet& KeyListSet::operator=(const KeyListSet& other)
{
    if (this != &other) {
        const std::lock_guard lock(mutex_);
        builtFrom_ = {};
        set_ = {};
        built_ = false;
    }
    return *this;
}

bool KeyListSet::contains(const QStringList& keys, const QString& key)
{
    // A short list is scanned faster than a set is kept.
    if (keys.size() < 16)
        return keys.contains(key);
    // `isDisabled` is const but may rebuild the set, so concurrent lookups have to take turns.
    const std::lock_guard lock(mutex_);
    // While the set shares the list's storage, no write can have reached it.
    if (!built_ || builtFrom_.constData() != keys.constData() || builtFrom_.size() != keys.size()) {
        builtFrom_ = keys;
        set_ = QSet<QString>(keys.cbegin(), keys.cend());
        built_ = true;
    }
    return set_.contains(key);
}

// Type trojan, server a and port 443 give "trojan;a;443". Servers sharing all three are switched
// off together. The text is compared with stored entries, so a new format would stop matching
// them.
QString ServerUse::getDisableKey(const ProxyConfig& server)
{
    return server.type() + QLatin1Char(';') + server.server() + QLatin1Char(';') +
           QString::number(server.server_port());
}
