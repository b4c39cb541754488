#pragma once

#include "foundation/http_utils.h"
#include "foundation/return_result.h"
#include "stores/diversion_group_config.h"
#include "stores/import_outcome.h"
#include "stores/server_config.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Filled by the importer with the downloaded profile text; the stores only pass it through.
struct RemoteContent;

// How the profile operations of the stores reach the importer and the core's port choice without
// knowing them: the program installs the real calls at start, tests install fakes. Until then every
// conversion fails, no traffic record is read, and downloads go direct.
class ProfileConverterHook {
public:
    struct Calls {
        // Converts a link, pasted content or file into the profile's servers (and, when `diversion` is
        // given, its rule groups); none on success. `outcome` (may be null) receives the servers left out.
        std::function<QCoro::Task<std::optional<ReturnResultError>>(
            QString source, bool isFile, ServerConfigGroupItem& profile,
            QList<ServerDiversionGroupRuleSetItem>& ruleSetItems, ServerDiversionGroupItem* diversion,
            RemoteContent* remoteContent, ImportOutcome* outcome)>
            tryConvert;
        // The traffic record of a "subscription-userinfo" response header; none without one.
        std::function<std::shared_ptr<SubscriptionTraffic>(const std::optional<HttpHeaders>& headers)>
            getTraffic;
        // The local ports to try, in order, for the profile's download road; an absent entry is a
        // direct request.
        std::function<QCoro::Task<QList<std::optional<int>>>(ProxyStrategy strategy)> portsBySetting;
    };

    static void install(Calls calls);
    static const Calls& calls();

    static QCoro::Task<std::optional<ReturnResultError>> tryConvert(
        QString source, bool isFile, ServerConfigGroupItem& profile,
        QList<ServerDiversionGroupRuleSetItem>& ruleSetItems, ServerDiversionGroupItem* diversion,
        RemoteContent* remoteContent, ImportOutcome* outcome = nullptr);
    static std::shared_ptr<SubscriptionTraffic> getTraffic(const std::optional<HttpHeaders>& headers);
    static QCoro::Task<QList<std::optional<int>>> portsBySetting(ProxyStrategy strategy);

    static constexpr QLatin1String kNoConverter{"no profile converter installed"};
};
