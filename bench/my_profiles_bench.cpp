// The profile list over 50,000 servers in 20 profiles of uneven sizes: opening the page (every profile
// collapsed), expanding the largest profile, and the timer's one redraw after latency results, with the
// largest profile open and scrolled to its middle. Each stays well under 100 ms.
// Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/my_profiles_bench.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <nlohmann/json.hpp>

#include "i18n/translations.h"
#include "screens/profiles/my_profiles_view.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"

namespace {

constexpr int kProfilesBenchProfiles = 20;
constexpr int kProfilesBenchServers = 50'000;
const QString kProfilesBenchLargest = QStringLiteral("profile-19");

// Profile p holds a share of the servers growing with p, so the last is the largest (about 4,750).
void fillProfilesBenchStores()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    ServerManager::resetForTest();
    auto& items = ServerManager::getConfig().items;
    items.clear();
    items.append(ServerConfig::newCustomGroup());
    const int weights = kProfilesBenchProfiles * (kProfilesBenchProfiles + 1) / 2;
    int made = 0;
    for (int p = 0; p < kProfilesBenchProfiles; ++p) {
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = QStringLiteral("profile-%1").arg(p);
        group->remark = QStringLiteral("Profile %1").arg(p);
        group->urlOrPath = QStringLiteral("https://sub.example.net/%1").arg(p);
        group->updateTime = QStringLiteral("2026-12-01 10:00:00.000");
        const int count = p + 1 == kProfilesBenchProfiles ? kProfilesBenchServers - made
                                                          : kProfilesBenchServers * (p + 1) / weights;
        made += count;
        for (int i = 0; i < count; ++i) {
            auto server = std::make_shared<ProxyConfig>();
            server->fromJson(Json{{"type", i % 4 ? "vless" : "shadowsocks"},
                                  {"tag", QStringLiteral("Node %1-%2").arg(p).arg(i).toStdString()},
                                  {"server", QStringLiteral("n%1.example.net").arg(i).toStdString()},
                                  {"server_port", 2000 + i}});
            server->setGroupid(group->groupid);
            if (i % 3 == 0)
                server->setLatency(QString::number(40 + i % 2000));
            else if (i % 7 == 0)
                server->setLatency(QStringLiteral("timeout"));
            group->servers.append(server);
        }
        items.append(group);
    }
}

void BM_ProfilesOpen(benchmark::State& state)
{
    fillProfilesBenchStores();
    const GroupExpansion expand;
    for (auto _ : state) {
        MyProfilesModel model;
        model.setRows(buildMyProfilesRows(expand));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_ProfilesOpen)->Unit(benchmark::kMillisecond);

// A tap on the largest profile's title: the rebuild with that profile open, into the model that showed
// the collapsed list; with sorting and hiding on as well (Arg 1).
void BM_ProfilesExpandLargest(benchmark::State& state)
{
    fillProfilesBenchStores();
    auto& ui = SettingManager::getConfig().ui_screen;
    ui.sort_server_my_profiles = state.range(0) != 0;
    ui.hide_invalid_server_my_profiles = state.range(0) != 0;
    const GroupExpansion collapsed;
    const GroupExpansion expanded{kProfilesBenchLargest};
    MyProfilesModel model;
    for (auto _ : state) {
        state.PauseTiming();
        model.setRows(buildMyProfilesRows(collapsed));
        state.ResumeTiming();
        model.setRows(buildMyProfilesRows(expanded));
        benchmark::DoNotOptimize(model.rowCount());
    }
    ui.sort_server_my_profiles = false;
    ui.hide_invalid_server_my_profiles = false;
}
BENCHMARK(BM_ProfilesExpandLargest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The timer's redraw after latency results: every shown row repaints once, and the frame is awaited.
void BM_ProfilesLatencyRepaint(benchmark::State& state)
{
    fillProfilesBenchStores();
    GroupExpansion expand{kProfilesBenchLargest};
    MyProfilesModel model;
    model.setRows(buildMyProfilesRows(expand));
    MyProfilesLook look;
    look.expandGroup = &expand;
    look.texts = buildTranslationsSync(AppLocale::en);
    MyProfilesListView view(&model, &look);
    view.resize(400, 700);
    view.show();
    QCoreApplication::processEvents();
    const auto largest = ServerManager::getByGroupId(kProfilesBenchLargest);
    const ProxyConfigPtr server = largest->servers[largest->servers.size() / 2];
    const int middle = model.find(MyProfilesModel::serverKey(server->groupid(), server->tag()));
    view.scrollTo(model.index(middle), QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    int paints = 0;
    struct PaintCount : QObject {
        int* paints;
        explicit PaintCount(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter(&paints);
    view.viewport()->installEventFilter(&counter);
    int round = 0;
    for (auto _ : state) {
        server->setLatency(QString::number(100 + (++round % 900)));
        const int before = paints;
        model.repaintAll();
        QElapsedTimer frame;
        frame.start();
        while (paints == before && frame.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["rows_listed"] = model.rowCount();
}
BENCHMARK(BM_ProfilesLatencyRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

ZELVIN_BENCH_MAIN(QApplication)
