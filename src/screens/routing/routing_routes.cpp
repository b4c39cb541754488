/*
 * Hands the registry one factory for each route declared in RoutingRoutes, which ties a route to
 * the screen class it opens. A route with an argument type gets a lambda taking that same type,
 * and a TypedRoute<> gets one without parameters. Each call of a factory makes a new screen with
 * new.
 */
#include "screens/routing/routing_routes.h"

#include "screens/routing/diversion_group_custom_edit_screen.h"
#include "screens/routing/diversion_group_custom_screen.h"
#include "screens/routing/diversion_rule_detect_screen.h"
#include "screens/routing/diversion_rules_custom_set_screen.h"
#include "screens/routing/diversion_rules_screen.h"
#include "screens/routing/dns_auto_setup_screen.h"
#include "screens/routing/dns_settings_screen.h"
#include "screens/routing/url_test_group_custom_screen.h"
#include "ui/route_registry.h"

void RoutingRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(diversionRulesCustomSetScreen,
                 [](const DiversionRulesCustomSetArgs& a) { return new DiversionRulesCustomSetScreen(a); });
    // The optional is passed on as it is, so an empty one reaches the screen as empty.
    registry.add(diversionGroupCustomScreen,
                 [](const DiversionGroupCustomArgs& a) { return new DiversionGroupCustomScreen(a.options); });
    // DiversionGroupCustomEditArgs defaults its options to allFields(), so a caller that sets only
    // groupName opens the editor with that default.
    registry.add(diversionGroupCustomEditScreen, [](const DiversionGroupCustomEditArgs& a) {
        return new DiversionGroupCustomEditScreen(a.groupName, a.options);
    });
    registry.add(urlTestGroupCustomScreen, [] { return new UrlTestGroupCustomScreen; });
    registry.add(diversionRuleDetectScreen, [] { return new DiversionRuleDetectScreen; });
    registry.add(diversionRulesScreen, [] { return new DiversionRulesScreen; });
    registry.add(dnsSettingsScreen, [](const DnsSettingsArgs& args) { return new DnsSettingsScreen(args); });
    registry.add(dnsAutoSetupScreen, [] { return new DnsAutoSetupScreen; });
}
