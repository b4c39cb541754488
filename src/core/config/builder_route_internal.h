#pragma once

// Shared state of one route build, split over the frame, the diversion pass and the rule-set entries.

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "core/config/singbox_config.h"
#include "core/config/singbox_dns.h"
#include "foundation/json_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_config.h"

namespace SingboxConfigBuilder::RouteBuild {

inline const QString kDirectOut = QStringLiteral("direct_out");
inline const QString kBlockOut = QStringLiteral("block_out");
inline const QString kUrltestOut = QStringLiteral("urltest_out");
inline const QString kDnsDirect = SingboxDNSTags::kDirect;
inline const QString kDnsProxy = SingboxDNSTags::kProxy;
inline const QString kDnsFakeip = SingboxDNSTags::kFakeip;
inline const QString kDnsOutbound = SingboxDNSTags::kOutbound;
inline const QString kDnsHosts = SingboxDNSTags::kHosts;
inline const QString kDnsBlock = SingboxDNSTags::kBlock;

struct Context {
    Context(const SettingConfig& settings, SingboxRoute& route, SingboxDNSOptions& dns, const Json& outbounds,
            const TagSet& outboundTags, const QSet<QString>& geositeCodes, const QSet<QString>& geoipCodes,
            const QSet<QString>& aclCodes)
        : settings(settings),
          route(route),
          dns(dns),
          outbounds(outbounds),
          outboundTags(outboundTags),
          geositeCodes(geositeCodes),
          geoipCodes(geoipCodes),
          aclCodes(aclCodes)
    {
    }

    const SettingConfig& settings;
    SingboxRoute& route;
    SingboxDNSOptions& dns;
    const Json& outbounds;
    const TagSet& outboundTags;
    const QSet<QString>& geositeCodes;
    const QSet<QString>& geoipCodes;
    const QSet<QString>& aclCodes;

    QString regionCode;
    QString currentOutbound;
    QString currentDnsServer;
    std::optional<qint64> rewriteTtl;
    std::optional<QString> clientSubnet;
    QString strategy;
    bool fakeip = false;
    QString makerDomain;
    QString errorReportHost;

    // Codes whose rule-set entries must be written, in the order the rules first named them.
    TagSet geositeSet;
    TagSet geoipSet;
    TagSet aclSet;
    // Remote rule-set tags and built-in entries already taken by a group: each serves one group only.
    QSet<QString> usedRuleSets;
    bool groupUsesRuleSets = false;
};

// Null for none, so the core reads the key as unset.
Json orNull(const std::optional<QString>& value);
Json orNull(const std::optional<qint64>& value);

// The rules of the user's diversion groups and the region rule sets, in rule order.
void appendDiversionRules(Context& ctx, QList<DiversionGroupRule>& diversionGroups,
                          const QString& groupFilter);

// The "rule_set" entries of every code and remote rule set the rules named.
void appendRuleSetEntries(Context& ctx, const QString& geositeDir, const QString& geoipDir,
                          const QString& aclDir);

}  // namespace SingboxConfigBuilder::RouteBuild
