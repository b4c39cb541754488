// The route's "rule_set" entries: where the core finds every rule set the rules name.

#include "core/config/builder_route.h"
#include "core/config/builder_route_internal.h"
#include "foundation/conversions.h"
#include "foundation/path_utils.h"
#include "foundation/uri.h"
#include "stores/remote_config.h"
#include "stores/singbox_route_rule_set_options.h"

#include <QDir>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include <chrono>

using namespace SingboxConfigBuilder::RouteBuild;

namespace {

struct BuiltInKind {
    QString prefix;
    QString folder;
    const TagSet& codes;
    QString localDir;
    QString remoteBase;
    bool forceRemote;
};

// A download from a host the user listed goes direct; any other goes through the current outbound.
// The direct outbound is named: a rule set without a detour is fetched by the core's default client,
// which goes out through the route's default outbound, a server.
std::optional<QString> downloadDetour(const Context& ctx, const QString& url)
{
    const auto parsed = Uri::parse(url);
    if (parsed && ServerManager::getUse().ruleset_direct_download.contains(parsed->host()))
        return kDirectOut;
    return ctx.currentOutbound;
}

// A zero interval has no duration text; the core would refuse an empty one, so the key is left out.
std::optional<QString> updateInterval(const Context& ctx)
{
    const QString text =
        DurationExtension::formatLikeDHMS(std::chrono::seconds(ctx.settings.rule_sets.update_interval));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A code the build ships no file for (GeoSite and ACL codes, the service codes of the GeoIP list)
// is downloaded from the kind's base, so a default rule never names a file that is not there.
bool shippedLocally(const BuiltInKind& kind, const QString& code)
{
    return !kind.localDir.isEmpty() && !kind.forceRemote &&
           QFileInfo::exists(QDir(kind.localDir).filePath(code + QStringLiteral(".srs")));
}

void appendBuiltIn(Context& ctx, const BuiltInKind& kind)
{
    const std::optional<QString> detour = downloadDetour(ctx, kind.remoteBase);
    for (const QString& code : kind.codes.list()) {
        SingboxRouteRuleSetOptions entry;
        entry.tag = kind.prefix + code;
        entry.format = QStringLiteral("binary");
        if (shippedLocally(kind, code)) {
            entry.type = QStringLiteral("local");
        } else {
            entry.type = QStringLiteral("remote");
            entry.url = kind.remoteBase + "/" + code + ".srs";
            entry.download_detour = detour;
            entry.update_interval = updateInterval(ctx);
        }
        // Relative to the core's work folder, the asset folder.
        entry.path = PathUtils::uiAssetsFolderName() + "/assets/datas/" + kind.folder + "/" + code + ".srs";
        ctx.route.rule_set.push_back(entry.toJson());
    }
}

}  // namespace

namespace SingboxConfigBuilder::RouteBuild {

void appendRuleSetEntries(Context& ctx, const QString& geositeDir, const QString& geoipDir,
                          const QString& aclDir)
{
    const SettingConfigItemRuleSets& rs = ctx.settings.rule_sets;
    const RemoteConfig& remote = RemoteConfigManager::getConfig();
    appendBuiltIn(ctx, {QStringLiteral("geosite:"), QStringLiteral("geosite"), ctx.geositeSet, geositeDir,
                        remote.geosite_rulesets, rs.use_remote_geosite});
    appendBuiltIn(ctx, {QStringLiteral("geoip:"), QStringLiteral("geoip"), ctx.geoipSet, geoipDir,
                        remote.geoip_rulesets, rs.use_remote_geoip});
    appendBuiltIn(ctx, {QStringLiteral("acl:"), QStringLiteral("acl"), ctx.aclSet, aclDir,
                        remote.acl_rulesets, rs.use_remote_acl});

    if (!ctx.groupUsesRuleSets)
        return;
    QSet<QString> written;
    for (const auto& item : ServerManager::getDiversionGroupConfig().rule_set_items) {
        if (!item.url || item.url->isEmpty() || !ctx.usedRuleSets.contains(item.tag) ||
            written.contains(item.tag))
            continue;
        written.insert(item.tag);
        SingboxRouteRuleSetOptions entry = item.clone();
        entry.download_detour = downloadDetour(ctx, *item.url);
        entry.update_interval = updateInterval(ctx);
        ctx.route.rule_set.push_back(entry.toJson());
    }
}

}  // namespace SingboxConfigBuilder::RouteBuild
