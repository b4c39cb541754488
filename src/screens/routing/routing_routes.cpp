#include "screens/routing/routing_routes.h"

#include "screens/routing/dns_auto_setup_screen.h"
#include "screens/routing/dns_settings_screen.h"
#include "ui/route_registry.h"

void RoutingRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(dnsSettingsScreen, [](const DnsSettingsArgs& args) { return new DnsSettingsScreen(args); });
    registry.add(dnsAutoSetupScreen, [] { return new DnsAutoSetupScreen; });
}
