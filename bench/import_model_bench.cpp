// Reading a big Clash subscription into the intermediate model, tagging its servers, and decoding a
// base64 subscription body. Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/import_model_bench.
#include <benchmark/benchmark.h>
#include "foundation/yaml_tree.h"

#include <string>

#include "import/base64_text_utils.h"
#include "import/clash_yaml_oubbound_options.h"
#include "import/tag_gen.h"

namespace {

// Times three steps of importing a subscription with Google Benchmark, each on input made in
// memory before its timed loop or fixed in the code. The strings below are printf formats that
// profile() fills in turn and joins into one YAML text, which ReadProxyEntries parses once and
// then converts entry by entry. The tag and base64 benchmarks stand alone and share nothing with
// it.
const char* const kProxies[] = {
    "{name: 'HK %d', type: vmess, server: hk.example, port: 443, uuid: 11111111-2222-3333-4444-555555555555, "
    "alterId: 0, cipher: auto, tls: true, servername: hk.example, network: ws, "
    "ws-opts: {path: '/ray?ed=2048', headers: {Host: hk.example}}, client-fingerprint: chrome}",
    "{name: 'JP %d', type: vless, server: jp.example, port: 443, uuid: 11111111-2222-3333-4444-555555555555, "
    "flow: xtls-rprx-vision, tls: true, servername: www.apple.com, client-fingerprint: chrome, "
    "reality-opts: {public-key: jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0, short-id: 0123abcd}}",
    "{name: 'US %d', type: ss, server: us.example, port: 8388, cipher: 2022-blake3-aes-128-gcm, "
    "password: 8JOcAeolsB4dhAbmOqjHBm==, udp: true, smux: {enabled: true, protocol: h2mux}}",
    "{name: 'SG %d', type: hysteria2, server: sg.example, port: 443, password: p, up: '50 Mbps', "
    "down: '200 Mbps', obfs: salamander, obfs-password: o, sni: sg.example, skip-cert-verify: false}",
    "{name: 'DE %d', type: trojan, server: de.example, port: 443, password: p, sni: de.example, "
    "alpn: [h2, http/1.1], network: grpc, grpc-opts: {grpc-service-name: svc}}",
};

// Entry i takes format i % 5 and puts i in its name, so names stay distinct: i = 7 gives 'US 7'.
std::string profile(int count)
{
    std::string yaml = "proxies:\n";
    char line[1024];
    for (int i = 0; i < count; ++i) {
        // Each format must hold exactly one %d and no other percent sign; snprintf would cut an
        // entry longer than 1023 characters, leaving broken YAML.
        std::snprintf(line, sizeof line, kProxies[i % 5], i);
        yaml += "  - ";
        yaml += line;
        yaml += '\n';
    }
    return yaml;
}

void ReadProxyEntries(benchmark::State& state)
{
    // Parsed outside the loop, so the time covers walking the items and fromYaml, not the YAML
    // parser.
    const YamlNode doc = YamlNode::parse(profile(int(state.range(0))));
    const YamlNode proxies = doc.find("proxies");
    for (auto _ : state) {
        for (const YamlNode& item : proxies.items()) {
            ClashYamlOubboundOptions entry;
            entry.fromYaml(item);
            benchmark::DoNotOptimize(entry);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ReadProxyEntries)->Arg(10000)->Unit(benchmark::kMillisecond);

// A provider whose servers all carry one name.
void TagOneNameManyTimes(benchmark::State& state)
{
    for (auto _ : state) {
        // A new generator per iteration, so no pass starts with names left from the one before.
        TagGen gen;
        for (int i = 0; i < state.range(0); ++i)
            benchmark::DoNotOptimize(gen.gen(QStringLiteral("HK")));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TagOneNameManyTimes)->Arg(10000)->Unit(benchmark::kMillisecond);

void DecodeBase64Body(benchmark::State& state)
{
    QByteArray links;
    // Whole lines are appended, so the text may run past the requested size by less than one line.
    while (links.size() < state.range(0))
        links += "vless://11111111-2222-3333-4444-555555555555@a.example:443?security=tls&type=ws#name\n";
    const QString body = QString::fromLatin1(links.toBase64());
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64TextUtils::decode(body));
    // Counts encoded characters, about 4/3 of the link text: 8 MiB of links is reported as roughly
    // 11.2 million bytes per iteration.
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(DecodeBase64Body)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
