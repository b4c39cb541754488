// A latency test of 1,000 servers against the stand-in core's controller, each delay call answered a
// fixed 20 ms late. With 20 tests in flight the run should take about (1000 / 20) x 20 ms = 1 s plus a
// small overhead; the counter "ideal_ms" gives that figure beside the measured time. Built with
// -DZELVIN_BUILD_BENCH=ON; run ./build/bench/latency_test_bench.
//
// BM_GroupLatencyTest is the program's test of the whole profile (scheduler, controller call, stored
// results); BM_ControllerAlone drives the same stand-in with a minimal client (20 kept connections, the
// next call written the moment an answer is whole), the floor the stand-in and the machine allow.
// "call_median_ms" is the median call as the caller saw it, "floor_ms" the run that many rounds of it
// allow, "cpu_ms" the process's processor time per run (all its threads), "first_call_ms" the wait
// between the request and the first call.
//
// Paired, alternating runs on 4 CPUs (taskset -c 0-3) at load 3.5-5.3 (others building), three times
// three runs of each:
//   before (the stand-in answering on Qt's timers, counted from when it came round to a call; every
//   call's time-out left queued for six seconds; a request written on its socket's next write notice;
//   the look-up by tag comparing every tag of its length whole):
//     1088-1105 ms, median call 21.4-21.8 ms, CPU 116-205 ms (rising run by run with the queued timers)
//     the controller alone beside them: 1074-1100 ms, median call 21.3-21.6 ms, CPU 47-81 ms
//   after (the stand-in answers 20 ms after a call arrived, on a kernel timer; a time-out ends with its
//   exchange; a request, the minimal client's too, goes out the moment it is made; the look-up turns
//   other tags away by their last character):
//     1046-1070 ms, median call 20.6-21.1 ms, CPU 128-159 ms
//     the controller alone beside them: 1045-1054 ms, median call 20.7-21.0 ms, CPU 37-48 ms
// At load 5.7-7.3, before the look-up's change: before 1097-1159 ms, after 1062-1104 ms; alone
// 1077-1118 ms and 1044-1091 ms. The stand-in's part alone (the program and client as before, old and
// new stand-in alternating at load 7.7-8.7): the program 1100-1107 ms to 1098 ms, the minimal client
// 1084-1085 ms to 1055-1070 ms. Earlier, at load 11-14: 1163-1189 ms with a network thread per client,
// 1101-1109 ms with kept connections on the application's thread, alone 1078-1099 ms.
// Instructions (callgrind, per run of 1,000 calls): before ~156 M, after ~132 M, the minimal client
// 7 M; slowed down, callgrind sees far fewer of the queued timers than a run at full speed.
// The stand-in now writes an answer 20.1-20.2 ms (median) after the call came in, where Qt's timers
// alone made it 0.5-0.7 ms late with twenty calls in flight. What is left over 20 ms a call is mostly
// the two wake-ups of a call on a loaded machine (the program and the minimal client alike); the
// program's own ~0.13 ms of work per answer on one thread adds 5-20 ms a run. Of its ~132 k
// instructions a call, the raw map's five setters take ~16 k, the address's parse ~15 k, the answer's
// head ~10 k, the look-up by tag ~8 k (~23 k before).
// A measurement that ends at once (a refused server) now has its next pass posted to the loop's next
// turn instead of nested in the pass that started it; replies that come later still start the next
// pass at once. Paired runs at load 2.8-3.1, three of each, alternating: before 1056-1070 ms (CPU
// 106-141 ms), after 1059-1063 ms (CPU 107-124 ms). Posting every pass instead cost 1053-1059 ms
// against 1045-1049 ms.
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "foundation/http_utils.h"
#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "stores/latency_controller_hook.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"
#include "support/core_service_launcher.h"
#include "support/wait.h"

namespace {

constexpr int kServers = 1000;
constexpr int kConcurrency = 20;
constexpr int kCallDelayMs = 20;
constexpr int kTimeoutSeconds = 5;
const QByteArray kTestUrl = "http://probe.example/generate_204";

int& controlPort()
{
    static int port = 0;
    return port;
}

QCoro::Task<bool> alwaysStarted()
{
    co_return true;
}

// How long each delay call took, from its request to its answer, in milliseconds.
std::vector<double>& callTimes()
{
    static std::vector<double> times;
    return times;
}

// When the run's first call went out, on the run's clock.
QElapsedTimer& runClock()
{
    static QElapsedTimer clock;
    return clock;
}
double& firstCallMs()
{
    static double ms = -1;
    return ms;
}

// The controller's delay call as the program makes it (the controller's local road), without the
// secret (the stand-in is started without one).
QCoro::Task<ReturnResult<QString>> delayCall(QString tag, int timeoutSeconds, QString url)
{
    if (firstCallMs() < 0)
        firstCallMs() = double(runClock().nsecsElapsed()) / 1e6;
    QElapsedTimer clock;
    clock.start();
    const auto reply = co_await HttpUtils::localGetRequest(
        QStringLiteral("http://127.0.0.1:%1/proxies/%2/delay?timeout=%3&url=%4")
            .arg(controlPort())
            .arg(QString::fromUtf8(QUrl::toPercentEncoding(tag)))
            .arg(timeoutSeconds)
            .arg(QString::fromUtf8(QUrl::toPercentEncoding(url))),
        {}, std::chrono::seconds(timeoutSeconds + 1));
    callTimes().push_back(double(clock.nsecsElapsed()) / 1e6);
    if (reply.error)
        co_return reply;
    const auto json = JsonUtils::parse(reply.data.value_or(QString()));
    if (!json || JsonUtils::integer(*json, "delay") == 0)
        co_return ReturnResult<QString>::failure(QStringLiteral("no delay"));
    co_return ReturnResult<QString>::success(QString::number(JsonUtils::integer(*json, "delay")));
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The median call, and the run that as many rounds of it allow: the stand-in's delay and the machine's
// wake-ups, the caller's own work included. The rest of a run is the spread of the calls about it.
void reportCalls(benchmark::State& state, double cpuMs)
{
    std::vector<double>& times = callTimes();
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
    state.counters["ideal_ms"] = double(kServers) / kConcurrency * kCallDelayMs;
    state.counters["call_median_ms"] = times[times.size() / 2];
    state.counters["floor_ms"] = double(kServers) / kConcurrency * times[times.size() / 2];
    state.counters["cpu_ms"] = cpuMs / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kServers);
}

QByteArray coreConfig()
{
    Json outbounds = Json::array({Json{{"type", "direct"}, {"tag", "direct_out"}}});
    for (int i = 0; i < kServers; ++i)
        outbounds.push_back(Json{{"type", "socks"},
                                 {"tag", "server-" + std::to_string(i)},
                                 {"server", "127.0.0.1"},
                                 {"server_port", 1000 + i}});
    return JsonUtils::dump(Json{{"outbounds", outbounds}});
}

void fillStore()
{
    auto profile = std::make_shared<ServerConfigGroupItem>();
    profile->groupid = QStringLiteral("bench");
    profile->remark = QStringLiteral("Bench");
    for (int i = 0; i < kServers; ++i) {
        auto server = std::make_shared<ProxyConfig>();
        const Json raw = {{"type", "socks"},
                          {"tag", "server-" + std::to_string(i)},
                          {"server", "127.0.0.1"},
                          {"server_port", 1000 + i}};
        if (JsonRecord::guard([&] { server->fromJson(raw); }))
            std::abort();
        server->setGroupid(profile->groupid);
        profile->servers.append(server);
    }
    ServerManager::getConfig().items = {ServerConfig::newCustomGroup(), profile};
}

// The program's latency test of the whole profile: its scheduler, the controller's call and the
// storing of every result.
void BM_GroupLatencyTest(benchmark::State& state)
{
    LatencyControllerHook::Calls calls;
    calls.started = &alwaysStarted;
    calls.getDelay = &delayCall;
    LatencyControllerHook::install(std::move(calls));
    callTimes().clear();
    int batchEnds = 0;
    const int id = ServerManager::onEventTestLatency().add(
        [&](const QString&, const QString&, bool, bool finished) { batchEnds += finished ? 1 : 0; });
    double cpuMs = 0;
    double firstCall = 0;
    for (auto _ : state) {
        const int before = batchEnds;
        const double cpuBefore = processCpuMs();
        firstCallMs() = -1;
        runClock().start();
        if (QCoro::waitFor(ServerManager::testOutboundLatencyForGroup(QStringLiteral("bench"))))
            std::abort();
        if (!test::waitUntil([&] { return batchEnds > before; }, 60000))
            std::abort();
        cpuMs += processCpuMs() - cpuBefore;
        firstCall = std::max(firstCall, firstCallMs());
    }
    ServerManager::removeListener(id);
    for (const ProxyConfigPtr& server : ServerManager::getByGroupId(QStringLiteral("bench"))->servers)
        if (server->latency() != QString::number(kCallDelayMs))
            std::abort();
    // The longest wait before a run's first call.
    state.counters["first_call_ms"] = firstCall;
    reportCalls(state, cpuMs);
}
BENCHMARK(BM_GroupLatencyTest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The controller alone, as a minimal client drives it: the same 1,000 delay calls, 20 at a time over
// connections made beforehand, each next call written the moment an answer is whole. Nothing of the
// program runs; what this takes is the floor the stand-in and the machine allow.
void BM_ControllerAlone(benchmark::State& state)
{
    struct Slot {
        QTcpSocket socket;
        QByteArray received;
        QElapsedTimer clock;
    };
    std::vector<QByteArray> requests;
    for (int i = 0; i < kServers; ++i)
        requests.push_back("GET /proxies/server-" + QByteArray::number(i) +
                           "/delay?timeout=" + QByteArray::number(kTimeoutSeconds) +
                           "&url=" + QUrl::toPercentEncoding(QString::fromLatin1(kTestUrl)) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < kConcurrency; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        slot->socket.connectToHost(QHostAddress::LocalHost, quint16(controlPort()));
        if (!slot->socket.waitForConnected(5000))
            std::abort();
        slots.push_back(std::move(slot));
    }
    callTimes().clear();
    int sent = 0;
    int answered = 0;
    QEventLoop loop;
    const auto send = [&](Slot& slot) {
        slot.received.clear();
        slot.clock.start();
        slot.socket.write(requests[std::size_t(sent++)]);
        slot.socket.flush();
    };
    for (const auto& slot : slots) {
        Slot* s = slot.get();
        QObject::connect(&s->socket, &QTcpSocket::readyRead, &s->socket, [&, s] {
            s->received += s->socket.readAll();
            const qsizetype headEnd = s->received.indexOf("\r\n\r\n");
            const qsizetype at = s->received.indexOf("Content-Length: ");
            if (headEnd < 0 || at < 0)
                return;
            const qsizetype length =
                s->received.mid(at + 16, s->received.indexOf('\r', at) - at - 16).toLongLong();
            if (s->received.size() < headEnd + 4 + length)
                return;
            if (!s->received.endsWith("{\"delay\":" + QByteArray::number(kCallDelayMs) + "}"))
                std::abort();
            callTimes().push_back(double(s->clock.nsecsElapsed()) / 1e6);
            if (sent < kServers)
                send(*s);
            if (++answered == kServers)
                loop.quit();
        });
    }
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        sent = 0;
        answered = 0;
        for (const auto& slot : slots)
            send(*slot);
        loop.exec();
        cpuMs += processCpuMs() - cpuBefore;
    }
    reportCalls(state, cpuMs);
}
BENCHMARK(BM_ControllerAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QCoreApplication> app(argc, argv);
    QTemporaryDir dir;
    PathUtils::setProfileDirForTest(dir.path());
    // The stand-in reports the call's delay as the measured one, so every server's latency reads 20.
    qputenv("ZELVIN_STANDIN_CALL_DELAY_MS", QByteArray::number(kCallDelayMs));
    qputenv("ZELVIN_STANDIN_DELAY_MS", QByteArray::number(kCallDelayMs));
    controlPort() = test::freeLoopbackPort();
    const test::StandInFiles files =
        test::writeStandInFiles(dir.path(), controlPort(), QString(), coreConfig());
    test::CoreServiceLauncher core;
    if (!core.start(test::coreServiceStandInPath(), files))
        return 1;

    SettingConfig& settings = SettingManager::getConfig();
    settings.latency_check_concurrency = kConcurrency;
    settings.url_test = QString::fromLatin1(kTestUrl);
    settings.url_test_timeout = kTimeoutSeconds;
    fillStore();
    const int exitCode = app.run();
    core.stop();
    return exitCode;
}
