/*
 * Turns the service settings into a JSON object and works out the minimum version that can go into
 * it. The two jobs share no state: toJson writes whatever sentry_minversion holds and never calls
 * the gate, so a caller has to store the gate's result in that field first.
 */
#include "core/vpn_service_config.h"

#include <nlohmann/json.hpp>

#include "foundation/app_version.h"
#include "foundation/clock.h"

namespace {

// A build this young still reports errors of the core service at its own version. Thirty days, not
// seconds: a window of seconds would have closed before any user ever started the program.
constexpr qint64 kFreshBuildSeconds = 30LL * 24 * 60 * 60;

bool buildIsFresh()
{
    const qint64 sinceBuildMs =
        Clock::currentMSecsSinceEpoch() - AppUtils::buildDateTime().toMSecsSinceEpoch();
    // Division drops the milliseconds, so 2,592,000,999 ms still counts as fresh; a clock set
    // before the build date gives a negative age, which is fresh too.
    return sinceBuildMs / 1000 <= kFreshBuildSeconds;
}

}  // namespace

QString VpnServiceConfig::sentryMinVersionGate(const QString& remote, bool improvementDataOff)
{
    if (!improvementDataOff && buildIsFresh())
        return remote;
    const QString next = AppUtils::getNextBuildinVersion();
    // The higher of the two wins, and a tie keeps remote: with next at 1.2.4, 1.2.0 becomes 1.2.4
    // while 1.3.0 stays.
    return VersionCompareUtils::compareVersion(remote, next) < 0 ? next : remote;
}

// Each key is assigned by hand, so a field added to the struct stays out of the output until it
// gets a line here.
Json VpnServiceConfig::toJson() const
{
    Json j = Json::object();
    j["control_port"] = control_port;
    j["base_dir"] = base_dir;
    j["work_dir"] = work_dir;
    j["cache_dir"] = cache_dir;
    j["core_path"] = core_path;
    j["log_path"] = log_path;
    j["err_path"] = err_path;
    j["id"] = id;
    j["version"] = version;
    j["name"] = name;
    j["secret"] = secret;
    j["install_refer"] = install_refer;
    j["prepare"] = prepare;
    j["wake_lock"] = wake_lock;
    j["auto_connect_at_boot"] = auto_connect_at_boot;
    j["include_all_networks"] = include_all_networks;
    j["exclude_local_networks"] = exclude_local_networks;
    j["exclude_cellular_services"] = exclude_cellular_services;
    j["exclude_apns"] = exclude_apns;
    j["exclude_device_communication"] = exclude_device_communication;
    j["enforce_routes"] = enforce_routes;
    j["auto_route_use_sub_ranges_by_default"] = auto_route_use_sub_ranges_by_default;
    j["disconnect_after_sleep_seconds"] = disconnect_after_sleep_seconds;
    // Only an unset optional becomes null; an empty string is written as a string.
    if (sentry_minversion)
        j["sentry_minversion"] = *sentry_minversion;
    else
        j["sentry_minversion"] = nullptr;
    return j;
}
