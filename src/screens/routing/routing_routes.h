#pragma once

#include <QMetaType>
#include <QString>

#include "ui/typed_route.h"

class RouteRegistry;

// The custom rules checklist as the first run opens it: no way back, the forward label, and the region
// whose rule sets it offers first.
struct DiversionRulesCustomSetArgs {
    bool canPop = true;
    bool showBack = true;
    QString nextText;
    QString region;
};

// The routes of the routing-rule and DNS screens and their registration.
struct RoutingRoutes {
    static inline const TypedRoute<DiversionRulesCustomSetArgs> diversionRulesCustomSetScreen{
        QStringLiteral("DiversionRulesCustomSetScreen")};

    static void registerRoutes(RouteRegistry& registry);
};
