// The server selection list over 50,000 servers in 20 profiles: opening the screen (the recommendation
// and the first list), one search keystroke over every group, one rebuild with sorting on, and the
// rebuild that each start or end of a test-all causes. Each stays well under 100 ms; per-server latency
// results cost the screen only a flag, and at the next tick a repaint of the rows showing that server.
// Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/server_select_bench.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <nlohmann/json.hpp>

#include "i18n/translations.h"
#include "screens/home/server_select_list.h"
#include "screens/home/server_select_view.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"

namespace {

constexpr int kSelectBenchProfiles = 20;
constexpr int kSelectBenchServers = 50'000;

// Half the servers measured, some failed, the rest untested, as after a partial test run.
void fillSelectBenchStores()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    ServerManager::resetForTest();
    auto& items = ServerManager::getConfig().items;
    items.clear();
    items.append(ServerConfig::newCustomGroup());
    items.first()->urltests = {ProxyUrltest{QStringLiteral("fast"), {}, {QStringLiteral("^HK")}}};
    QRandomGenerator random(7);
    const char* regions[] = {"HK", "JP", "US", "SG", "DE"};
    for (int p = 0; p < kSelectBenchProfiles; ++p) {
        auto group = std::make_shared<ServerConfigGroupItem>();
        group->groupid = QStringLiteral("profile-%1").arg(p);
        group->remark = QStringLiteral("Profile %1").arg(p);
        for (int i = 0; i < kSelectBenchServers / kSelectBenchProfiles; ++i) {
            auto server = std::make_shared<ProxyConfig>();
            const QString tag = QStringLiteral("%1 %2-%3").arg(QLatin1String(regions[i % 5])).arg(p).arg(i);
            server->fromJson(Json{{"type", i % 3 ? "vmess" : "trojan"},
                                  {"tag", tag.toStdString()},
                                  {"server", QStringLiteral("n%1.example.net").arg(i).toStdString()},
                                  {"server_port", 1000 + i}});
            server->setGroupid(group->groupid);
            const int roll = int(random.bounded(10));
            if (roll < 5)
                server->setLatency(QString::number(random.bounded(20, 3000)));
            else if (roll == 5)
                server->setLatency(QStringLiteral("timeout"));
            group->servers.append(server);
        }
        items.append(group);
    }
}

ServerSelectListInput homeSelectInput()
{
    ServerSelectListInput input;
    input.single.showUrltest = true;
    input.single.showDirect = true;
    input.single.showCustomGroup = true;
    input.single.showMyFav = true;
    input.single.showRecommend = true;
    input.single.showRecent = true;
    return input;
}

GroupExpansion allSelectBenchGroups()
{
    GroupExpansion all;
    for (const auto& group : ServerManager::getConfig().items)
        all.insert(group->groupid);
    return all;
}

// What the screen does when it opens: the recommendation and the list, into the model. Every group
// collapsed, as on a first opening, and every group expanded (the custom rows then show, so their cache
// is filled as well).
void BM_SelectOpen(benchmark::State& state)
{
    fillSelectBenchStores();
    const bool expanded = state.range(0) != 0;
    for (auto _ : state) {
        ServerSelectListInput input = homeSelectInput();
        input.recommended = ServerSelectList::loadRecommend(true);
        GroupExpansion expand = expanded ? allSelectBenchGroups() : GroupExpansion();
        if (ServerSelectList::showsCustomRows(input, expand)) {
            ServerSelectList::fillUrltestCache(input.urltestMembers, input.customUrltests);
            input.urltestCacheReady = true;
        }
        ServerSelectModel model;
        model.setRows(ServerSelectList::build(input, expand));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_SelectOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The two parts of an opening that do not depend on the groups shown.
void BM_SelectRecommend(benchmark::State& state)
{
    fillSelectBenchStores();
    for (auto _ : state)
        benchmark::DoNotOptimize(ServerSelectList::loadRecommend(true));
}
BENCHMARK(BM_SelectRecommend)->Unit(benchmark::kMillisecond);

void BM_SelectUrltestCache(benchmark::State& state)
{
    fillSelectBenchStores();
    for (auto _ : state) {
        QHash<QString, ProxyConfigPtr> members;
        QList<SingboxOutboundUrltest> groups;
        ServerSelectList::fillUrltestCache(members, groups);
        benchmark::DoNotOptimize(groups.size());
    }
}
BENCHMARK(BM_SelectUrltestCache)->Unit(benchmark::kMillisecond);

// One keystroke of the search field: every group shown with its matches (substring and expression).
void BM_SelectSearchKeystroke(benchmark::State& state, QString first, QString second)
{
    fillSelectBenchStores();
    ServerSelectListInput input = homeSelectInput();
    ServerSelectList::fillUrltestCache(input.urltestMembers, input.customUrltests);
    input.urltestCacheReady = true;
    GroupExpansion expand;
    ServerSelectModel model;
    int i = 0;
    for (auto _ : state) {
        input.searchText = i++ % 2 ? second : first;
        model.setRows(ServerSelectList::build(input, expand));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK_CAPTURE(BM_SelectSearchKeystroke, substring, QStringLiteral("hk"), QStringLiteral("hk 1"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectSearchKeystroke, expression, QStringLiteral("^(hk|jp) 1\\d-"),
                  QStringLiteral("us.*9$"))
    ->Unit(benchmark::kMillisecond);

// The list rebuilt with sorting (and hiding) on, every group expanded.
void BM_SelectSorted(benchmark::State& state)
{
    fillSelectBenchStores();
    auto& ui = SettingManager::getConfig().ui_screen;
    ui.sort_server_select_server = true;
    ui.hide_invalid_server_select_server = state.range(0) != 0;
    ServerSelectListInput input = homeSelectInput();
    ServerSelectList::fillUrltestCache(input.urltestMembers, input.customUrltests);
    input.urltestCacheReady = true;
    GroupExpansion expand = allSelectBenchGroups();
    ServerSelectModel model;
    for (auto _ : state) {
        model.setRows(ServerSelectList::build(input, expand));
        benchmark::DoNotOptimize(model.rowCount());
    }
    ui.sort_server_select_server = false;
    ui.hide_invalid_server_select_server = false;
}
BENCHMARK(BM_SelectSorted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A test-all queues every group: each group's start and the final end rebuild the list once, with every
// group waiting in stored order, and the end refreshes the recommendation.
void BM_SelectTestAllRebuild(benchmark::State& state)
{
    fillSelectBenchStores();
    for (const auto& group : ServerManager::getConfig().items) {
        group->groupTestQueue.clear();
        for (const auto& server : group->servers)
            group->groupTestQueue.append(server->tag());
    }
    ServerSelectListInput input = homeSelectInput();
    ServerSelectList::fillUrltestCache(input.urltestMembers, input.customUrltests);
    input.urltestCacheReady = true;
    GroupExpansion expand = allSelectBenchGroups();
    ServerSelectModel model;
    for (auto _ : state) {
        input.recommended = ServerSelectList::loadRecommend(true);
        model.setRows(ServerSelectList::build(input, expand));
        benchmark::DoNotOptimize(model.rowCount());
    }
    for (const auto& group : ServerManager::getConfig().items)
        group->groupTestQueue.clear();
}
BENCHMARK(BM_SelectTestAllRebuild)->Unit(benchmark::kMillisecond);

// What the keyed model adds to a rebuild of the whole list (every profile open): the same rows again, as
// most rebuilds give (Arg 0), and every row new after an empty list (Arg 1).
void BM_SelectModelSetRows(benchmark::State& state)
{
    fillSelectBenchStores();
    ServerSelectListInput input = homeSelectInput();
    GroupExpansion expand = allSelectBenchGroups();
    const QList<ServerSelectRow> rows = ServerSelectList::build(input, expand);
    ServerSelectModel model;
    model.setRows(rows);
    for (auto _ : state) {
        if (state.range(0) == 1) {
            state.PauseTiming();
            model.setRows({});
            state.ResumeTiming();
        }
        model.setRows(rows);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_SelectModelSetRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Counts the rows each repaint of the list's viewport covers.
class SelectPaintCounter : public QObject {
public:
    SelectPaintCounter(QListView* view) : view_(view) { view->viewport()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const QRect painted = static_cast<QPaintEvent*>(event)->rect();
            const int first = view_->indexAt(QPoint(1, painted.top())).row();
            int last = view_->indexAt(QPoint(1, painted.bottom())).row();
            if (last < 0)
                last = view_->model()->rowCount() - 1;
            if (first >= 0)
                rows += last - first + 1;
            ++paints;
            if (qEnvironmentVariableIsSet("SELECT_BENCH_TRACE"))
                qInfo("painted %d,%d %dx%d rows %d..%d", painted.x(), painted.y(), painted.width(),
                      painted.height(), first, last);
        }
        return false;
    }
    int rows = 0;
    int paints = 0;

private:
    QListView* view_;
};

// One latency result while the whole list (50,000 servers, every profile open) is shown, scrolled to its
// middle: the rows showing that server repaint (Arg 0), against a repaint of every row, as a language
// change asks (Arg 1). `rows_repainted` counts, per result, the rows the viewport's paint events cover.
void BM_SelectLatencyRepaint(benchmark::State& state)
{
    fillSelectBenchStores();
    ServerSelectListInput input = homeSelectInput();
    GroupExpansion expand = allSelectBenchGroups();
    ServerSelectModel model;
    model.setRows(ServerSelectList::build(input, expand));
    ServerSelectLook look;
    look.single = input.single;
    look.expandGroup = &expand;
    look.texts = buildTranslationsSync(AppLocale::en);
    ServerSelectListView view(&model, &look);
    view.resize(400, 700);
    view.show();
    QCoreApplication::processEvents();
    const int middle = model.findIf([](const ServerSelectRow& row) {
        return row.server && row.server->tag() == QLatin1String("HK 10-0");
    });
    view.scrollTo(model.index(middle), QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    const ProxyConfigPtr server = model.row(middle).server;
    const QString key = ServerSelectModel::serverKey(server->groupid(), server->tag());
    SelectPaintCounter counter(&view);
    int round = 0;
    for (auto _ : state) {
        server->setLatency(QString::number(100 + (++round % 900)));
        const int paintsBefore = counter.paints;
        if (state.range(0) == 0)
            model.refresh(key);
        else
            model.repaintAll();
        // The window system asks for the repaint on its next frame: wait for it.
        QElapsedTimer frame;
        frame.start();
        while (counter.paints == paintsBefore && frame.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    state.counters["rows_repainted"] = benchmark::Counter(counter.rows, benchmark::Counter::kAvgIterations);
    state.counters["rows_listed"] = model.rowCount();
}
BENCHMARK(BM_SelectLatencyRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

ZELVIN_BENCH_MAIN(QApplication)
