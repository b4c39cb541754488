#include "core/config/singbox_config_builder.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "foundation/json_whole_number.h"
#include "stores/setting_manager.h"

namespace {

constexpr std::string_view kBookkeepingKeys[] = {
    "groupid", "ip", "attach", "latency", "outlet_ip", "outlet_region", "domain_resolver",
};

QString hostPort(const QString& host, int port)
{
    return host + QLatin1Char(':') + QString::number(port);
}

}  // namespace

namespace SingboxConfigBuilder {

SingboxExperimental experimental(const QString& controllerHost, const QString& pprofHost,
                                 const QString& secret, bool statisticsEnabled, bool dataDesensitize,
                                 int cacheDays)
{
    const SettingConfig& settings = SettingManager::getConfig();
    SingboxExperimental section;
    section.clash_api.external_controller = hostPort(controllerHost, settings.proxy.control_port);
    section.clash_api.secret = secret;

    section.statistics.enabled = statisticsEnabled;
    section.statistics.data_desensitize = dataDesensitize;
    section.statistics.cache_days = cacheDays;
    section.statistics.path = QStringLiteral("db.db");

    section.cache_file.enabled = true;
    section.cache_file.path = QStringLiteral("cache.db");

    if (settings.dev.pprof_port != 0)
        section.debug.listen = hostPort(pprofHost, settings.dev.pprof_port);
    return section;
}

SingboxLog log()
{
    SingboxLog section;
    section.disabled = false;
    section.level = logLevel();
    section.output = QStringLiteral("service_core.log");
    section.timestamp = true;
    return section;
}

QString logLevel()
{
    const SettingConfig& settings = SettingManager::getConfig();
    if (settings.novice || !settings.dev.enable_debug_log)
        return QStringLiteral("error");
    return QStringLiteral("trace");
}

SingboxNTPOptions ntp()
{
    const SettingConfig& settings = SettingManager::getConfig();
    SingboxNTPOptions section;
    section.enabled = settings.novice ? false : settings.ntp.enable;
    section.server = settings.ntp.server;
    return section;
}

std::optional<Json> buildOutbound(ProxyConfig& server)
{
    // The stored text is parsed once, into a map this call owns and hands on.
    Json outbound = server.rawMap();
    if (!outbound.is_object())
        return std::nullopt;

    const auto tag = outbound.find("tag");
    if (tag == outbound.end() || !tag->is_string() || tag->get<QString>() != server.tag()) {
        // The record's text takes the tag the same way the map does: in its place, or last.
        server.setTag(server.tag());
        outbound["tag"] = server.tag();
    }

    // A store may hold whole numbers written as 443.0 (they read as integers); the core's decoder takes
    // integers only, so the map it gets carries them in that form.
    JsonRecord::makeWholeIntegers(outbound);
    for (const std::string_view key : kBookkeepingKeys)
        outbound.erase(std::string(key));
    return outbound;
}

bool isBookkeepingKey(std::string_view key)
{
    return std::any_of(std::begin(kBookkeepingKeys), std::end(kBookkeepingKeys),
                       [&](std::string_view own) { return key == own; });
}

}  // namespace SingboxConfigBuilder
