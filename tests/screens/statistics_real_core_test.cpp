// The statistics screens over the store the real core service writes: statistics on, downloads from
// a local web server through a server and directly, the core stopped, then the runs screen opened as
// the statistics page opens it, and the run's request list and sum tables read against what was
// served.
#include <gtest/gtest.h>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QStandardItemModel>
#include <nlohmann/json.hpp>

#include "core/connect_road.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_plugin.h"
#include "foundation/path_utils.h"
#include "i18n/locale_settings.h"
#include "i18n/translations.h"
#include "screens/frame/biz.h"
#include "screens/monitor/monitor_routes.h"
#include "screens/monitor/statistics_records_screen.h"
#include "screens/monitor/statistics_requests_list_screen.h"
#include "screens/monitor/statistics_requests_table_screen.h"
#include "screens/options/net_share_pages.h"
#include "settings_kit/group_item_creator.h"
#include "settings_kit/group_item_rows.h"
#include "settings_kit/group_screen.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/core_control_fixture.h"
#include "support/core_service_launcher.h"
#include "support/fetch.h"
#include "support/http_stub_server.h"
#include "support/recording_road_view.h"
#include "support/screen_harness.h"
#include "support/wait.h"
#include "support/widget_events.h"

using namespace std::chrono_literals;

namespace {

// The two sizes differ, so a download counted under the wrong host shows up as a wrong sum.
// Together they make the 400000 bytes that the process table has to account for.
constexpr int kThroughServer = 300'000;
constexpr int kDirect = 100'000;
// What a response adds to its body: the status line and headers.
constexpr int kHeadRoom = 4096;
const char* const kHost = "web.stats.test";

// Sets up both ends of the traffic on the loopback: a stub web server that serves bodies of known
// size, and a peer process that acts as the SOCKS server of the one subscription entry. The test
// bodies start the core themselves, because each needs its own order of settings and start.
class StatisticsRealCoreTest : public test::CoreControlFixture {
protected:
    void SetUp() override
    {
        CoreControlFixture::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked again here before anything builds on it.
        if (testing::Test::IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(test::installCoreService(path()), PathUtils::serviceExePath());
        web = std::make_unique<test::HttpStubServer>([](const test::StubRequest& r) {
            test::StubResponse response;
            if (r.target.endsWith("/generate_204")) {
                response.status = 204;
                response.reason = "No Content";
            } else {
                // Any target that does not end in /direct gets the larger body, so the /server
                // path used below needs no case of its own.
                response.body = QByteArray(r.target.endsWith("/direct") ? kDirect : kThroughServer, 'z');
            }
            return response;
        });
        ASSERT_TRUE(web->listen());
        auto& config = SettingManager::getConfig();
        config.novice = false;
        // The URL test is pointed at the stub, which answers it with an empty 204, so no outside
        // network is needed.
        config.url_test = QString::fromLatin1(web->baseUrl()) + QStringLiteral("/generate_204");
        config.statistics.enable = true;
        // The checks below compare host names and the process file name literally, so they have to
        // reach the store unchanged.
        config.statistics.data_desensitize = false;

        // The same port goes into the peer's inbound and into the subscription entry below; if the
        // two differed, the core would dial a port where nobody listens.
        const int socks = test::freeLoopbackPort();
        // The server knows the web server's name; nothing else resolves it.
        const nlohmann::json peerConfig = {
            {"log", {{"disabled", true}}},
            {"dns",
             {{"servers", {{{"type", "hosts"}, {"tag", "hosts"}, {"predefined", {{kHost, "127.0.0.1"}}}}}}}},
            {"route", {{"default_domain_resolver", "hosts"}}},
            {"inbounds",
             {{{"type", "socks"}, {"tag", "in"}, {"listen", "127.0.0.1"}, {"listen_port", socks}}}},
            {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}}};
        ASSERT_TRUE(peer.start(path(), QByteArray::fromStdString(peerConfig.dump())))
            << peer.standardError().toStdString();
        QDir().mkpath(PathUtils::uiAssetsDir());
        // This has to be written before a test calls ServerManager::init(). The tag HK 01 is the
        // text the request list check later looks for in the chain.
        writeFile(QStringLiteral("zelvin_subscribe.json"),
                  QStringLiteral(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[
                      {"type":"socks","tag":"HK 01","server":"127.0.0.1","server_port":%1}]}]})")
                      .arg(socks)
                      .toUtf8());
    }
    void TearDown() override
    {
        // The screens are closed while the environment of the base fixture still stands.
        harness.close();
        CoreControlFixture::TearDown();
    }

    // Downloads `url` through the local mixed port `port`; answers the bytes that arrived.
    static qsizetype download(int port, const QString& url)
    {
        QString error;
        const qsizetype size =
            test::fetch(QUrl(url),
                        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(port)),
                        &error)
                .size();
        // A failed transfer is recorded here without ending the test; the size is still returned,
        // and the caller's comparison reports it as well.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return size;
    }

    // Taps the run's row, then the sheet's entry; answers the screen it opened.
    template <typename Screen>
    Screen* openFromRun(StatisticsRecordsScreen* runs, const QString& entry)
    {
        // Works on the first row only, so the runs screen must be on top with its list loaded. The
        // point is taken in viewport coordinates, 60 right and 20 down from the row's corner.
        RowListView* list = runs->list();
        const QRect box = list->visualRect(list->model()->index(0, 0));
        test::click(list->viewport(), box.topLeft() + QPoint(60, 20));
        test::ScreenHarness::settle();
        // The sheet slides in, and a click sent while it is still moving could miss the entry.
        EXPECT_TRUE(test::waitUntil([&] { return test::sheetAtRest(navigator); }));
        QWidget* sheet = test::sheetOverlay(navigator);
        auto* button = sheet ? sheet->findChild<QPushButton*>(entry) : nullptr;
        EXPECT_NE(button, nullptr) << entry.toStdString();
        // EXPECT_NE does not stop the function, so the null pointer has to be caught here; callers
        // assert on the result.
        if (!button)
            return nullptr;
        test::click(button);
        // The new screen is recognised by its class alone. The destination and process entries
        // open the same class, so a caller has to go back() to the runs screen between them.
        EXPECT_TRUE(
            test::waitUntil([&] { return harness.top() && qobject_cast<Screen*>(harness.top()->widget); }));
        return harness.top() ? qobject_cast<Screen*>(harness.top()->widget) : nullptr;
    }
    // The assertion returns from this helper only, not from the calling test.
    void back()
    {
        harness.clickInTop(QStringLiteral("backButton"));
        ASSERT_TRUE(
            test::waitUntil([&] { return harness.topName() == QLatin1String("StatisticsRecordsScreen"); }));
    }

    std::unique_ptr<test::HttpStubServer> web;
    test::TestPeer peer;
    test::ScreenHarness harness;
    // Null until a test assigns the result of harness.open(); openFromRun() needs it to find the
    // sheet.
    Navigator* navigator = nullptr;
};

// Makes one download by each route, stops the core, then checks the same traffic in three views:
// single requests, sums by destination and sums by process.
TEST_F(StatisticsRealCoreTest, RunOfTheRealCoreShowsItsRequestsAndSums)
{
    test::run(ServerManager::init());
    test::run(VPNService::init());
    buildCoreConfig();
    // The result holds an error when the start failed, so an empty value means success.
    const auto started = test::run(VPNService::start(20s));
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    const auto& proxy = SettingManager::getConfig().proxy;
    // By name through the server, which resolves it; by address directly.
    const QString served = QStringLiteral("http://%1:%2/server").arg(QLatin1String(kHost)).arg(web->port());
    const QString direct = QStringLiteral("http://127.0.0.1:%1/direct").arg(web->port());
    // The two local ports choose the route: the first leads through the peer, the second goes out
    // directly.
    EXPECT_EQ(download(proxy.mixed_forword_port, served), kThroughServer);
    EXPECT_EQ(download(proxy.mixed_direct_port, direct), kDirect);
    // The core is stopped before the screens open, so they read a finished run.
    test::run(VPNService::stop());
    ASSERT_EQ(VpnServicePlugin::currentState(), VpnServiceState::disconnected);

    // As the statistics page opens it: the default store.
    MonitorRoutes::registerRoutes(harness.routes);
    navigator = harness.open(nullptr, QStringLiteral("root"), {480, 760});
    const StatisticsRecordsScreenArgs args{PathUtils::statisticsDBFilePath(), true};
    navigator->push(MonitorRoutes::statisticsRecordsScreen, args);
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QLatin1String("StatisticsRecordsScreen"); }));
    auto* runs = static_cast<StatisticsRecordsScreen*>(harness.top()->widget.data());
    ASSERT_TRUE(test::waitUntil([&] { return !runs->loading(); }));
    test::ScreenHarness::settle();
    // The core was started once, so there must be exactly one run, and it is the row 0 that
    // openFromRun() taps.
    ASSERT_EQ(runs->runs().size(), 1) << "the core's one run";

    // The request list: both downloads, each with its rule and chain.
    auto* requests =
        openFromRun<StatistcsRecordsRequestsOutTableScreen>(runs, QStringLiteral("requestsEntry"));
    ASSERT_NE(requests, nullptr);
    // The list loads page by page, and an empty page marks the end. Reading the rows earlier could
    // miss one of the downloads.
    ASSERT_TRUE(test::waitUntil([&] { return requests->lastPageEmpty(); }));
    test::ScreenHarness::settle();
    QMap<QString, QStringList> byTarget;
    for (int i = 0; i < requests->rows().rowCount(); ++i) {
        const StatisticsRequestRow& row = requests->rows().row(i);
        // The third line of a row is its target as host:port. A later row with the same target
        // replaces the earlier one, and value() gives an empty key instead of failing on a short
        // row.
        if (!row.event && row.ended)
            byTarget[row.lines.value(2)] = row.lines;
    }
    const QString port = QString::number(web->port());
    // These two checks must be fatal: operator[] on a missing key would insert an empty list, and
    // last() on that is not allowed.
    ASSERT_TRUE(byTarget.contains(QLatin1String(kHost) + ":" + port))
        << byTarget.keys().join(' ').toStdString();
    ASSERT_TRUE(byTarget.contains("127.0.0.1:" + port)) << byTarget.keys().join(' ').toStdString();
    // The last line of a row carries the chain, so the server's tag must appear here and must be
    // absent for the direct download.
    EXPECT_TRUE(byTarget[QLatin1String(kHost) + ":" + port].last().contains("HK 01"))
        << byTarget[QLatin1String(kHost) + ":" + port].join('|').toStdString();
    EXPECT_FALSE(byTarget["127.0.0.1:" + port].last().contains("HK 01"));
    // The rule stands in the line before the last. For a list that is too short value() gives an
    // empty string, which fails the check.
    for (const QStringList& lines : std::as_const(byTarget))
        EXPECT_TRUE(lines.value(lines.size() - 2).contains("=>"))
            << "the rule: " << lines.join('|').toStdString();
    back();

    // The destination table: one row per host, with the bytes served there.
    auto* destinations =
        openFromRun<StatisticsRecordsRequestsTableScreen>(runs, QStringLiteral("destinationEntry"));
    ASSERT_NE(destinations, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !destinations->loading(); }));
    test::ScreenHarness::settle();
    // Rows of the same host are added up, so the comparison does not depend on how the table
    // splits them.
    QMap<QString, double> downloaded;
    for (const StatistcsRecordsRequestInBy& row : destinations->rows())
        downloaded[row.host] += row.download;
    for (const auto& [host, size] : {std::pair{QString::fromLatin1(kHost), kThroughServer},
                                     std::pair{QStringLiteral("127.0.0.1"), kDirect}}) {
        // The body is the lower bound and the headers are the allowance: 300000 to 304096 for the
        // named host, 100000 to 104096 for the address. A host without a row counts as 0 and fails
        // here.
        EXPECT_GE(downloaded.value(host), size) << host.toStdString();
        EXPECT_LE(downloaded.value(host), size + kHeadRoom) << host.toStdString();
    }
    // The sums above come from the screen's data; this looks at the first column of the model the
    // table displays.
    const auto* table = destinations->tableModel();
    QStringList shown;
    for (int r = 0; r < table->rowCount(); ++r)
        shown << table->index(r, 0).data().toString();
    EXPECT_TRUE(shown.contains(QLatin1String(kHost)) && shown.contains("127.0.0.1"))
        << shown.join(' ').toStdString();
    back();

    // The process table: this program made both downloads.
    auto* processes = openFromRun<StatisticsRecordsRequestsTableScreen>(runs, QStringLiteral("processEntry"));
    ASSERT_NE(processes, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !processes->loading(); }));
    test::ScreenHarness::settle();
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Stays at -1 when no row belongs to this program, which fails the lower bound below.
    double mine = -1;
    for (const StatistcsRecordsRequestInBy& row : processes->rows())
        if (QFileInfo(row.process).fileName() == self)
            mine = row.download;
    EXPECT_GE(mine, kThroughServer + kDirect) << self.toStdString();
    // Two responses allow for two sets of headers, so the range is 400000 to 408192.
    EXPECT_LE(mine, kThroughServer + kDirect + 2 * kHeadRoom);
    ASSERT_GT(processes->tableModel()->rowCount(), 0);
    EXPECT_EQ(processes->tableModel()->index(0, 0).data().toString(), self) << "the largest download first";
}

// The row of the top settings page whose label reads `label`.
GroupItemRow* pageRow(const test::ScreenHarness& harness, const QString& label)
{
    // Answers null while another kind of screen, or none, is on top, so it can be polled until the
    // page has opened.
    auto* page = harness.top() ? qobject_cast<GroupScreen*>(harness.top()->widget.data()) : nullptr;
    if (!page)
        return nullptr;
    for (GroupCard* card : page->pageView()->cards())
        for (GroupItemRow* row : card->rows())
            if (auto* l = row->findChild<GroupItemLabel*>(QStringLiteral("label"));
                l && l->fullText() == label)
                return row;
    return nullptr;
}

// Statistics switched on on its page while connected: the running core is reloaded for it, and the
// runs screen opened next shows the run with the request made since.
TEST_F(StatisticsRealCoreTest, SwitchedOnWhileConnectedTheRunIsOnTheRecordsScreenAtOnce)
{
    // Overrides the fixture's setting before the core is first started, so the first start runs
    // without statistics.
    SettingManager::getConfig().statistics.enable = false;
    test::run(ServerManager::init());
    test::run(VPNService::init());
    // The road and the listener below hold on to these objects, so they are declared before the
    // road and outlive it.
    ConnectRoadState state;
    test::RecordingRoadView view;
    VPNService::onEventStateChanged().add(
        [&state](VpnServiceState value, const VpnServiceStateMap&) { state.serviceState = value; });
    ConnectRoad road(state, view);
    // Gives Biz a way to start or restart through this test's road. The callback refers to the
    // local road, so detachHome() has to run before the road goes out of scope.
    Biz::attachHome(
        {.startOrRestart = [&road](QString source) { return road.requestStart(std::move(source)); }});
    road.useAsCurrent(ServerManager::getUrltest());
    const auto started = test::run(road.start());
    ASSERT_FALSE(started.has_value()) << started->message.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return state.serviceState == VpnServiceState::connected; }));
    // With no store yet, the run found later can only come from the time after the switch.
    ASSERT_FALSE(QFile::exists(PathUtils::statisticsDBFilePath())) << "nothing recorded while off";

    MonitorRoutes::registerRoutes(harness.routes);
    navigator = harness.open(new test::BlankScreen, QStringLiteral("root"), {480, 760});
    NetSharePages::showStatistics(navigator->currentPage()->context());
    ASSERT_TRUE(test::waitUntil([&] { return pageRow(harness, QStringLiteral("Enable")) != nullptr; }));
    test::ScreenHarness::settle();
    const QString connected =
        QStringLiteral("say: ") + LocaleSettings::instance().translations()->meta.connected();
    // The first connect may already have shown this message, so the test waits for the count to
    // rise. The service state would not do: it was connected before the click, and waiting for it
    // could end before the reload began.
    const qsizetype before = view.shown.count(connected);
    test::click(
        pageRow(harness, QStringLiteral("Enable"))->findChild<GroupSwitchButton*>(QStringLiteral("switch")));
    ASSERT_TRUE(SettingManager::getConfig().statistics.enable);
    ASSERT_TRUE(test::waitUntil([&] { return view.shown.count(connected) > before; }))
        << view.shown.join('\n').toStdString();
    EXPECT_EQ(state.serviceState, VpnServiceState::connected);

    // Requested only after the core has reported itself connected again, so the request belongs to
    // the reloaded run.
    const QString direct = QStringLiteral("http://127.0.0.1:%1/direct").arg(web->port());
    EXPECT_EQ(download(SettingManager::getConfig().proxy.mixed_direct_port, direct), kDirect);

    GroupItemRow* records = pageRow(harness, QStringLiteral("Records"));
    ASSERT_NE(records, nullptr);
    test::click(records, QPoint(records->width() / 2, records->height() / 2));
    ASSERT_TRUE(
        test::waitUntil([&] { return harness.topName() == QLatin1String("StatisticsRecordsScreen"); }));
    auto* runs = static_cast<StatisticsRecordsScreen*>(harness.top()->widget.data());
    // Both conditions are needed, since a finished load may still have found no run. The core
    // keeps running here, unlike in the test above.
    ASSERT_TRUE(test::waitUntil([&] { return !runs->loading() && runs->runs().size() == 1; }, 5000))
        << "the running run within 5 s";
    test::ScreenHarness::settle();
    EXPECT_FALSE(runs->findChild<QWidget*>(QStringLiteral("recordingLabel"))->isVisible());
    harness.grabBoth(QStringLiteral("statistics_records_running"));
    // Detached while the road still exists; then the core is stopped through the same road that
    // started it.
    Biz::detachHome();
    test::run(road.stop());
}

}  // namespace
