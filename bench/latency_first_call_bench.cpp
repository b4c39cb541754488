// From the tap on a group's latency test to its first delay call, with the core stopped and 100,000
// shadowsocks servers in the profile: the connect road's quiet start for the tests with the real core
// service, then the group queued as the server selection queues it. Counters: "first_call_ms", the
// slowest of the iterations' waits, and "median_first_call_ms". After the first call the core is
// stopped and the batch ends with it. BM_WholeGroupTestCoreStopped times the whole test. Built with
// -DZELVIN_BUILD_BENCH=ON; run in a network namespace of its own, pinned to four CPUs:
//   unshare -n sh -c 'ip link set lo up; taskset -c 0-3 ./build/bench/latency_first_call_bench'
// The same file builds against an earlier tree (the road and calls it drives are the same there), so
// "before" is this program built there, run alternately with this one in the same session.
//
// Alternating runs, three iterations each, pinned to four CPUs (taskset -c 0-3) on the shared machine at
// load 5-12; "before" is 879eb95 (the quiet core built and started with every server), "after" this tree
// (started with the first 200, the rest added to the running core while those are tested):
//                 median first call          slowest of three
//   before        5,866 / 6,615 / 6,060 ms   6,395 / 6,709 / 6,100 ms
//   after           183 /   206 /   167 ms     202 /   244 /   235 ms
// Again at load 1.4-2.8: before 4,210 / 4,187 ms (slowest 4,795 / 4,584 ms), after 108 / 200 ms
// (slowest 154 / 279 ms).
// Of the after figure, at load 8: the build of the first servers' configuration 13-50 ms, the core
// service's launch to readiness 60-110 ms (its floor: the library's own start of that configuration),
// the group queued 5 ms, the first pass at once. The profile's tag index (100,000 servers, 50-130 ms
// on this machine) is built while the core starts, so the first result's look-up does not wait for it.
// The whole group test of the program's side (BM_GroupTestMemory/1 in reconnect_memory_bench, which
// starts no core) stays at 2,103 ms (1,690 ms of CPU) against 2.1 s before.
//
// BM_WholeGroupTestCoreStopped: the same road from the tap to the end of the batch, all 100,000 calls
// refused by the core. 879eb95 took 58.9 s (its results still looked their servers up by scanning the
// profile), so "before" here is this tree built with the staged start switched off (the quiet core
// started whole), run alternately with it at load 7-12, one iteration each:
//   started whole   29.4 / 30.3 / 33.8 / 17.9 s
//   staged          40.6 / 33.3 / 22.7 / 21.4 s (19.5 s alone at load 4)
// and at load 2.4-2.8, one after the other: started whole 16.1 s, staged 16.6 s.
// The spread is the shared machine's; neither is steadily ahead. The staged core's servers are added
// while the first are tested, so the batch no longer waits about six seconds before its first call,
// but the core then creates its servers beside the calls it answers.
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "core/connect_road.h"
#include "core/core_hooks.h"
#include "core/vpn_service.h"
#include "core/vpn_service/vpn_service_native_calls.h"
#include "foundation/path_utils.h"
#include "platform/vpn_service_platform_native.h"
#include "stores/latency_controller_hook.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"
#include "support/core_service_launcher.h"
#include "support/free_ports.h"
#include "support/http_stub_server.h"
#include "support/recording_road_view.h"
#include "support/wait.h"

namespace {

constexpr int kFirstCallServers = 100'000;

QElapsedTimer& tapClock()
{
    static QElapsedTimer clock;
    return clock;
}

double& firstCallMs()
{
    static double ms = -1;
    return ms;
}

// The core's own delay call, timed as it leaves.
QCoro::Task<ReturnResult<QString>> timedDelay(LatencyControllerHook::Calls real, QString tag, int timeout,
                                              QString url)
{
    if (firstCallMs() < 0)
        firstCallMs() = double(tapClock().nsecsElapsed()) / 1e6;
    co_return co_await real.getDelay(std::move(tag), timeout, std::move(url));
}

// The home page's road as the bench drives it: the automatic selection, the core's states heard.
struct RoadForBench {
    RoadForBench()
    {
        listener = VPNService::onEventStateChanged().add(
            [this](VpnServiceState value, const VpnServiceStateMap&) { roadState.serviceState = value; });
        road.useAsCurrent(ServerManager::getUrltest());
    }
    ~RoadForBench() { VPNService::onEventStateChanged().remove(listener); }
    RoadForBench(const RoadForBench&) = delete;
    RoadForBench& operator=(const RoadForBench&) = delete;

    ConnectRoadState roadState;
    test::RecordingRoadView view;
    ConnectRoad road{roadState, view};
    int listener = 0;
};

void BM_GroupTestFirstCallCoreStopped(benchmark::State& state)
{
    std::vector<double> waits;
    for (auto _ : state) {
        {
            RoadForBench bench;
            ConnectRoad& road = bench.road;
            firstCallMs() = -1;
            tapClock().start();
            // As the server selection's lightning: the core for the tests, then the group.
            const auto refused =
                QCoro::waitFor(road.requestStart(QStringLiteral("bench"), CoreNeed::latencyTests));
            if (refused) {
                state.SkipWithError(refused->message.toStdString().c_str());
                break;
            }
            if (QCoro::waitFor(ServerManager::testOutboundLatencyForGroup(QStringLiteral("p1"))))
                std::abort();
            if (!test::waitUntil([] { return firstCallMs() >= 0; }, 120000))
                std::abort();
            waits.push_back(firstCallMs());
            state.PauseTiming();
            QCoro::waitFor(VPNService::stop());
            if (!test::waitUntil(
                    [] {
                        return !ServerManager::isTestLatency(QStringLiteral("p1")) &&
                               VPNService::getCoreState() == VpnServiceState::disconnected;
                    },
                    120000))
                std::abort();
            state.ResumeTiming();
        }
    }
    if (waits.empty())
        return;
    std::sort(waits.begin(), waits.end());
    state.counters["first_call_ms"] = waits.back();
    state.counters["median_first_call_ms"] = waits[waits.size() / 2];
}
BENCHMARK(BM_GroupTestFirstCallCoreStopped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole group test on the same road: from the tap to the end of the batch, every server refused.
void BM_WholeGroupTestCoreStopped(benchmark::State& state)
{
    int batchEnds = 0;
    const int ended = ServerManager::onEventTestLatency().add(
        [&](const QString&, const QString&, bool, bool finished) { batchEnds += finished ? 1 : 0; });
    for (auto _ : state) {
        {
            RoadForBench bench;
            ConnectRoad& road = bench.road;
            const int before = batchEnds;
            const auto refused =
                QCoro::waitFor(road.requestStart(QStringLiteral("bench"), CoreNeed::latencyTests));
            if (refused || QCoro::waitFor(ServerManager::testOutboundLatencyForGroup(QStringLiteral("p1"))))
                std::abort();
            if (!test::waitUntil([&] { return batchEnds > before; }, 600000))
                std::abort();
            state.PauseTiming();
            // The quiet core ends by itself once no test is left.
            if (!test::waitUntil([] { return VPNService::getCoreState() == VpnServiceState::disconnected; },
                                 120000))
                std::abort();
            state.ResumeTiming();
        }
    }
    ServerManager::removeListener(ended);
}
BENCHMARK(BM_WholeGroupTestCoreStopped)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QCoreApplication> app(argc, argv);
    QTemporaryDir dir;
    PathUtils::setProfileDirForTest(dir.path());
    PathUtils::setExeDirForTest(dir.path());
    VpnServiceNativeCalls::setNativeChannel(
        std::make_shared<VpnServiceNativeLinux>(dir.path() + "/autostart"));
    VPNService::setLanAddressesForTest(QStringList{});
    if (test::installCoreService(dir.path()) != PathUtils::serviceExePath() ||
        !QDir().mkpath(PathUtils::uiAssetsDir()))
        return 1;
    test::HttpStubServer web([](const test::StubRequest&) {
        test::StubResponse response;
        response.status = 204;
        response.reason = "No Content";
        return response;
    });
    if (!web.listen())
        return 1;
    test::useFreePorts(SettingManager::getConfig());
    SettingManager::getConfig().novice = false;
    SettingManager::getConfig().url_test = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(web.port());

    // Every server points at a port nobody listens on: a call is refused at once, and what is
    // measured is the program's and the core's way to it.
    const int closed = test::freeLoopbackPort();
    QByteArray servers;
    servers.reserve(kFirstCallServers * 130);
    for (int i = 0; i < kFirstCallServers; ++i) {
        if (i > 0)
            servers += ',';
        servers += R"({"type":"shadowsocks","tag":"server-)" + QByteArray::number(i) +
                   R"(","server":"127.0.0.1","server_port":)" + QByteArray::number(closed) +
                   R"(,"method":"aes-128-gcm","password":"secret"})";
    }
    QFile profile(dir.path() + QStringLiteral("/zelvin_subscribe.json"));
    if (!profile.open(QIODevice::WriteOnly) ||
        profile.write(R"({"items":[{"groupid":"p1","type":"singbox","remark":"one","servers":[)" + servers +
                      "]}]}") < 0)
        return 1;
    profile.close();
    servers = QByteArray();
    CoreHooks::install();
    QCoro::waitFor(ServerManager::init());
    QCoro::waitFor(VPNService::init());
    LatencyControllerHook::Calls calls = LatencyControllerHook::calls();
    const LatencyControllerHook::Calls real = calls;
    calls.getDelay = [real](QString tag, int timeout, QString url) {
        return timedDelay(real, std::move(tag), timeout, std::move(url));
    };
    LatencyControllerHook::install(std::move(calls));
    const int exitCode = app.run();
    QCoro::waitFor(VPNService::stop());
    return exitCode;
}
