// A latency test of 1,000 servers against the stand-in core's controller, each delay call answered a
// fixed 20 ms late. With 20 tests in flight the run should take about (1000 / 20) x 20 ms = 1 s plus a
// small overhead; the counter "ideal_ms" gives that figure beside the measured time. Built with
// -DZELVIN_BUILD_BENCH=ON; run ./build/bench/latency_test_bench.
//
// Side by side on 4 CPUs of a machine at load 17 (paired runs): a client and a connection per call
// 1234-1254 ms (CPU 233-251 ms), kept controller clients 1193-1209 ms (CPU 150-163 ms).
// One after the other at load 18 to 20: with the first pass 50 ms after the request 1265 ms, starting at
// once 1203-1225 ms. The counter "call_median_ms" is the median call as the program saw it (22.9 ms
// there: the stand-in's 20 ms, its wake-up and the program's own work), "floor_ms" the run that
// many rounds of it allow (1146 ms there); the rest is the spread of the calls about their median.
// Again at load 18: 1225 ms, median call 23.2 ms, floor 1161 ms, CPU 223 ms (0.22 ms a call). The
// scheduler starts the next test as each one ends (no passes); what is over the stand-in's 20 ms is
// the wake-ups of a loaded machine (the stand-in's timer, the client's network thread and the
// application's thread: each call crosses between threads four times) and the spread of 20 calls.
#include <benchmark/benchmark.h>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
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

int& controlPort()
{
    static int port = 0;
    return port;
}

QCoro::Task<bool> alwaysStarted()
{
    co_return true;
}

// The controller's delay call as the program makes it (the controller's local road), without the
// secret (the stand-in is started without one).
// How long each delay call took, from its request to its answer, in milliseconds.
std::vector<double>& callTimes()
{
    static std::vector<double> times;
    return times;
}

QCoro::Task<ReturnResult<QString>> delayCall(QString tag, int timeoutSeconds, QString url)
{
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

// The same call over kept sockets on the application's thread, for comparison: what a client without a
// network thread of its own would reach against the same stand-in.
QCoro::Task<ReturnResult<QString>> delayCallOnThisThread(QString tag, int timeoutSeconds, QString url)
{
    static std::vector<std::unique_ptr<QTcpSocket>> idle;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QTcpSocket> socket;
    if (!idle.empty()) {
        socket = std::move(idle.back());
        idle.pop_back();
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, quint16(controlPort()));
        co_await qCoro(socket.get()).waitForConnected(timeoutSeconds * 1000);
    }
    const QByteArray request = "GET /proxies/" + QUrl::toPercentEncoding(tag) +
                               "/delay?timeout=" + QByteArray::number(timeoutSeconds) +
                               "&url=" + QUrl::toPercentEncoding(url) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    socket->write(request);
    QByteArray answer;
    qsizetype bodyAt = -1;
    qsizetype length = -1;
    while (bodyAt < 0 || answer.size() < bodyAt + length) {
        if (!co_await qCoro(socket.get()).waitForReadyRead(timeoutSeconds * 1000))
            co_return ReturnResult<QString>::failure(QStringLiteral("no answer"));
        answer += socket->readAll();
        if (bodyAt < 0 && (bodyAt = answer.indexOf("\r\n\r\n")) >= 0) {
            bodyAt += 4;
            const qsizetype at = answer.toLower().indexOf("content-length:");
            length =
                at < 0 ? 0 : answer.mid(at + 15, answer.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
    }
    callTimes().push_back(double(clock.nsecsElapsed()) / 1e6);
    const auto json = JsonUtils::parse(QString::fromUtf8(answer.mid(bodyAt, length)));
    idle.push_back(std::move(socket));
    if (!json || JsonUtils::integer(*json, "delay") == 0)
        co_return ReturnResult<QString>::failure(QStringLiteral("no delay"));
    co_return ReturnResult<QString>::success(QString::number(JsonUtils::integer(*json, "delay")));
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

void installDelayCall(QCoro::Task<ReturnResult<QString>> (*call)(QString, int, QString))
{
    LatencyControllerHook::Calls calls;
    calls.started = &alwaysStarted;
    calls.getDelay = call;
    LatencyControllerHook::install(std::move(calls));
    callTimes().clear();
}

void BM_GroupLatencyTest(benchmark::State& state)
{
    installDelayCall(state.range(0) ? &delayCallOnThisThread : &delayCall);
    int batchEnds = 0;
    const int id = ServerManager::onEventTestLatency().add(
        [&](const QString&, const QString&, bool, bool finished) { batchEnds += finished ? 1 : 0; });
    for (auto _ : state) {
        const int before = batchEnds;
        if (QCoro::waitFor(ServerManager::testOutboundLatencyForGroup(QStringLiteral("bench"))))
            std::abort();
        if (!test::waitUntil([&] { return batchEnds > before; }, 60000))
            std::abort();
    }
    ServerManager::removeListener(id);
    for (const ProxyConfigPtr& server : ServerManager::getByGroupId(QStringLiteral("bench"))->servers)
        if (server->latency() != QString::number(kCallDelayMs))
            std::abort();
    state.counters["ideal_ms"] = double(kServers) / kConcurrency * kCallDelayMs;
    // What the stand-in's answers allow on this machine: as many rounds, each as long as the median
    // call took (the stand-in's delay and the machine's wake-ups, the program's own work included).
    std::vector<double>& times = callTimes();
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
    state.counters["call_median_ms"] = times[times.size() / 2];
    state.counters["floor_ms"] = double(kServers) / kConcurrency * times[times.size() / 2];
    state.SetItemsProcessed(state.iterations() * kServers);
}
// Argument 0: the program's own call (kept controller clients); 1: sockets on this thread.
BENCHMARK(BM_GroupLatencyTest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    settings.url_test = QStringLiteral("http://probe.example/generate_204");
    fillStore();
    const int exitCode = app.run();
    core.stop();
    return exitCode;
}
