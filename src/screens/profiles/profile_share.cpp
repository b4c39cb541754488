/*
 * Turns a stored profile into a configuration file and a single server into a link. buildConfig()
 * gathers the outbounds of the profile, then fills one SingboxConfig section by section; a builder
 * error or a thrown std::exception comes back as a failure result. writeConfig() puts such a
 * configuration on disk, and sharePath() names a file for it. serverLink() needs no file: it packs
 * one outbound into the text of the link.
 */
#include "screens/profiles/profile_share.h"

#include <QDir>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "core/config/builder_dns.h"
#include "core/config/builder_inbounds.h"
#include "core/config/builder_outbounds.h"
#include "core/config/builder_route.h"
#include "core/config/singbox_config_builder.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "stores/ruleset_codes_utils.h"
#include "stores/server_manager.h"

QString ProfileShare::sharePath()
{
    return QDir(PathUtils::cacheDir()).filePath(QStringLiteral("profile_share.json"));
}

ReturnResult<Json> ProfileShare::buildConfig(const QString& groupId)
{
    const auto group = ServerManager::getByGroupId(groupId);
    if (!group)
        return ReturnResult<Json>::failure(QStringLiteral("profile not found"));
    try {
        SingboxConfig config;
        QList<DiversionGroupRule> diversion = ServerManager::getDiversionGroups();
        TagSet tags;
        Json outbounds = Json::array();
        for (const auto& server : std::as_const(group->servers)) {
            // The tag is kept even when no outbound can be built for the server, so tags may hold
            // more names than outbounds has entries.
            tags.insert(server->tag());
            if (auto outbound = SingboxConfigBuilder::buildOutbound(*server))
                outbounds.push_back(std::move(*outbound));
        }
        config.ntp = SingboxConfigBuilder::ntp();
        auto dns = SingboxConfigBuilder::dns(std::nullopt);
        if (dns.error)
            return ReturnResult<Json>::failure(dns.error->message);
        config.dns = std::move(*dns.data);
        config.inbounds = SingboxConfigBuilder::inbounds(false, SingboxExportType::zelvin);
        TagSet builtTags;
        auto built = SingboxConfigBuilder::outbounds(std::nullopt, tags, outbounds, std::nullopt, builtTags);
        if (built.error)
            return ReturnResult<Json>::failure(built.error->message);
        config.outbounds = std::move(*built.data);
        // The route is built last because it takes results of the earlier steps: the finished dns
        // section and builtTags, which was handed empty to the outbounds step.
        config.route = SingboxConfigBuilder::route(
            PathUtils::geoSiteDir(), PathUtils::geoIpDir(), PathUtils::geoAclDir(),
            RulesetCodesUtils::siteCodesHashCode(), RulesetCodesUtils::ipCodesHashCode(),
            RulesetCodesUtils::aclCodesHashCode(), false, outbounds, builtTags, std::nullopt, diversion,
            config.dns, std::nullopt, groupId, SingboxExportType::zelvin);
        return ReturnResult<Json>::success(config.toJson());
    } catch (const std::exception& e) {
        return ReturnResult<Json>::failure(QString::fromUtf8(e.what()));
    }
}

std::optional<QString> ProfileShare::writeConfig(const QString& path, const Json& config)
{
    const QByteArray bytes = JsonUtils::dump(config, 2);
    if (auto error = FileUtils::writeBytes(path, bytes))
        return error;
    // When the check fails, the same bytes are written again and the outcome of that second write
    // is the answer.
    if (!FileUtils::validJsonFile(path))
        return FileUtils::writeBytes(path, bytes);
    return std::nullopt;
}

QString ProfileShare::uriComponent(const QString& text)
{
    // The encoded text is plain ASCII, so fromLatin1 loses nothing. Base64 may contain +, / and =,
    // which must not stand bare in a query: "ab+/" becomes "ab%2B%2F".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

QString ProfileShare::serverLink(ProxyConfig& server)
{
    Json outbound = Json::object();
    if (auto built = SingboxConfigBuilder::buildOutbound(server))
        outbound = std::move(*built);
    // Every member on a line of its own without indent, the brackets right against the object.
    const QByteArray json = QByteArrayLiteral("[") + JsonUtils::dump(outbound, 0) + QByteArrayLiteral("]");
    const QString base64 = QString::fromLatin1(json.toBase64());
    return QStringLiteral("ulink://install/?content=") + uriComponent(base64) +
           QStringLiteral("&format=json#") + uriComponent(server.tag());
}
