#pragma once

#include <QString>
#include <optional>
#include <string_view>

#include "core/config/singbox_config.h"
#include "foundation/json_utils.h"
#include "stores/proxy_config.h"

// The builders of the configuration's sections. No state: each reads the one settings object at the time
// of the call. This header holds the fixed sections and the outbound of one stored server; the other
// section builders live in the builder_*.h headers beside it.
namespace SingboxConfigBuilder {

// The controller listens on `controllerHost` at the `control_port` setting; the profiling listener on
// `pprofHost` at the `pprof_port` developer setting, and only when that port is not 0. The caller picks
// the hosts ("0.0.0.0" for remote access, else "127.0.0.1") and passes the statistics settings.
SingboxExperimental experimental(const QString& controllerHost, const QString& pprofHost,
                                 const QString& secret, bool statisticsEnabled, bool dataDesensitize,
                                 int cacheDays);

// Written to "service_core.log" with time stamps, at `logLevel`.
SingboxLog log();

// "trace" only while debug logging is on outside novice mode; "error" otherwise.
QString logLevel();

// The time synchronisation section from the ntp settings; never enabled in novice mode.
SingboxNTPOptions ntp();

// The outbound object of one stored server: a copy of its raw map without the program's bookkeeping
// keys and without "domain_resolver" (the outbound builder sets its own). None when the server has no
// raw map or it is not a map. A raw "tag" that has drifted from the record's tag is corrected in the
// stored record first, so the document and the store agree on the tag the routing refers to.
std::optional<Json> buildOutbound(ProxyConfig& server);

// A key of a stored outbound that the outbound above leaves out.
bool isBookkeepingKey(std::string_view key);

}  // namespace SingboxConfigBuilder
