#pragma once

#include <QList>
#include <optional>

#include "core/config/singbox_dns.h"
#include "foundation/return_result.h"
#include "stores/server_manager.h"

namespace SingboxConfigBuilder {

// The "dns" section's servers, from the settings' four DNS server lists and the first DNS server of
// every diversion group that names one. Rules are left to the route builder, which also settles the
// final server and the detour of the proxied copies. Fails with "invalid dns server: " + the first
// text that is not a DNS server address. Leaves the settings object as it was.
ReturnResult<SingboxDNSOptions> dns(const std::optional<QList<DiversionGroupRule>>& diversionGroups);

// Fixed addresses of well-known public resolvers, so that resolving them never waits on another DNS
// server. A new table on every call.
SettingConfigItemDNS::StaticIps getStaticIPForDNSResolver();

}  // namespace SingboxConfigBuilder
