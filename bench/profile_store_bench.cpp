// The profile store at its largest: loading and saving 50,000 servers (about 29 MB), and importing a
// subscription of that size and saving it. "ui_block_ms" is the longest stretch the event loop could not
// run while the operation went on, which is what the window feels. Built with -DZELVIN_BUILD_BENCH=ON;
// run ./build/bench/profile_store_bench.
//
// Heap per stored server (StoreMemory, 100,000 servers), side by side on one machine: 1025.5 bytes
// before (b9b3d75) and now; the configuration build's faster road keeps the compact record as it was.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <malloc.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <string>

#include "core/vpn_service.h"
#include "foundation/path_utils.h"
#include "import/auto_conf.h"
#include "import/profile_download.h"
#include "stores/profile_converter_hook.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "stores/store_file.h"
#include "support/bench_main.h"

namespace {

std::string vlessServer(int i)
{
    return R"({"type":"vless","tag":"node )" + std::to_string(i) + R"(","server":"n)" + std::to_string(i) +
           R"(.example","server_port":443,"uuid":"11111111-2222-3333-4444-555555555555","flow":"xtls-rprx-vision",)"
           R"("tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"}},)"
           R"("packet_encoding":"xudp","detour":"direct"})";
}

// A stored profile store: the custom group and one profile of `count` servers with their latencies.
QByteArray storeText(int count)
{
    std::string json =
        R"({"items":[{"groupid":"custom","type":"singbox","remark":"custom","servers":[]},)"
        R"({"groupid":"big","type":"singbox","remark":"big","urlOrPath":"https://sub.example/x","servers":[)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            json += ',';
        std::string server = vlessServer(i);
        server.pop_back();
        json += server + R"(,"groupid":"big","latency":")" + std::to_string(40 + i % 300) +
                R"(","outlet_ip":"198.51.100.)" + std::to_string(i % 250) + R"(","outlet_region":"NL"})";
    }
    json += "]}]}";
    // As the program writes it: indented by two spaces.
    return QByteArray::fromStdString(nlohmann::ordered_json::parse(json).dump(2));
}

// The longest time the event loop did not get to run while the task that `start` starts ran.
template <typename Start>
qint64 longestStall(Start start)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    tick.start(1);
    QCoro::waitFor(start());
    longest = std::max(longest, clock.elapsed() - last);
    return longest;
}

class StoreDir {
public:
    StoreDir() { PathUtils::setProfileDirForTest(dir_.path()); }
    ~StoreDir()
    {
        ServerManager::resetForTest();
        PathUtils::resetForTest();
    }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Writes a profile store of `count` servers; answers its path.
    QString writeStore(int count) const
    {
        const QString path = file(QStringLiteral("zelvin_subscribe.json"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(storeText(count));
        return path;
    }

private:
    QTemporaryDir dir_;
};

void LoadProfileStore(benchmark::State& state)
{
    StoreDir dir;
    state.counters["file_mb"] = double(QFile(dir.writeStore(int(state.range(0)))).size()) / 1e6;
    qint64 stall = 0;
    for (auto _ : state) {
        ServerManager::resetForTest();
        stall = std::max(stall, longestStall(&ServerManager::loadServerConfig));
        if (ServerManager::getConfig().items.size() != 2 ||
            ServerManager::getConfig().items[1]->servers.size() != state.range(0))
            state.SkipWithError("servers missing");
    }
    state.counters["ui_block_ms"] = double(stall);
}
BENCHMARK(LoadProfileStore)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void SaveProfileStore(benchmark::State& state)
{
    StoreDir dir;
    dir.writeStore(int(state.range(0)));
    ServerManager::resetForTest();
    QCoro::waitFor(ServerManager::loadServerConfig());
    qint64 stall = 0;
    for (auto _ : state)
        stall = std::max(stall, longestStall(&ServerManager::saveServerConfig));
    state.counters["ui_block_ms"] = double(stall);
}
BENCHMARK(SaveProfileStore)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

QCoro::Task<> importInto(QString remark, QString source, std::optional<ReturnResultError>* error)
{
    *error = co_await ServerManager::addLocalConfig(std::move(remark), std::move(source), {}, false, false);
}

// A local subscription file of 50,000 share-format servers imported as a profile and saved with the
// other two stores.
void ImportAndSaveSubscription(benchmark::State& state)
{
    StoreDir dir;
    std::string json = R"({"outbounds":[{"type":"direct","tag":"direct"},)";
    for (int i = 0; i < state.range(0); ++i) {
        json += i > 0 ? "," : "";
        json += vlessServer(i);
    }
    json += R"(],"route":{"rules":[]}})";
    const QString source = dir.file(QStringLiteral("sub.json"));
    QFile f(source);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(json));
    f.close();
    int round = 0;
    qint64 stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ServerManager::resetForTest();
        QFile::remove(dir.file(QStringLiteral("zelvin_subscribe.json")));
        QCoro::waitFor(ServerManager::init());
        state.ResumeTiming();
        std::optional<ReturnResultError> error;
        stall = std::max(stall, longestStall([&] {
                             return importInto(QStringLiteral("big %1").arg(++round), source, &error);
                         }));
        if (error)
            state.SkipWithError(error->message.toStdString().c_str());
    }
    state.counters["ui_block_ms"] = double(stall);
}
BENCHMARK(ImportAndSaveSubscription)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Clearing the failed latency tests of a profile: one server in ten failed, and every server leaves
// through the same detour.
void RemoveLatencyErrors(benchmark::State& state)
{
    QList<ProxyConfigPtr> servers;
    for (int i = 0; i < state.range(0); ++i) {
        Json map = Json::parse(vlessServer(i));
        map["latency"] = i % 10 ? std::to_string(40 + i % 300) : std::string("Connect Timeout");
        auto server = std::make_shared<ProxyConfig>();
        server->fromJson(map);
        servers.append(std::move(server));
    }
    ServerConfigGroupItem group;
    for (auto _ : state) {
        group.servers = servers;
        if (!group.removeLatencyError() || group.servers.size() != state.range(0) - state.range(0) / 10)
            state.SkipWithError("the failed servers were not removed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RemoveLatencyErrors)->Arg(50000)->Unit(benchmark::kMillisecond);

// The heap a loaded store keeps, per server: the in-use bytes of the allocator after the load against
// those before it (the file text and the parse are gone by then), and the resident size it leaves.
void StoreMemory(benchmark::State& state)
{
    // The allocator's figures cover its main arena only, and the store is built on worker threads: run it
    // as MALLOC_ARENA_MAX=1 ./profile_store_bench --benchmark_filter=StoreMemory.
    if (qgetenv("MALLOC_ARENA_MAX") != "1") {
        state.SkipWithError("needs MALLOC_ARENA_MAX=1");
        for (auto _ : state) {
        }
        return;
    }
    StoreDir dir;
    dir.writeStore(int(state.range(0)));
    for (auto _ : state) {
        ServerManager::resetForTest();
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        QCoro::waitFor(ServerManager::loadServerConfig());
        const size_t after = mallinfo2().uordblks;
        malloc_trim(0);
        state.counters["heap_mb"] = double(after - before) / 1e6;
        state.counters["heap_per_server"] = double(after - before) / double(state.range(0));
        QFile statm(QStringLiteral("/proc/self/statm"));
        statm.open(QIODevice::ReadOnly);
        const QList<QByteArray> pages = statm.readAll().split(' ');
        state.counters["rss_mb"] = pages.size() > 1 ? pages[1].toDouble() * 4096 / 1e6 : 0;
        if (ServerManager::getConfig().getServersCount(true) != state.range(0))
            state.SkipWithError("servers missing");
    }
    ServerManager::resetForTest();
}
BENCHMARK(StoreMemory)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Where the time of a load and a save goes, step by step (milliseconds each).
void LoadSteps(benchmark::State& state)
{
    StoreDir dir;
    const QString path = dir.writeStore(50000);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QByteArray content;
        StoreFile::readBytes(path, content);
        const qint64 read = t.restart();
        std::optional<Json> json = JsonUtils::parse(content);
        const qint64 parse = t.restart();
        ServerConfig config;
        config.fromJson(*json);
        const qint64 build = t.restart();
        json.reset();
        const qint64 free = t.restart();
        // What the load does instead of the three steps above, on the worker threads.
        ServerConfig quick;
        if (!quick.readStoreText(content))
            state.SkipWithError("the quick reading declined the store");
        state.counters["quick_read"] = t.restart();
        state.counters["read"] = read;
        state.counters["parse"] = parse;
        state.counters["build"] = build;
        state.counters["free"] = free;
        const ServerConfig::StoreForm snapshot = config.storeForm();
        state.counters["snapshot"] = t.restart();
        const QByteArray text = ServerConfig::storeText(snapshot);
        state.counters["text"] = t.restart();
    }
}
BENCHMARK(LoadSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QCoreApplication> app(argc, argv);
    ProfileConverterHook::install(
        {&AutoConfUtils::tryConvert, &ProxyConfUtils::getTraffic, &VPNService::getPortsBySetting});
    return app.run();
}
