#pragma once

#include <QMetaType>
#include <QString>
#include <memory>
#include <optional>

#include "stores/diversion_group_edit.h"
#include "ui/typed_route.h"

class DiversionCustomRules;
class RouteRegistry;

// The custom rules checklist. The first run gives no way back and the forward label; without `rules`
// the checklist offers the rules shipped for `region` under the preset title.
struct DiversionRulesCustomSetArgs {
    bool canPop = true;
    bool showBack = true;
    // None: a done icon confirms.
    QString nextText;
    QString region;
    // Empty: the preset title.
    QString title;
    // Switched in place as the user ticks them.
    std::shared_ptr<DiversionCustomRules> rules;
};

// The list of custom diversion groups; the connections monitor passes one field and its value, which
// every editor opened from the list then shows.
struct DiversionGroupCustomArgs {
    std::optional<DiversionGroupCustomEditOptions> options;
};

struct DiversionGroupCustomEditArgs {
    QString groupName;
    DiversionGroupCustomEditOptions options = DiversionGroupCustomEditOptions::allFields();
};

// The routes of the routing-rule and DNS screens and their registration.
struct RoutingRoutes {
    static inline const TypedRoute<DiversionRulesCustomSetArgs> diversionRulesCustomSetScreen{
        QStringLiteral("DiversionRulesCustomSetScreen")};
    static inline const TypedRoute<DiversionGroupCustomArgs> diversionGroupCustomScreen{
        QStringLiteral("DiversionGroupCustomScreen")};
    static inline const TypedRoute<DiversionGroupCustomEditArgs> diversionGroupCustomEditScreen{
        QStringLiteral("DiversionGroupCustomEditScreen")};

    static inline const TypedRoute<> urlTestGroupCustomScreen{QStringLiteral("UrlTestGroupCustomScreen")};
    static inline const TypedRoute<> diversionRuleDetectScreen{QStringLiteral("DiversionRuleDetectScreen")};

    static void registerRoutes(RouteRegistry& registry);
};
