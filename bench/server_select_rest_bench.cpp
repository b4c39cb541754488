// The server selection page open over one profile of 100,000 servers, shown in a window, with the
// automatic selection as the current server (so the page reads the core's delay history every three
// seconds, as it does for a user). The core's controller answers as the service does: the history holds
// an entry for every outbound, the same bytes while nothing is tested. Built with -DZELVIN_BUILD_BENCH=ON;
// run ./build/bench/server_select_rest_bench.
//
// BM_GroupTestFirstCall: from a tap on the profile's test button, 3.2 s after the page opened, to the
// first delay call ("first_call_ms"; target 200 ms), the test stopped after it. BM_PageAtRest: the
// process's processor time over ten seconds with nothing touched ("cpu_percent" of one CPU; target
// below 2); when the page keeps the event loop busy longer, the run takes longer than ten seconds.
//
// Pinned to 4 CPUs, the tree before and after in turn, load average 7 to 11 on the fifteen:
//   before  first call 35.1 s after the tap (it waited for a read of the history), at rest 44.2 s of
//           CPU in a ten-second window that took 44.2 s (one CPU busy the whole time)
//   after   first call 75-99 ms, at rest 0.72-1.01 % of one CPU (three runs; the tap now waits on a
//           precise timer, an earlier coarse one could fire up to 5 % early)
// Each read of the history had parsed the answer into the order-keeping JSON object, whose insertion
// searches its keys one by one, then asked it for every server the same way: quadratic in the
// servers, some 40 s a read at 100,000. It is now read into a sorted map, only when its bytes or the
// servers changed, and only the latencies it changes are written and repainted; a test's start no
// longer rebuilds an unsorted list, and its queue is made with one look-up a server.
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "screens/frame/biz.h"
#include "screens/home/server_select_screen.h"
#include "stores/latency_controller_hook.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"
#include "ui/navigator.h"

namespace {

constexpr int kRestServers = 100'000;
const QString kRestGroup = QStringLiteral("bench");
constexpr int kTapAfterMs = 3200;

class RestRoot : public LasyRenderingState {
protected:
    void setupUi() override {}
    void render() override {}
};

// What the controller answers and what it saw of the run.
struct RestCore {
    QString historyBody;
    QElapsedTimer tapClock;
    double firstCallMs = -1;
};

RestCore& restCore()
{
    static RestCore core;
    return core;
}

QCoro::Task<bool> restStarted()
{
    co_return true;
}

QCoro::Task<ReturnResult<QString>> restHistory()
{
    co_return ReturnResult<QString>::success(restCore().historyBody);
}

// Answers 20 ms later, as a call to the core does (never at once: the scheduler asks for the next
// test when one ends).
QCoro::Task<ReturnResult<QString>> restDelay(QString, int, QString)
{
    if (restCore().firstCallMs < 0)
        restCore().firstCallMs = double(restCore().tapClock.nsecsElapsed()) / 1e6;
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return ReturnResult<QString>::success(QStringLiteral("20"));
}

QCoro::Task<std::optional<ReturnResultError>> restCoreRuns(QString)
{
    co_return std::nullopt;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runLoopUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Half the servers measured (their delays as the core's history holds them), the rest untested.
void fillRestStore()
{
    auto profile = std::make_shared<ServerConfigGroupItem>();
    profile->groupid = kRestGroup;
    profile->remark = QStringLiteral("Bench");
    // Written out as text: the JSON object's own insertion searches its keys one by one.
    std::string history;
    for (int i = 0; i < kRestServers; ++i) {
        auto server = std::make_shared<ProxyConfig>();
        const std::string tag = "HK node " + std::to_string(i);
        const Json raw = {{"type", "shadowsocks"},
                          {"tag", tag},
                          {"server", "n" + std::to_string(i) + ".example"},
                          {"server_port", 8388},
                          {"method", "aes-128-gcm"},
                          {"password", "secret"}};
        if (JsonRecord::guard([&] { server->fromJson(raw); }))
            std::abort();
        server->setGroupid(profile->groupid);
        const int delay = i % 2 ? 0 : 40 + (i * 7919) % 2000;
        if (delay)
            server->setLatency(QString::number(delay));
        history += (history.empty() ? "{\"" : ",\"") + tag + "\":{\"delay\":" + std::to_string(delay) +
                   ",\"err\":\"\"}";
        profile->servers.append(server);
    }
    ServerManager::getConfig().items = {ServerConfig::newCustomGroup(), profile};
    restCore().historyBody = QString::fromStdString("{\"history\":" + history + "}}");
}

struct RestPage {
    Navigator* navigator = nullptr;
    ServerSelectScreen* screen = nullptr;
};

RestPage& restPage()
{
    static RestPage page;
    if (!page.navigator) {
        page.navigator = new Navigator;
        page.navigator->resize(400, 700);
        page.navigator->show();
        page.navigator->push(new RestRoot, QStringLiteral("root"));
        ServerSelectScreenArgs args;
        args.currentIsUrltest = true;
        args.singleSelectedOption.showUrltest = true;
        args.singleSelectedOption.showDirect = true;
        args.singleSelectedOption.showRecommend = true;
        args.singleSelectedOption.showRecent = true;
        args.singleSelectedOption.showMyFav = true;
        page.screen = new ServerSelectScreen(args);
        page.navigator->push(page.screen, HomeRoutes::serverSelectScreen.name);
        page.screen->onTapGroupTitle(kRestGroup);
        runLoopFor(1000);
    }
    return page;
}

void BM_GroupTestFirstCall(benchmark::State& state)
{
    RestPage& page = restPage();
    const auto group = ServerManager::getByGroupId(kRestGroup);
    double worst = 0;
    for (auto _ : state) {
        // The user taps a few seconds after the page opened, in the rhythm of its history reads;
        // the wait counts from the tap, also while the page is too busy to take it.
        restCore().firstCallMs = -1;
        restCore().tapClock.start();
        QTimer::singleShot(kTapAfterMs, Qt::PreciseTimer, page.screen,
                           [&page] { page.screen->onTapGroupTest(kRestGroup); });
        if (!runLoopUntil([] { return restCore().firstCallMs >= 0; }, 600000))
            std::abort();
        worst = std::max(worst, restCore().firstCallMs - kTapAfterMs);
        // Only the wait before the first call is measured: the rest of the queue is dropped.
        group->groupTestQueue.clear();
        if (!runLoopUntil([] { return !ServerManager::hasTestOutboundServer(); }, 300000))
            std::abort();
        runLoopFor(1500);
    }
    state.counters["first_call_ms"] = worst;
}
BENCHMARK(BM_GroupTestFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PageAtRest(benchmark::State& state)
{
    restPage();
    // The first history answer is taken over in full; what follows is the page at rest.
    runLoopFor(4000);
    double cpuMs = 0;
    for (auto _ : state) {
        const double before = processCpuMs();
        runLoopFor(10000);
        cpuMs += processCpuMs() - before;
    }
    state.counters["cpu_percent"] = cpuMs / double(state.iterations()) / 10000.0 * 100.0;
}
BENCHMARK(BM_PageAtRest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QApplication> app(argc, argv);
    QTemporaryDir dir;
    PathUtils::setProfileDirForTest(dir.path());
    LatencyControllerHook::Calls calls;
    calls.started = &restStarted;
    calls.getDelay = &restDelay;
    calls.getGroupDelayHistory = &restHistory;
    LatencyControllerHook::install(std::move(calls));
    Biz::attachHome({.startOrRestart = &restCoreRuns,
                     .startForLatencyTests = &restCoreRuns,
                     .connect = [](const QString&, bool) {},
                     .disconnect = [](const QString&, bool) {},
                     .reconnect = [](const QString&, bool) {},
                     .launchLink = [](const QString&) {}});
    SettingManager::getConfig().latency_check_concurrency = 20;
    fillRestStore();
    const int exitCode = app.run();
    Biz::detachHome();
    return exitCode;
}
