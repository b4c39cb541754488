#pragma once

#include "foundation/json_utils.h"

#include <QString>
#include <optional>

// One entry of the core's route "rule_set" list. The diversion store keeps its remote rule sets in this
// form, so the record lives with the core's model and both sides share its JSON.
struct SingboxRouteRuleSetOptions {
    QString type;
    QString tag;
    QString format;
    std::optional<QString> url;
    std::optional<QString> path;
    std::optional<QString> download_detour;
    std::optional<QString> update_interval;

    virtual ~SingboxRouteRuleSetOptions() = default;

    // Reads the keys a stored rule set keeps: "tag", "type", "format" and "url". The path and the
    // download settings are the builder's own and never read back.
    void fromJson(const Json& map);
    // "tag", "type", "format" always; "url", "path", "download_detour", "update_interval" when set.
    Json toJson() const;
    // Everything except the path.
    SingboxRouteRuleSetOptions clone() const;
};
