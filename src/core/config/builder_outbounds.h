#pragma once

#include <QString>
#include <optional>

#include "core/config/singbox_config.h"
#include "core/config/singbox_dns.h"
#include "foundation/json_utils.h"
#include "foundation/return_result.h"

// Outbound tags every other part of the configuration relies on.
namespace SingboxOutboundTags {
inline constexpr QLatin1String kUrltest{"urltest_out"};
// A custom URL-test group of the custom profile is this prefix and its remark.
inline constexpr QLatin1String kUrltestCustomPrefix{"urltest_out-"};
inline constexpr QLatin1String kDirect{"direct_out"};
inline constexpr QLatin1String kBlock{"block_out"};
}  // namespace SingboxOutboundTags

class SingboxOutboundDirect : public SingboxOutboundBuilderOptions {
public:
    SingboxOutboundDirect();

    SingboxDNSDomainResolver domain_resolver;

    Json toJson() const override;
};

class SingboxOutboundBlock : public SingboxOutboundBuilderOptions {
public:
    SingboxOutboundBlock();
};

namespace SingboxConfigBuilder {

// The "outbounds" array: the server and custom group maps of `outbounds` (changed in place: chain
// detours, TLS tricks, multiplexing, domain resolvers), then "urltest_out" over `autoSelect`,
// "direct_out" and "block_out", whose tags join `outboundTags`. Fails only when a server map cannot
// be given its TLS settings; the text names the server.
ReturnResult<Json> outbounds(const std::optional<QString>& regionSubnet, const TagSet& autoSelect,
                             Json& outbounds, const std::optional<Json>& selected, TagSet& outboundTags);

// The same work, but the result holds only the three outbounds that follow the maps of `outbounds`: a
// build of many servers appends them to its own list instead of copying every server map.
ReturnResult<Json> fixedOutbounds(const std::optional<QString>& regionSubnet, const TagSet& autoSelect,
                                  Json& outbounds, const std::optional<Json>& selected, TagSet& outboundTags);

// The tag of the route's final outbound. `chainExitTag` (may be empty) takes the place of any choice
// that is neither direct nor block.
QString getOutboundFromCurrentSelector(bool proxyAll, const std::optional<Json>& selected,
                                       const Json& outbounds, const QString& chainExitTag);

// The DNS server that resolves the names of traffic sent to `outboundTag`.
QString getDnsOutboundFinalFromOutbound(const QString& outboundTag, bool outboundsEmpty);

// Turns off periodic tests of URL-test groups no route rule leads to, and lets the custom groups test
// their own members while the automatic selection is idle. Drops nothing.
void optimizationOutboundsByRoute(Json& outbounds, const SingboxRoute& route);

}  // namespace SingboxConfigBuilder
