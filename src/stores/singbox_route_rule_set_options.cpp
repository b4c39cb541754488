#include "stores/singbox_route_rule_set_options.h"

#include <nlohmann/json.hpp>

Json SingboxRouteRuleSetOptions::toJson() const
{
    Json out = Json::object();
    out["tag"] = tag;
    out["type"] = type;
    out["format"] = format;
    if (url)
        out["url"] = *url;
    if (path)
        out["path"] = *path;
    if (download_detour)
        out["download_detour"] = *download_detour;
    if (update_interval)
        out["update_interval"] = *update_interval;
    return out;
}

SingboxRouteRuleSetOptions SingboxRouteRuleSetOptions::clone() const
{
    SingboxRouteRuleSetOptions copy;
    copy.type = type;
    copy.tag = tag;
    copy.format = format;
    copy.url = url;
    copy.download_detour = download_detour;
    copy.update_interval = update_interval;
    return copy;
}
