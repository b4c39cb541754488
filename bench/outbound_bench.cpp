// Reading and writing a profile of 10,000 outbounds, as an import or a configuration build does.
// Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/outbound_bench.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/outbound/singbox_outbound_options.h"

namespace {

// Five outbound shapes that profile() repeats in rotation, so one pass mixes plain, TLS and
// transport fields. Each entry must parse as JSON and carry a string "tag", because profile()
// reads it with get<std::string>(), which throws on anything else. Adding an entry needs no other
// edit, but it shifts the mix and makes timings incomparable with earlier runs.
const char* const kSamples[] = {
    R"({"server":"203.0.113.7","server_port":443,"tag":"vless","type":"vless","attach":"","domain_strategy":"prefer_ipv4",
        "uuid":"d1c4e7a0-5b1e-4c8f-9a77-3f0e2b6c1d2e","flow":"xtls-rprx-vision","packet_encoding":"xudp",
        "tls":{"enabled":true,"server_name":"www.apple.com","utls":{"enabled":true,"fingerprint":"chrome"},
               "reality":{"enabled":true,"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"0123abcd"}},
        "transport":{"type":"grpc","service_name":"grpc-svc"}})",
    R"({"server":"vm.example.com","server_port":443,"tag":"vmess","type":"vmess","attach":"",
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","alter_id":0,
        "tls":{"enabled":true,"server_name":"vm.example.com","alpn":["h2","http/1.1"]},
        "multiplex":{"enabled":true,"protocol":"h2mux","max_connections":4},
        "transport":{"type":"ws","path":"/ray","headers":{"Host":["vm.example.com"]},"max_early_data":2048,
                     "early_data_header_name":"Sec-WebSocket-Protocol"}})",
    R"({"server":"hy2.example.com","server_port":443,"tag":"hy2","type":"hysteria2","attach":"",
        "server_ports":["20000:30000"],"hop_interval":"10s","up_mbps":50,"down_mbps":200,"password":"hy2-pass",
        "obfs":{"password":"salamander-pass","type":"salamander"},"tls":{"enabled":true,"server_name":"hy2.example.com"}})",
    R"({"server":"162.159.192.1","server_port":2408,"tag":"warp","type":"wireguard","attach":"",
        "local_address":["172.16.0.2/32","2606:4700:110:8a36::1/128"],"private_key":"cEAzyBguShAfH3y9nD/qG6gHreuN8WRDyXi8lJmfL9V=",
        "peer_public_key":"bmXOC+F1FxEMF9dyiK2H5/1SUtzH0JuVo51h2wPfgyo=","reserved":[1,2,3],"mtu":1280})",
    R"({"server":"ss.example.com","server_port":8388,"tag":"ss","type":"shadowsocks","attach":"",
        "method":"2022-blake3-aes-128-gcm","password":"8JOcAeolsB4dhAbmOqjHBm==","network":"tcp",
        "udp_over_tcp":{"enabled":true,"version":2}})",
};

// Sets both the list length and the item count reported below, so the per-second rates stay right
// when it changes. With five samples each shape appears 2,000 times.
constexpr int kOutbounds = 10000;

Json profile()
{
    Json list = Json::array();
    for (int i = 0; i < kOutbounds; ++i) {
        // The index wraps around the samples: i = 7 takes entry 2, and its tag "hy2" becomes
        // "hy2-7", which keeps the tags distinct.
        Json o = Json::parse(kSamples[i % std::size(kSamples)]);
        o["tag"] = o["tag"].get<std::string>() + "-" + std::to_string(i);
        list.push_back(std::move(o));
    }
    return list;
}

// Model only: JSON map → record → JSON map for every outbound.
void BM_OutboundsReadWrite(benchmark::State& state)
{
    // Built before the loop, so parsing the samples stays out of the timing.
    const Json outbounds = profile();
    for (auto _ : state) {
        Json written = Json::array();
        for (const Json& raw : outbounds) {
            // A new record for each outbound, so no field of the previous one can carry over; its
            // construction and destruction are part of the measured time.
            SingboxOutboundOptions o;
            o.fromJson(raw);
            written.push_back(o.toJson());
        }
        benchmark::DoNotOptimize(written);
    }
    // An item is one outbound, not one list: a pass of 1 ms means 100 ns per outbound.
    state.SetItemsProcessed(state.iterations() * kOutbounds);
}
BENCHMARK(BM_OutboundsReadWrite)->Unit(benchmark::kMillisecond);

// The whole road of a stored profile: text → model → text.
void BM_OutboundsFromTextToText(benchmark::State& state)
{
    const std::string text = profile().dump(2);
    for (auto _ : state) {
        // Parsed anew in each pass, so building and freeing this tree count here, unlike in the
        // model-only benchmark.
        const Json outbounds = Json::parse(text);
        Json written = Json::array();
        for (const Json& raw : outbounds) {
            SingboxOutboundOptions o;
            o.fromJson(raw);
            written.push_back(o.toJson());
        }
        // Indented by two like the input text, so writing the whitespace is timed too.
        benchmark::DoNotOptimize(written.dump(2));
    }
    state.SetItemsProcessed(state.iterations() * kOutbounds);
}
BENCHMARK(BM_OutboundsFromTextToText)->Unit(benchmark::kMillisecond);

}  // namespace

// The library's plain main creates no Qt application object, so nothing measured here may depend
// on one.
BENCHMARK_MAIN();
