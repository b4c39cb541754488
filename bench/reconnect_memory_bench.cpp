// The program's own memory over five connects of a profile of 100,000 shadowsocks servers: each builds
// "service_core.json" for the automatic selection (the configuration is built on the pool's threads, each
// with a heap of its own, and dropped once written). Built with -DZELVIN_BUILD_BENCH=ON; run
// ./build/bench/reconnect_memory_bench. Counters: the anonymous memory (RssAnon) after the first and the
// fifth build, and their difference ("growth_mib", target within 10 MiB). Arg 0 leaves the freed pages
// to the C library, as the program did; Arg 1 gives them back after each build, as the program now does
// when the core reports connected or disconnected.
//
// Pinned to 4 CPUs, load average about 8 on the fifteen, each argument in a process of its own:
//   Arg 0 (as before)   first 241.5 MiB, fifth 274.2 MiB: +32.8 MiB over four more connects
//   Arg 1 (now)         first  94.6 MiB, fifth 100.4 MiB: +5.8 MiB; a second run 93.1 -> 92.6 MiB
// The memory a build leaves was never held by anything: it is the pages the C library kept in the
// heaps of the pool's threads, a different one's peak on each connect.
//
// BM_GroupTestMemory: a group test of the same profile with the core stopped, which builds the test's
// own core configuration for every server, stores 100,000 results and saves the store; the counters
// are the anonymous memory before and after. Arg 0 keeps the freed pages, as the program did (the
// test's core is quiet, so no connect or disconnect gave them back); Arg 1 gives them back when the
// batch ends, as the program now does. Pinned to 4 CPUs at load 11, each argument in a process of its
// own, one after the other:
//   Arg 0 (as before)   before 79.1 MiB, after 214.6 MiB: +135.5 MiB
//   Arg 1 (now)         before 79.1 MiB, after 112.6 MiB: +33.5 MiB (the results and their raw maps)
// Each result used to look its server up by tag through the whole profile: a run took about 45 s. With
// the profile's tag index, at load 8: 2,111 ms (1,585 ms of CPU), Arg 1 after 102.5 MiB (+23.4 MiB).
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/memory_trim.h"
#include "core/vpn_service.h"
#include "core/vpn_service_options.h"
#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "stores/latency_controller_hook.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"

namespace {

constexpr int kReconnectServers = 100'000;

QString& reconnectTarget()
{
    static QString path;
    return path;
}

double anonymousMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

void fillReconnectStore()
{
    auto profile = std::make_shared<ServerConfigGroupItem>();
    profile->groupid = QStringLiteral("bench");
    profile->remark = QStringLiteral("Bench");
    for (int i = 0; i < kReconnectServers; ++i) {
        const Json raw = {{"type", "shadowsocks"},
                          {"tag", "server-" + std::to_string(i)},
                          {"server", "n" + std::to_string(i) + ".example"},
                          {"server_port", 1000 + i % 60000},
                          {"method", "aes-128-gcm"},
                          {"password", "secret"},
                          {"latency", std::to_string((i * 7919) % 900 + 20)}};
        auto server = std::make_shared<ProxyConfig>();
        if (JsonRecord::guard([&] { server->fromJson(raw); }))
            std::abort();
        server->setGroupid(profile->groupid);
        profile->servers.append(server);
    }
    ServerManager::getConfig().items = {ServerConfig::newCustomGroup(), profile};
}

void BM_FiveConnects(benchmark::State& state)
{
    const bool release = state.range(0) != 0;
    double first = 0;
    double fifth = 0;
    for (auto _ : state) {
        for (int connect = 1; connect <= 5; ++connect) {
            VPNServiceSetServerOptions options;
            const auto error = QCoro::waitFor(
                VPNService::setServer(ServerManager::getUrltest(), options, reconnectTarget()));
            if (error || options.outboundTags.size() < kReconnectServers)
                std::abort();
            if (release)
                MemoryTrim::releaseFreedPages();
            (connect == 1 ? first : fifth) = anonymousMiB();
        }
    }
    state.counters["first_mib"] = first;
    state.counters["fifth_mib"] = fifth;
    state.counters["growth_mib"] = fifth - first;
}
BENCHMARK(BM_FiveConnects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

QCoro::Task<bool> coreRuns()
{
    co_return true;
}

// Every server answers on the loop's next turn: what is measured is the program's side of the test.
QCoro::Task<ReturnResult<QString>> instantDelay(QString, int, QString)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return ReturnResult<QString>::success(QStringLiteral("20"));
}

// A group test of the whole profile with the core stopped: the test's own core is built for every
// server, as a connect's, then each server gets its result and the store is saved. The core's start
// itself is left out (its memory is the core's). Arg 0 keeps the freed pages, as the program did; Arg 1
// gives them back when the batch ends, as it now does.
void BM_GroupTestMemory(benchmark::State& state)
{
    const bool release = state.range(0) != 0;
    LatencyControllerHook::Calls calls;
    calls.started = &coreRuns;
    calls.getDelay = &instantDelay;
    LatencyControllerHook::install(std::move(calls));
    MemoryTrim::releaseFreedPages();
    const double before = anonymousMiB();
    double after = 0;
    bool ended = false;
    const int id = ServerManager::onEventTestLatency().add(
        [&](const QString&, const QString&, bool, bool finished) { ended = ended || finished; });
    for (auto _ : state) {
        VPNServiceSetServerOptions options;
        const auto error =
            QCoro::waitFor(VPNService::setServer(ServerManager::getUrltest(), options, reconnectTarget()));
        if (error || options.outboundTags.size() < kReconnectServers)
            std::abort();
        ended = false;
        if (QCoro::waitFor(ServerManager::testOutboundLatencyForGroup(QStringLiteral("bench"))))
            std::abort();
        while (!ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoro::waitFor(ServerManager::saveServerConfig());
        if (release)
            MemoryTrim::releaseFreedPages();
        after = anonymousMiB();
    }
    ServerManager::removeListener(id);
    LatencyControllerHook::install({});
    state.counters["before_mib"] = before;
    state.counters["after_mib"] = after;
    state.counters["growth_mib"] = after - before;
}
BENCHMARK(BM_GroupTestMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The lookup a latency result took before: a scan of the profile for the tag (its last character turns
// most servers away before a whole comparison), and of the switched-off list for the server's key.
ProxyConfigPtr scannedByTag(const ServerConfigGroupItem& group, const QString& tag)
{
    const qsizetype size = tag.size();
    const QChar last = size > 0 ? tag.back() : QChar();
    for (const auto& server : group.servers) {
        const QString& other = server->tag();
        if (other.size() == size && (size == 0 || other.back() == last) && other == tag)
            return server;
    }
    return nullptr;
}

// BM_StoreLatencyResults: 12,000 latency results, spread over the 100,000-server profile, each looked
// up by its tag, checked against a switched-off list of 1,000 servers and stored, as a group test's
// replies are. Arg 0 looks up as the program did (a scan of the profile and of the list), Arg 1 through
// the profile's tag index and the list's set. One run, pinned to 4 CPUs at load 11:
//   Arg 0 (as before)   5,060 ms
//   Arg 1 (now)         12.2 ms, the index built once included
void BM_StoreLatencyResults(benchmark::State& state)
{
    const bool indexed = state.range(0) != 0;
    const ServerConfigGroupItemPtr group = ServerManager::getByGroupId(QStringLiteral("bench"));
    if (!group || group->servers.size() < kReconnectServers)
        std::abort();
    QStringList tags;
    for (int i = 0; i < 12'000; ++i)
        tags.append(QStringLiteral("server-%1").arg(qint64(i) * kReconnectServers / 12'000));
    ServerUse use;
    for (int i = 0; i < 1'000; ++i)
        use.disable.append(ServerUse::getDisableKey(*group->servers.at(kReconnectServers - 1 - i * 7)));
    qint64 stored = 0;
    for (auto _ : state) {
        stored = 0;
        for (const QString& tag : std::as_const(tags)) {
            const ProxyConfigPtr server = indexed ? group->getByTag(tag) : scannedByTag(*group, tag);
            if (!server)
                std::abort();
            const bool off =
                indexed ? use.isDisabled(*server) : use.disable.contains(ServerUse::getDisableKey(*server));
            if (off)
                continue;
            ServerManager::updateByDelay(QStringLiteral("20"), *server);
            ++stored;
        }
    }
    state.counters["stored"] = double(stored);
}
BENCHMARK(BM_StoreLatencyResults)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QCoreApplication> app(argc, argv);
    fillReconnectStore();
    // The profile folder, the executable's and the written configuration all in one scratch folder.
    const QTemporaryDir scratch;
    const QString base = scratch.path();
    PathUtils::setProfileDirForTest(base);
    PathUtils::setExeDirForTest(base + QStringLiteral("/exe"));
    reconnectTarget() = base + QStringLiteral("/service_core.json");
    return app.run();
}
