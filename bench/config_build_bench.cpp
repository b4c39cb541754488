// Building "service_core.json" for a store of 10,000 servers, as every connect
// and reload does. Built with -DZELVIN_BUILD_BENCH=ON; run
// ./build/bench/config_build_bench. The target is under 80 ms for one whole
// build on 4 CPUs (`taskset -c 0-3`), the file write included.
//
// Side by side on one machine (Release, 8 shared cores under load, medians of
// 3 runs of 3 repetitions, run in turn), wall / CPU per build:
//   before (b9b3d75): automatic selection 204-254 / 177-194 ms,
//                     chosen server 208-242 / 176-198 ms;
//   now:              automatic selection 126-140 / 93-97 ms,
//                     chosen server 118-139 / 91-95 ms.
// The gathering alone went from 83-88 ms to 26 ms; the bench's peak memory
// from 94 to 57 MiB.
//
// With the unchanged entries of each server copied from its text in one
// piece and a value the builders give many servers printed once
// (RelWithDebInfo, pinned to 4 CPUs, load average 15 to 26, paired runs):
//   chosen server CPU per build, median of 8: before 103 ms, now 84 ms;
//   instructions of one chosen-server build (callgrind): before 610 M,
//   now 477 M (-22 %). The file is byte for byte the same.
//
// With the outbounds indented straight into the document's buffer (a table of the
// writer's marks instead of a search per byte) and a key the builders add printed
// as it stands (RelWithDebInfo, callgrind, one chosen-server build):
//   before 477 M, now 379 M (-20.5 %); the indenting 119 M -> 50 M.
//   Pinned to 4 CPUs, three paired runs of 3 repetitions, median wall / CPU per
//   build: at load average 10 to 14 on 8, before 144-206 / 129-140 ms, now
//   134-148 / 116-128 ms; at load 7 to 9, before 151-164 / 140-150 ms, now
//   133-148 / 122-136 ms. Under this load the machine is slower than in the runs
//   above (84 ms then); the goal of 80 ms wants the rest of the build (the
//   reading of each server, the builders' maps, the route) made leaner as well.
//
// With the servers read, finished and printed, their host names checked and the
// groups' patterns matched on every free CPU of the pool (joined in order), the
// file written without a sync to the disk, fractions found by skipping strings
// whole, one buffer per run of servers, the tag set sized up front, and no
// disable key made while no server is switched off (RelWithDebInfo without debug
// information, the two builds run in turn, medians of 3 repetitions, wall /
// calling thread's CPU per build):
//   pinned to 4 CPUs, load average 14 to 16 on 8 (every CPU busy), four pairs:
//     chosen server        before 142-148 / 121-127 ms, now 81-91 / 49-54 ms;
//     automatic selection  before 135-159 / 113-133 ms, now 89-96 / 57-60 ms;
//   at load 9 (one step earlier, 327 M): the chosen server alone 59-76 ms.
//   Pinned to 1 CPU, load 8, two pairs (one step earlier): chosen server before
//     135-141 / 121-123 ms, now 109-114 / 106-108 ms.
//   Instructions of one chosen-server build, all threads (callgrind): before
//   380 M, now 322 M; 279 M of them run on the pool, 43 M stay on the calling
//   thread (the document's own print 15 M, the tag set 5 M, the builders' loops
//   over the maps). The file is byte for byte the same. On these loaded CPUs the
//   build waits for a CPU for 30-40 ms of its wall time (before: 20-25 ms), so
//   the goal of 80 ms is reached only in the quieter runs; what is left is the
//   servers' maps (reading, the domain resolver's copy, freeing: ~110 M), the
//   finishing pass (50 M) and the indenting (50 M).
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "core/config/singbox_config.h"
#include "core/vpn_service.h"
#include "core/vpn_service_options.h"
#include "foundation/json_record.h"
#include "foundation/path_utils.h"
#include "stores/server_manager.h"
#include "stores/setting_manager.h"
#include "support/bench_main.h"

namespace {

constexpr int kServers = 10000;

const char* const kSamples[] = {
    R"({"type":"vless","server":"203.0.113.7","server_port":443,"uuid":"d1c4e7a0-5b1e-4c8f-9a77-3f0e2b6c1d2e",
        "flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.example.com",
        "reality":{"enabled":true,"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"0123abcd"}}})",
    R"({"type":"vmess","server":"vm.example.com","server_port":443,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811",
        "security":"auto","tls":{"enabled":true,"server_name":"vm.example.com","alpn":["h2","http/1.1"]},
        "transport":{"type":"ws","path":"/ray","headers":{"Host":"vm.example.com"}}})",
    R"({"type":"shadowsocks","server":"ss.example.com","server_port":8388,"method":"2022-blake3-aes-128-gcm",
        "password":"8JCsPssfgS8tiRwiMlhARg=="})",
    R"({"type":"hysteria2","server":"hy2.example.com","server_port":443,"password":"hy2-pass",
        "tls":{"enabled":true,"server_name":"hy2.example.com"}})",
};

// One profile of `kServers` servers with latencies, some failed, so the latency
// sort has work to do.
void fillStore()
{
    auto profile = std::make_shared<ServerConfigGroupItem>();
    profile->groupid = QStringLiteral("bench");
    profile->remark = QStringLiteral("Bench");
    for (int i = 0; i < kServers; ++i) {
        Json raw = Json::parse(kSamples[i % std::size(kSamples)]);
        raw["tag"] = "server-" + std::to_string(i);
        raw["server_port"] = 1000 + i;
        raw["latency"] = i % 7 == 0 ? std::string("Connect Timeout") : std::to_string((i * 7919) % 900 + 20);
        auto server = std::make_shared<ProxyConfig>();
        if (JsonRecord::guard([&] { server->fromJson(raw); }))
            std::abort();
        server->setGroupid(profile->groupid);
        profile->servers.append(server);
    }
    ProxyUrltest fast;
    fast.remark = QStringLiteral("Fast");
    fast.regexs = {QStringLiteral("server-1\\d$")};
    auto custom = ServerConfig::newCustomGroup();
    custom->urltests = {fast};
    ServerManager::getConfig().items = {custom, profile};
}

QString& target()
{
    static QString path;
    return path;
}

void runBuild(const ProxyConfigPtr& selection)
{
    VPNServiceSetServerOptions options;
    const auto error = QCoro::waitFor(VPNService::setServer(selection, options, target()));
    if (error || options.outboundTags.size() < kServers)
        std::abort();
}

void BM_BuildAutomaticSelection(benchmark::State& state)
{
    for (auto _ : state)
        runBuild(ServerManager::getUrltest());
    state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_BuildAutomaticSelection)->Unit(benchmark::kMillisecond);

void BM_BuildChosenServer(benchmark::State& state)
{
    const ProxyConfigPtr chosen = ServerManager::getConfig().items[1]->servers[kServers / 2];
    for (auto _ : state)
        runBuild(chosen);
    state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_BuildChosenServer)->Unit(benchmark::kMillisecond);

void BM_GatherOnly(benchmark::State& state)
{
    for (auto _ : state) {
        TagSet tags;
        QList<ProxyConfigPtr> servers;
        Json outbounds = Json::array();
        QList<QByteArray> texts;
        const VPNService::OutboundLists lists{servers, outbounds, &texts};
        VPNService::getOutboundsWithoutUrltest(tags, &lists, nullptr, true);
        benchmark::DoNotOptimize(VPNService::getOutboundsForUrltest(tags, servers));
    }
    state.SetItemsProcessed(state.iterations() * kServers);
}
BENCHMARK(BM_GatherOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    bench::Main<QCoreApplication> app(argc, argv);
    QTemporaryDir dir;
    PathUtils::setProfileDirForTest(dir.path());
    PathUtils::setExeDirForTest(dir.filePath(QStringLiteral("exe")));
    target() = dir.filePath(QStringLiteral("service_core.json"));
    SettingManager::getConfig().dns.proxy_resolve_mode = SettingConfigItemDNSProxyResolveMode::proxy;
    fillStore();
    return app.run();
}
