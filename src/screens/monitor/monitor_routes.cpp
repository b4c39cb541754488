/*
 * Fills a route registry with one factory per screen, each a lambda without captures that builds a
 * new screen when it is called. Most factories take the typed arguments of their route or none;
 * the records screen unpacks a raw QVariant itself so that it can fall back to a default store.
 */
#include "screens/monitor/monitor_routes.h"

#include "foundation/path_utils.h"
#include "screens/monitor/net_check_screen.h"
#include "screens/monitor/net_interfaces_screen.h"
#include "screens/monitor/statistics_requests_list_screen.h"
#include "screens/monitor/statistics_requests_table_screen.h"
#include "screens/monitor/statistics_trend_chart_pages.h"
#include "ui/route_registry.h"

void MonitorRoutes::registerRoutes(RouteRegistry& registry)
{
    registry.add(netConnectionsScreen,
                 [](const NetConnectionsScreenArgs& args) { return new NetConnectionsScreen(args); });
    registry.add(netConnectionsFilterScreen,
                 [](const NetConnectionsFilterArgs& args) { return new NetConnectionsFilterScreen(args); });
    registry.add(netInterfacesScreen, [] { return new NetInterfacesScreen; });
    registry.add(netCheckScreen, [] { return new NetCheckScreen; });
    // Registered by name with an untyped value, so an empty or foreign value still opens the
    // screen instead of needing ready-made arguments.
    registry.add(statisticsRecordsScreen.name, [](const QVariant& value) {
        StatisticsRecordsScreenArgs args;
        if (value.canConvert<StatisticsRecordsScreenArgs>())
            args = value.value<StatisticsRecordsScreenArgs>();
        // An empty path selects the default store, looked up on each opening, not at registration.
        // A given path, say "/tmp/a.db", skips this block and keeps the caller's isDefaultPath.
        if (args.dbPath.isEmpty()) {
            args.dbPath = PathUtils::statisticsDBFilePath();
            args.isDefaultPath = true;
        }
        return new StatisticsRecordsScreen(args);
    });
    // This factory and the six below share one argument type, so the compiler won't notice if two
    // screens are swapped; check each route against its class.
    registry.add(statisticsRequestsScreen, [](const StatisticsRunArgs& args) {
        return new StatistcsRecordsRequestsOutTableScreen(args);
    });
    registry.add(statisticsDestinationScreen, [](const StatisticsRunArgs& args) {
        return new StatistcsRecordsRequestsOutDestinationScreen(args);
    });
    registry.add(statisticsProcessScreen, [](const StatisticsRunArgs& args) {
        return new StatistcsRecordsRequestsOutProcessScreen(args);
    });
    // The trend charts of a run.
    registry.add(statisticsTrafficChartScreen, [](const StatisticsRunArgs& args) {
        return new StatisticsRecordsTranfficTrendChartScreen(args);
    });
    registry.add(statisticsRulesChartScreen, [](const StatisticsRunArgs& args) {
        return new StatisticsRecordsTranfficTrendChartDiversionRulesScreen(args);
    });
    registry.add(statisticsMemoryChartScreen, [](const StatisticsRunArgs& args) {
        return new StatisticsRecordsTranfficTrendChartMemoryScreen(args);
    });
    registry.add(statisticsGoRoutinesChartScreen, [](const StatisticsRunArgs& args) {
        return new StatisticsRecordsTranfficTrendChartGoRoutinesScreen(args);
    });
}
