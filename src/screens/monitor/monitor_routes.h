/*
 * Declares the typed routes that name the monitor screens and fix what each takes and, for the
 * connections filter, what it answers. The same route objects serve as keys in registerRoutes, so
 * each name string is written once here. The struct holds only static members and needs no
 * instance.
 */
#pragma once

#include <QMetaType>
#include <QString>

#include "screens/monitor/net_connections_filter_screen.h"
#include "screens/monitor/net_connections_screen.h"
#include "screens/monitor/statistics_records_screen.h"
#include "screens/monitor/statistics_run_args.h"
#include "ui/typed_route.h"

// A forward declaration is enough, since the registry is only passed by reference here.
class RouteRegistry;

// The routes of the connection, statistics and network-check screens and their registration.
struct MonitorRoutes {
    // Being static inline, each route is one object shared by all sources that include this
    // header, with no separate definition. It is built during static initialisation, so other
    // globals' constructors shouldn't rely on it.
    static inline const TypedRoute<NetConnectionsScreenArgs> netConnectionsScreen{
        QStringLiteral("NetConnectionsScreen")};
    // Answers true when the selection should be applied now.
    static inline const TypedRoute<NetConnectionsFilterArgs, bool> netConnectionsFilterScreen{
        QStringLiteral("NetConnectionsFilterScreen")};
    static inline const TypedRoute<> netInterfacesScreen{QStringLiteral("NetInterfacesScreen")};
    static inline const TypedRoute<> netCheckScreen{QStringLiteral("NetCheckScreen")};
    // The connections' type filter page.
    static inline const TypedRoute<> selectTypePage{QStringLiteral("GroupScreen:selectType")};
    // Without arguments it opens the default store.
    static inline const TypedRoute<StatisticsRecordsScreenArgs> statisticsRecordsScreen{
        QStringLiteral("StatisticsRecordsScreen")};
    // The spelling "Statistcs" in the name matches the screen's class; any code that uses the
    // plain string must keep it letter for letter.
    static inline const TypedRoute<StatisticsRunArgs> statisticsRequestsScreen{
        QStringLiteral("StatistcsRecordsRequestsOutTableScreen")};
    static inline const TypedRoute<StatisticsRunArgs> statisticsDestinationScreen{
        QStringLiteral("StatistcsRecordsRequestsOutDestinationScreen")};
    static inline const TypedRoute<StatisticsRunArgs> statisticsProcessScreen{
        QStringLiteral("StatistcsRecordsRequestsOutProcessScreen")};
    // The trend charts of a run.
    static inline const TypedRoute<StatisticsRunArgs> statisticsTrafficChartScreen{
        QStringLiteral("StatisticsRecordsTranfficTrendChartScreen")};
    static inline const TypedRoute<StatisticsRunArgs> statisticsRulesChartScreen{
        QStringLiteral("StatisticsRecordsTranfficTrendChartDiversionRulesScreen")};
    static inline const TypedRoute<StatisticsRunArgs> statisticsMemoryChartScreen{
        QStringLiteral("StatisticsRecordsTranfficTrendChartMemoryScreen")};
    static inline const TypedRoute<StatisticsRunArgs> statisticsGoRoutinesChartScreen{
        QStringLiteral("StatisticsRecordsTranfficTrendChartGoRoutinesScreen")};

    // Adds to the registry passed in and keeps no reference to it; these screens can be opened
    // through that registry only after this call.
    static void registerRoutes(RouteRegistry& registry);
};
