#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/config/singbox_config.h"
#include "core/config/singbox_dns.h"
#include "foundation/json_utils.h"
#include "stores/server_manager.h"

class SettingConfig;

namespace SingboxConfigBuilder {

// The "route" section. Also appends the matching rules to `dns.rules` and sets the DNS final server
// and the detour of the proxied DNS servers. Changes the URL-test targets of `diversionGroups` (their
// tags get the outbound prefix), the custom profile's remark and the match lists of profile groups.
// `geositeCodes`, `geoipCodes` and `aclCodes` are the built-in codes that have a rule-set file;
// `groupFilter` empty means every profile's diversion groups.
SingboxRoute route(const QString& geositeDir, const QString& geoipDir, const QString& aclDir,
                   const QSet<QString>& geositeCodes, const QSet<QString>& geoipCodes,
                   const QSet<QString>& aclCodes, bool tunMode, Json& outbounds, TagSet& outboundTags,
                   const std::optional<Json>& selectedOutbound, QList<DiversionGroupRule>& diversionGroups,
                   SingboxDNSOptions& dns, const std::optional<QString>& regionSubnet,
                   const QString& groupFilter, SingboxExportType exportType);

// The region's own geosite rule set sent direct, with its DNS rule; nothing when the region has none
// or geosite rule sets are off.
void _rulesetAddGeosite(const QString& regionCode, const SettingConfig& settings, TagSet& geositeSet,
                        SingboxRoute& route, SingboxDNSOptions& dns,
                        const std::optional<QString>& clientSubnet, std::optional<qint64> rewriteTtl);
// The region's own geoip rule set sent direct; nothing when geoip rule sets are off.
void _rulesetAddGeoip(const QString& regionCode, const SettingConfig& settings, TagSet& geoipSet,
                      SingboxRoute& route);

QString getGeoSiteTag(const QString& code);
QString getGeoIpTag(const QString& code);

}  // namespace SingboxConfigBuilder
