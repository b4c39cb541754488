/*
 * Ties the route names of the option pages to functions that create their screens, so that a page
 * can be pushed by name without its caller knowing the class behind it.
 */
#include "screens/options/options_routes.h"

#include "screens/options/diversion_pages.h"
#include "screens/options/mixed_port_pages.h"
#include "screens/options/net_share_pages.h"
#include "screens/options/tun_option_pages.h"
#include "screens/routing/dns_option_pages.h"
#include "ui/route_registry.h"

void OptionsRoutes::registerRoutes(RouteRegistry& registry)
{
    // Registering creates no screen. Each factory runs when its route is opened, so the title is
    // taken in the language of that moment and the statistics page gets a new state.
    registry.add(tunPage, [] { return TunOptionPages::createTunScreen(); });
    registry.add(tunRouteExcludePage, [] { return TunOptionPages::createRouteExcludeScreen(); });
    registry.add(dnsPage, [] { return DnsOptionPages::createDnsScreen(); });
    registry.add(dnsServerPage, [] { return DnsOptionPages::createServerScreen(); });
    registry.add(dnsStaticIpPage, [] { return DnsOptionPages::createStaticIpScreen(); });
    registry.add(diversionPage, [] { return DiversionPages::diversionScreen(); });
    registry.add(socksLocalPage, [] { return MixedPortPages::socksLocalScreen(); });
    registry.add(netSharePage, [] { return NetSharePages::netShareScreen(); });
    registry.add(statisticsPage, [] { return NetSharePages::statisticsScreen(); });
}
