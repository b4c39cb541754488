#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "foundation/return_result.h"
#include "import/profile_importer.h"
#include "import/trans_exception_and_unsupport.h"
#include "stores/diversion_group_config.h"
#include "stores/server_config.h"

class YamlNode;
class ClashYamlList;

// A Clash YAML profile: every entry of "proxies" becomes a server, the addresses of "proxy-providers"
// are downloaded and imported into the same profile, and "proxy-groups" with "rules" become the
// profile's diversion groups. Also recognises the one-line JSON reply some subscription servers send
// instead of a profile. Stateless; nothing is raised to the caller.
class ClashYamlUtils {
public:
    // The top-level keys by which a content is recognised, in the order they are looked for.
    static const QStringList& markerKeys();

    // Each of a diversion group's five rule sets keeps at most this many values.
    static constexpr qsizetype kMaxRuleValues = 20000;

    // `nested` is true for the content of a downloaded provider: its own providers, groups and rules
    // are not followed. Servers are only appended; `diversion` (may be null) only receives groups.
    static QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ServerConfigGroupItem& profile,
                                                      ServerDiversionGroupItem* diversion,
                                                      TransExceptionAndUnsupport& problems, bool nested);

    // One server per usable item of the "proxies" list; an unusable item is a problem record. The items
    // of a list from a content of `contentSize` from the worker threshold on are converted on several
    // threads; servers, tags and records come out in item order all the same. Answers the size rule's
    // refusal once the servers made pass the profile store's cap.
    static std::optional<QString> _convertProxy(const std::optional<QString>& globalClientFingerprint,
                                                const ClashYamlList& proxies, ServerConfigGroupItem& profile,
                                                TransExceptionAndUnsupport& problems,
                                                qsizetype contentSize = 0);

    // Downloads every provider of the "proxy-providers" map and imports its content into the profile.
    // A provider that cannot be used is one unsupported record "provider <host>: <reason>". Answers an
    // error only for a map that holds a value of a refused kind.
    static QCoro::Task<std::optional<ReturnResultError>> _convertProxyProviders(
        YamlNode providers, ServerConfigGroupItem& profile, ServerDiversionGroupItem* diversion,
        TransExceptionAndUnsupport& problems);

    // Appends a diversion group per Clash group that holds domain or address rules. On an error the
    // record is left as it was.
    static std::optional<ReturnResultError> _convertDiversionGroup(const QSet<QString>& serverTags,
                                                                   const YamlNode& proxyGroups,
                                                                   const ClashYamlList& rules,
                                                                   ServerDiversionGroupItem& diversion);
};

// The format's seam for the import entry; large contents are parsed on a worker thread.
class ClashYamlImporter : public ProfileImporter {
public:
    SubscriptionLinkType type() const override { return SubscriptionLinkType::clash; }
    QCoro::Task<ReturnResult<bool>> tryConvert(QString content, ProfileImportContext context) override;
};
