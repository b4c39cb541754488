// Importing a large core configuration as a profile: decoding the text, making 10,000 servers with
// unique tags, and the format detection in front of it. Built with -DZELVIN_BUILD_BENCH=ON; run
// ./build/bench/singbox_json_import_bench.
//
// Side by side on this machine (Release builds, alternating runs, load average 13): before
// ImportCoreConfiguration 110-119 ms and DetectAndImport 150-157 ms; now 112-118 ms and 153-183 ms, the
// same road (this format makes its servers on one thread).
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <string>

#include "import/auto_conf.h"
#include "import/singbox_json.h"
#include "support/bench_main.h"

namespace {

QString singboxBenchConfig(int count)
{
    std::string json = R"({"outbounds":[{"type":"direct","tag":"direct"},)";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            json += ',';
        // Every fifth server shares its tag with the one before, so the tag generator works too.
        json +=
            R"({"type":"vless","tag":"node )" + std::to_string(i - (i % 5 == 4 ? 1 : 0)) +
            R"(","server":"n)" + std::to_string(i) +
            R"(.example","server_port":443,"uuid":"11111111-2222-3333-4444-555555555555","flow":"xtls-rprx-vision",)"
            R"("tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"}},)"
            R"("detour":"direct"})";
    }
    json += R"(],"route":{"rules":[]}})";
    return QString::fromStdString(json);
}

void ImportCoreConfiguration(benchmark::State& state)
{
    const QString config = singboxBenchConfig(int(state.range(0)));
    for (auto _ : state) {
        ServerConfigGroupItem profile;
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        ServerDiversionGroupItem diversion;
        TransExceptionAndUnsupport problems;
        const auto result = SingboxJsonUtils::tryConvert(config, {profile, ruleSets, &diversion, problems});
        benchmark::DoNotOptimize(result);
        if (profile.servers.size() != state.range(0))
            state.SkipWithError("servers missing");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ImportCoreConfiguration)->Arg(10000)->Unit(benchmark::kMillisecond);

// The content step as a pasted configuration takes it: the decoding goes to a worker above the size
// limit, and the answer comes back through the event loop.
void DetectAndImport(benchmark::State& state)
{
    const QString config = singboxBenchConfig(int(state.range(0)));
    for (auto _ : state) {
        ServerConfigGroupItem profile;
        QList<ServerDiversionGroupRuleSetItem> ruleSets;
        TransExceptionAndUnsupport problems;
        benchmark::DoNotOptimize(QCoro::waitFor(
            AutoConfUtils::_tryconvertFromContent(config, {profile, ruleSets, nullptr, problems})));
    }
    state.SetBytesProcessed(state.iterations() * config.size() * 2);
}
BENCHMARK(DetectAndImport)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

ZELVIN_BENCH_MAIN(QCoreApplication)
