#include "screens/options/options_routes.h"

#include "screens/options/dns_option_pages.h"
#include "screens/options/tun_option_pages.h"
#include "ui/route_registry.h"

void OptionsRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(tunPage, [] { return TunOptionPages::createTunScreen(); });
    registry.add(tunRouteExcludePage, [] { return TunOptionPages::createRouteExcludeScreen(); });
    registry.add(dnsPage, [] { return DnsOptionPages::createDnsScreen(); });
    registry.add(dnsServerPage, [] { return DnsOptionPages::createServerScreen(); });
    registry.add(dnsStaticIpPage, [] { return DnsOptionPages::createStaticIpScreen(); });
}
