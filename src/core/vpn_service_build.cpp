// The entry of the configuration build: from the user's selection to
// "service_core.json".

#include "core/vpn_service.h"

#include "core/cluster/proxy_cluster.h"
#include "core/config/builder_dns.h"
#include "core/config/builder_inbounds.h"
#include "core/config/builder_outbounds.h"
#include "core/config/builder_route.h"
#include "core/config/lean_outbounds.h"
#include "core/config/singbox_config.h"
#include "core/config/singbox_config_builder.h"
#include "core/controller/clash_api.h"
#include "core/geoip_subnet_utils.h"
#include "core/rule_set_cache.h"
#include "core/vpn_service/recomputable_file.h"
#include "core/vpn_service_options.h"
#include "foundation/error_reporter_utils.h"
#include "foundation/file_utils.h"
#include "foundation/json_record.h"
#include "foundation/log.h"
#include "foundation/path_utils.h"
#include "foundation/type_error.h"
#include "platform/tun_interface.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <exception>
#include <nlohmann/json.hpp>

namespace {

const QString kBuildUrltestGroup = QStringLiteral("urltest");
const QString kUrltestOut = QStringLiteral("urltest_out");
const QString kDirect = QStringLiteral("direct");
const QString kBlock = QStringLiteral("block");

// The core log is emptied before a build once it grows past this.
constexpr qint64 kCoreLogLimit = 512000;

ProxyConfigPtr& currentSelection()
{
    static ProxyConfigPtr current;
    return current;
}

QString refusal(const QString& tag, const QString& message)
{
    return QLatin1Char('[') + tag + QLatin1String("] ") + message;
}

Json pseudoOutbound(const QString& tag, const QString& type)
{
    return Json{{"tag", tag}, {"type", type}};
}

std::optional<Json> gatheredOutbound(const Json& outbounds, const QString& tag)
{
    const std::string key = tag.toStdString();
    for (const Json& map : outbounds) {
        const auto it = map.find("tag");
        if (it != map.end() && it->is_string() && it->get_ref<const std::string&>() == key)
            return map;
    }
    return std::nullopt;
}

// Writes the configuration and reads it back, so a running core is only ever told to load a whole file;
// the previous file stays when the write fails. Every connect and reload writes it anew, so it is not
// synced to the disk: the connect would wait for a busy disk for a file no crash needs kept.
std::optional<ReturnResultError> writeConfig(const QString& path, const QByteArray& text, bool* writeFailed)
{
    std::optional<QString> error = writeRecomputableFile(path, text);
    if (!error) {
        QFile written(path);
        if (!written.open(QIODevice::ReadOnly) || written.size() != text.size() || written.readAll() != text)
            error = QStringLiteral("write ") + path +
                    QStringLiteral(" failed: the file does not hold what was written");
    }
    if (!error)
        return std::nullopt;
    if (writeFailed)
        *writeFailed = true;
    ErrorReporterUtils::tryReportNoSpace(*error);
    return ReturnResultError{*error};
}

// The core keeps its log open, so the file is emptied in place rather than
// replaced.
void trimCoreLog()
{
    const QString path = PathUtils::serviceLogFilePath();
    if (path.isEmpty() || QFileInfo(path).size() <= kCoreLogLimit)
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.flush();
}

// ---- the user's own configuration ----

Json& objectMember(Json& parent, const char* key)
{
    Json& member = parent[key];
    if (member.is_null())
        member = Json::object();
    JsonRecord::object(member, key);
    return member;
}

void patchInbound(Json& inbound, const SettingConfigItemProxy& proxy)
{
    JsonRecord::object(inbound, "inbounds");
    const auto type = inbound.find("type");
    if (type == inbound.end() || !type->is_string())
        return;
    if (*type == "tun") {
        inbound["interface_name"] = TunInterface::nameForUserConfig();
        const auto platform = inbound.find("platform");
        if (platform == inbound.end() || !platform->is_object())
            return;
        const auto httpProxy = platform->find("http_proxy");
        if (httpProxy == platform->end() || !httpProxy->is_object())
            return;
        const auto port = httpProxy->find("server_port");
        if (port != httpProxy->end() && port->is_number_integer())
            *port = proxy.mixed_port;
        return;
    }
    if (*type != "mixed")
        return;
    const auto port = inbound.find("listen_port");
    const auto tag = inbound.find("tag");
    if (port == inbound.end() || !port->is_number_integer() || tag == inbound.end() || !tag->is_string())
        return;
    if (*tag == "mixed_in_rule")
        *port = proxy.mixed_port;
    else if (*tag == "mixed_in_direct")
        *port = proxy.mixed_direct_port;
    else if (*tag == "mixed_in_proxy")
        *port = proxy.mixed_forword_port;
}

// The user's file keeps everything but what ties it to this program: the log
// file, the controller and the local ports.
std::optional<ReturnResultError> patchUserConfig(const QString& source, const QString& secret,
                                                 const QString& path, bool* writeFailed)
{
    if (!QFileInfo::exists(source))
        return ReturnResultError{source + QLatin1String(" not exists")};
    try {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            return ReturnResultError{FileUtils::ioErrorText(QStringLiteral("open"), file)};
        QString parseError;
        auto document = JsonUtils::parse(file.readAll(), &parseError);
        if (!document)
            return ReturnResultError{parseError};
        JsonRecord::object(*document, "configuration");

        const auto& settings = SettingManager::getConfig();
        Json& log = objectMember(*document, "log");
        log["level"] = SingboxConfigBuilder::logLevel();
        log["output"] = "service_core.log";

        Json& experimental = objectMember(*document, "experimental");
        Json& clashApi = objectMember(experimental, "clash_api");
        clashApi["external_controller"] = QStringLiteral("127.0.0.1:%1").arg(settings.proxy.control_port);
        clashApi["secret"] = secret;
        Json& cacheFile = objectMember(experimental, "cache_file");
        cacheFile["path"] = "cache.db";

        Json& inbounds = (*document)["inbounds"];
        if (inbounds.is_null())
            inbounds = Json::array();
        else
            JsonRecord::array(inbounds, "inbounds");
        for (Json& inbound : inbounds)
            patchInbound(inbound, settings.proxy);

        return writeConfig(path, JsonUtils::dump(*document, 2), writeFailed);
    } catch (const std::exception& e) {
        return ReturnResultError{QString::fromUtf8(e.what())};
    }
}

// ---- the program's own traffic ----

bool isOwnExecutableName(const QString& name)
{
    const QString suffix = PathUtils::exeSuffix();
    return name.compare(PathUtils::appExeName() + suffix, Qt::CaseInsensitive) == 0 ||
           name.compare(PathUtils::serviceExeName() + suffix, Qt::CaseInsensitive) == 0;
}

bool isOwnExecutablePath(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return isOwnExecutableName(path.mid(cut + 1));
}

// No profile rule may send the program's own connections (profile downloads,
// latency tests, the core service) elsewhere: its executables leave every
// process list, wherever they stand and in any letter case. A group that needs
// all of its conditions and named only the program in one of its process lists
// could match nothing but the program, so it makes no rule at all; without
// that, dropping the emptied list would widen the rule to every program.
// Changed groups are copies: the store keeps what the user wrote.
void removeOwnExecutables(QList<DiversionGroupRule>& diversion)
{
    const auto ownName = [](const QString& name) { return isOwnExecutableName(name); };
    const auto ownPath = [](const QString& path) { return isOwnExecutablePath(path); };
    QList<DiversionGroupRule> kept;
    kept.reserve(diversion.size());
    for (DiversionGroupRule& rule : diversion) {
        const DiversionRulesGroupPtr group = rule.group;
        const auto holds = [](const QStringList& list, const auto& own) {
            return std::any_of(list.cbegin(), list.cend(), own);
        };
        const bool names = group && (holds(group->process_name_windows, ownName) ||
                                     holds(group->process_name_linux, ownName));
        const bool paths = group && (holds(group->process_path_windows, ownPath) ||
                                     holds(group->process_path_linux, ownPath));
        if (names || paths) {
            auto copy = group->clone();
            copy->process_name_windows.removeIf(ownName);
            copy->process_name_linux.removeIf(ownName);
            copy->process_path_windows.removeIf(ownPath);
            copy->process_path_linux.removeIf(ownPath);
            const bool emptied = (names && copy->processNamesHere().isEmpty()) ||
                                 (paths && copy->processPathsHere().isEmpty());
            if (emptied && !copy->or_) {
                Log::i(QLatin1String("diversion group [") + group->name +
                       QLatin1String("] matches only this program's own processes, left out"));
                continue;
            }
            rule.group = copy;
        }
        kept.append(std::move(rule));
    }
    diversion = std::move(kept);
}

}  // namespace

ProxyConfigPtr VPNService::_current()
{
    return currentSelection();
}

void VPNService::_setCurrent(ProxyConfigPtr current)
{
    currentSelection() = std::move(current);
}

void VPNService::resetBuildForTest()
{
    currentSelection().reset();
}

QCoro::Task<std::optional<ReturnResultError>> VPNService::setServer(ProxyConfigPtr current,
                                                                    VPNServiceSetServerOptions& options,
                                                                    QString path)
{
    if (!current)
        current = ServerManager::getUrltest();
    const bool automatic = current->groupid() == kBuildUrltestGroup;

    TagSet tags;
    QList<ProxyConfigPtr> servers;
    Json outbounds = Json::array();
    QList<QByteArray> leanTexts;
    OutboundLists lists{servers, outbounds, &leanTexts};
    if (options.firstServers > 0) {
        lists.leftForLater = &options.leftForLater;
        lists.first = options.firstServers;
        // The chosen server and the chain are in every configuration built for it.
        if (!automatic)
            lists.alsoTake.append(current->tag());
        if (!SettingManager::getConfig().novice)
            lists.alsoTake += SettingManager::getConfig().chain_proxy;
    }
    getOutboundsWithoutUrltest(tags, &lists, nullptr, automatic);
    TagSet autoSelect = getOutboundsForUrltest(tags, servers);
    const auto urltests = getUrltests(tags, false, true);

    const QString groupTag = automatic ? ServerManager::getUrltestTagForCustom(current->tag()) : QString();
    if (automatic && current->tag() != kUrltestOut) {
        const bool known = std::any_of(urltests.cbegin(), urltests.cend(),
                                       [&](const SingboxOutboundUrltest& u) { return u.tag == groupTag; });
        if (!known)
            co_return ReturnResultError{refusal(current->tag(), options.invalidServer)};
    }

    for (const auto& urltest : urltests) {
        outbounds.push_back(urltest.toJson());
        tags.insert(urltest.tag);
    }
    options.outboundTags = tags;

    std::optional<Json> selected;
    const QString& groupid = current->groupid();
    if (automatic) {
        if (current->tag() != kBuildUrltestGroup)
            selected = pseudoOutbound(groupTag, current->type());
    } else if (groupid == kDirect || groupid == kBlock) {
        selected = pseudoOutbound(current->tag(), current->type());
    } else {
        if (ServerManager::getUse().disable.contains(ServerUse::getDisableKey(*current)))
            co_return ReturnResultError{refusal(current->tag(), options.disabledServer)};
        if (!options.outboundTags.contains(current->tag()))
            co_return ReturnResultError{refusal(current->tag(), options.invalidServer)};
        selected = SingboxConfigBuilder::buildOutbound(*current);
        // A selection record without its outbound map (a copy kept by the selection
        // store) stands for the stored server of the same tag, never for the
        // automatic selection.
        if (!selected)
            selected = gatheredOutbound(outbounds, current->tag());
        if (!selected)
            co_return ReturnResultError{refusal(current->tag(), options.invalidServer)};
    }

    if (options.keepServerTexts)
        options.builtServers = servers;
    auto error = co_await setOutbound(
        std::move(selected), std::move(autoSelect), std::move(servers), std::move(outbounds),
        options.outboundTags, ServerManager::getDiversionGroups(), std::move(path), &options.writeFailed,
        std::move(leanTexts), options.keepServerTexts ? &options.serverTexts : nullptr);
    if (error)
        co_return error;
    currentSelection() = current;
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReturnResultError>> VPNService::setOutbound(
    std::optional<Json> selected, TagSet autoSelect, QList<ProxyConfigPtr> servers, Json outbounds,
    TagSet& tags, QList<DiversionGroupRule> diversion, QString path, bool* writeFailed,
    QList<QByteArray> leanTexts, QList<QByteArray>* keptTexts)
{
    const auto& settings = SettingManager::getConfig();
    const QString secret = ClashApi::getSecret();
    const QString geositeDir = PathUtils::geoSiteDir();
    const QString geoipDir = PathUtils::geoIpDir();
    const QString aclDir = PathUtils::geoAclDir();
    const std::optional<QString> regionSubnet = GeoipSubnetUtils::subnet(settings.region_code.toLower());

    if (!settings.novice && !settings.origin_sb_profile.isEmpty())
        co_return patchUserConfig(settings.origin_sb_profile, secret, path, writeFailed);

    try {
        const bool tunMode = getTunModeForRun();
        SingboxConfig config;
        const auto host = [](bool remote) {
            return remote ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1");
        };
        config.experimental = SingboxConfigBuilder::experimental(
            host(settings.dev.allow_remote_access_htmlboard), host(settings.dev.allow_remote_access_pprof),
            secret, settings.statistics.enable, settings.statistics.data_desensitize,
            settings.statistics.cache_days);
        config.log = SingboxConfigBuilder::log();
        if (!settings.novice && settings.ntp.enable)
            config.ntp = SingboxConfigBuilder::ntp();

        removeOwnExecutables(diversion);
        auto dns = SingboxConfigBuilder::dns(diversion);
        if (dns.error)
            co_return dns.error;
        config.dns = std::move(*dns.data);

        config.inbounds = SingboxConfigBuilder::inbounds(tunMode, SingboxExportType::zelvin);

        auto fixed =
            SingboxConfigBuilder::fixedOutbounds(regionSubnet, autoSelect, outbounds, selected, tags);
        if (fixed.error)
            co_return fixed.error;

        config.route = SingboxConfigBuilder::route(
            geositeDir, geoipDir, aclDir, RulesetCodesUtils::siteCodesHashCode(),
            RulesetCodesUtils::ipCodesHashCode(), RulesetCodesUtils::aclCodesHashCode(), tunMode, outbounds,
            tags, selected, diversion, config.dns, regionSubnet, QString(), SingboxExportType::zelvin);
        // A rule set the core cannot have now leaves its rules out instead of stopping the start.
        RuleSetCache::setLeftOut(RuleSetCache::settle(config.route.rule_set, config.route.rules,
                                                      config.dns.rules, PathUtils::appAssetsDir()));
        // The route has read the server maps; from here on they are only the document's.
        config.outbounds = std::move(outbounds);
        for (Json& map : *fixed.data)
            config.outbounds.push_back(std::move(map));
        SingboxConfigBuilder::optimizationOutboundsByRoute(config.outbounds, config.route);
        // The lean servers' maps have done their part: their changes go into the texts the file is
        // printed from.
        LeanOutbounds::finishAll(leanTexts, config.outbounds);

        // The cache file holds downloaded rule sets and the fake-IP table; nothing
        // else needs it.
        const bool remoteRuleSet =
            std::any_of(config.route.rule_set.cbegin(), config.route.rule_set.cend(), [](const Json& entry) {
                const auto type = entry.find("type");
                return type != entry.end() && *type == "remote";
            });
        if (!remoteRuleSet && settings.dns.proxy_resolve_mode != SettingConfigItemDNSProxyResolveMode::fakeip)
            config.experimental.cache_file.enabled = false;

        if (settings.proxy.enable_cluster) {
            Json rules = Json::array();
            const Json clusterInbounds = co_await ProxyCluster::inboundsAndRulesFrom(servers, rules);
            for (const Json& inbound : clusterInbounds)
                config.inbounds.push_back(inbound);
            for (Json& rule : rules)
                config.route.rules.push_back(std::move(rule));
        }

        if (auto error =
                writeConfig(path, LeanOutbounds::print(std::move(config).toJson(), leanTexts), writeFailed))
            co_return error;
        if (keptTexts)
            *keptTexts = std::move(leanTexts);
    } catch (const std::exception& e) {
        co_return ReturnResultError{QString::fromUtf8(e.what())};
    }

    trimCoreLog();
    co_return std::nullopt;
}
