#include "stores/server_use.h"

#include "stores/store_json_reader.h"

#include <nlohmann/json.hpp>

namespace {

using namespace StoreJsonReader;

ProxyConfigPtr readServer(const Json& entry, const char* listKey)
{
    requireObject(entry, listKey);
    auto server = std::make_shared<ProxyConfig>();
    rethrow(server->fromJson(entry));
    return server;
}

Json serverList(const QList<ProxyConfigPtr>& servers)
{
    Json list = Json::array();
    for (const auto& server : servers)
        list.push_back(server->toJson());
    return list;
}

}  // namespace

std::optional<QString> ServerUse::fromJson(const Json* json)
{
    if (!json)
        return std::nullopt;
    const Json& j = *json;
    return guarded([&] {
        if (!j.is_object())
            fail("root", "a map", j);
        disable = lenientTextList(j, "disable", true);
        select_default = text(j, "select_default");
        for (const Json& entry : array(j, "recent")) {
            auto server = readServer(entry, "recent");
            // The automatic selection was once stored as a selector.
            if (server->type() == QLatin1String("selector")) {
                server->setType(QStringLiteral("urltest"));
                server->setGroupid(QStringLiteral("urltest"));
                server->setTag(QStringLiteral("urltest_out"));
            }
            recent.append(std::move(server));
        }
        for (const Json& entry : array(j, "fav"))
            fav.append(readServer(entry, "fav"));
        geosite = lenientTextList(j, "geosite", true);
        geoip = lenientTextList(j, "geoip", true);
        acl = lenientTextList(j, "acl", true);
        ruleset_direct_download = lenientTextList(j, "ruleset_direct_download", true);
        const Json* choices = find(j, "diversion_group");
        const char* choicesKey = "diversion_group";
        if (isAbsent(choices)) {
            choices = find(j, "routing_group");
            choicesKey = "routing_group";
        }
        if (!isAbsent(choices)) {
            for (const Json& entry : array(j, choicesKey)) {
                auto choice = std::make_shared<DiversionGroupSetting>();
                rethrow(choice->fromJson(&entry));
                if (choice->server_groupid == QLatin1String("selector")) {
                    choice->server_groupid = QStringLiteral("urltest");
                    choice->server_name = QStringLiteral("urltest_out");
                }
                diversion_group.append(std::move(choice));
            }
        }
        server_select_search_select = lenientTextList(j, "server_select_search_select", true);
    });
}

Json ServerUse::toJson() const
{
    Json out = Json::object();
    out["disable"] = disable;
    out["select_default"] = select_default;
    out["recent"] = serverList(recent);
    out["fav"] = serverList(fav);
    out["geosite"] = geosite;
    out["geoip"] = geoip;
    out["acl"] = acl;
    out["ruleset_direct_download"] = ruleset_direct_download;
    Json choices = Json::array();
    for (const auto& choice : diversion_group)
        choices.push_back(choice->toJson());
    out["diversion_group"] = std::move(choices);
    out["server_select_search_select"] = server_select_search_select;
    out["add_profile_select"] = Json::array();
    return out;
}

void ServerUse::clear()
{
    *this = ServerUse();
}

QString ServerUse::getDisableKey(const ProxyConfig& server)
{
    return server.type() + QLatin1Char(';') + server.server() + QLatin1Char(';') +
           QString::number(server.server_port());
}
