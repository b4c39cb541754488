#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "foundation/json_utils.h"
#include "foundation/return_result.h"
#include "stores/proxy_config.h"

// What the profile list shares: one profile as a complete core configuration of its own, and one
// server as a link that another copy of the program adds.
struct ProfileShare {
    // "profile_share.json" in the cache folder.
    static QString sharePath();
    // The configuration of the profile `groupId` alone (no TUN inbound); the error of the DNS section
    // when it cannot be built, or "profile not found".
    static ReturnResult<Json> buildConfig(const QString& groupId);
    // Writes `config` to `path` with two-space indent, once more when the written file does not read
    // back as JSON; the error text when writing failed.
    static std::optional<QString> writeConfig(const QString& path, const Json& config);
    // "ulink://install/?content=<Base64 of the outbound as JSON in brackets>&format=json#<tag>", both
    // parts URI-component encoded.
    static QString serverLink(ProxyConfig& server);
    // Escapes every character but letters, digits and - _ . ! ~ * ' ( ).
    static QString uriComponent(const QString& text);
};
