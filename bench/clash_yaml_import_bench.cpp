// Importing a large Clash YAML profile: the marker check, the emoji codes, the YAML parse, 20,000 proxies
// of several protocols made into servers with unique tags, and the groups and rules. Built with
// -DZELVIN_BUILD_BENCH=ON; run ./build/bench/clash_yaml_import_bench. The emoji codes, the reading of
// the long lists in pieces and the proxies are done on all of the pool's threads (the CPU column of the
// whole imports counts the calling thread only); the emoji codes and the loads below are the single-thread
// figures of the parts the import builds on.
//
// Side by side on this machine (8 cores shared with other work, Release builds, paired runs, load
// average 7 to 9), wall time:
//   ImportClashProfile       before 625-675 ms   now 149-180 ms
//   ClashImportOnThisThread  before 524-566 ms   now 135-146 ms
//   ClashEmojiCodes 109-112 ms, ClashYamlLoad 144-154 ms, ClashYamlParse 1.18-1.24 s: unchanged
//
// With the proxies read and converted a few pieces at a time and the emoji codes written straight to
// UTF-8 (RelWithDebInfo, pinned to 4 CPUs, load average 15 to 26 on 8 cores, so wall times say little;
// paired runs):
//   ImportClashProfile       process_cpu_ms before 944-1,174   now 699-1,035 (three paired runs)
//   ClashEmojiCodesUtf8      24.5 ms wall, 13.6 ms on the calling thread (the import's emoji codes
//                            took the ClashEmojiCodes figure of CPU before)
//   instructions of one run of ImportClashProfile, every thread (callgrind): before 4.65 G, now 4.17 G;
//   the emoji codes 675 M -> 132 M, the store-size count (526-631 M), the server records (994 M) and
//   the YAML parse (1.26 G) as before.
//
// With each server's stored text printed straight from its typed outbound instead of a map read back
// into a record (RelWithDebInfo, callgrind, every thread, one run of ImportClashProfile):
//   instructions, whole process   before 3.80 G   now 3.14 G (-17 %)
//   the server records (makeServer)  994 M -> 398 M; the YAML parse (1.27 G, now 40 % of all), the
//   model's reading of each proxy (486-513 M) and the size rule's measure (245 M -> 216 M) remain.
//   Pinned to 4 CPUs, medians of 3 repetitions, three paired runs each: at load average 9 to 14 on 8,
//   process_cpu_ms before 795-986, now 636-805, wall 474-886 ms either way; at load 7 to 9, with the
//   link query cut in place as well, process_cpu_ms before 781-901, now 728-768, wall before
//   331-633 ms, now 319-529 ms. The load swings the wall time more than the change; the
//   goal of 0.15 s is not in reach while the YAML parse alone is 1.27 G instructions.
//
// With the common shapes of YAML (block maps and lists, one-line flow collections, plain and simple
// quoted scalars, comments, CRLF) read straight into the tree and every other text left to libyaml,
// scalars kept as views of the tree's own copy of the text, a bit per key on each map so a look-up of
// an absent key rarely walks the keys, the name codes found by a plain scan instead of a regular
// expression, a repeated emoji stretch coded once, each round of servers appended while the next
// converts, and the rule lines cut on every thread (RelWithDebInfo, callgrind, every thread, one run of
// ImportClashProfile; "before" is a build of the commit under this change):
//   instructions, whole process   before 3.11 G   now 1.79 G (-42 %)
//   the YAML parse 1.27 G -> 196 M; the model's reading of the proxies 486 M -> 340 M (the names'
//   codes 111 M -> 40 M); the emoji codes 136 M -> 45 M; the cut of the text 62 M -> 37 M.
//   Left, beside the 61 M of making this profile: the server records (makeServer 364 M), the
//   conversion into core outbounds (convertForImport 260 M) and the size rule's measure (216 M), 840 M
//   together, half of the import; then the model's reading (340 M) and the parse.
//   Pinned to 4 CPUs, paired runs, medians of 3 repetitions, three pairs, load average 13 to 15 on 8
//   cores:
//   ImportClashProfile        wall before 438-611 ms, now 282-503 ms; process_cpu_ms 498-798 -> 367-472
//   ClashImportOnThisThread   before 497-597 ms, now 300-396 ms
//   ClashYamlLoad             before 286-308 ms, now 22-32 ms (ClashYamlLoadByLibrary 220-271 ms)
//   Pinned to one CPU (nice -15, load average 23): ImportClashProfile before 758-770 ms, now 275-424 ms.
//   At these loads the CPUs are shared with other work and the wall time on 4 CPUs stays near the CPU
//   time of all threads (at load 23, 4 CPUs 522 ms against 370 ms on one), so the goal of 0.15 s is
//   not shown here; about 1.7 G instructions over 4 CPUs, of which some 80 M run on one thread (the cut
//   of the text, the last round's servers, the routing), is near it on a quiet machine.
//
// With each server's outbound printed by keys set without checks or look-ups, its texts copied sixteen
// characters at a time, its lists and header maps printed without JSON maps, and its stored size
// counted as it prints (callgrind, one run of ImportClashProfile alone each, the tree before these
// changes and after them):
//   instructions, whole process   before 1.35 G   now 1.19 G (-12 %)
//   the server records (makeServer) 343 M -> 205 M: the printing 242 M -> 128 M, the server made of
//   it with its size count (ofMadeText) 98 M -> 74 M; the conversion 66 M -> 56 M.
//   Pinned to 4 CPUs, three paired runs, medians of 3 repetitions, load average 5.7 to 6 on 8: wall
//   before 182-191 ms, now 142-170 ms; process_cpu_ms before 365-372, now 269-332.
//   The same two trees on a quiet machine (load average 2 to 3 on the eight), two paired runs of three:
//   wall before 87-92 ms, now 79-85 ms; process_cpu_ms before 204-210, now 181-190.
//
// With the proxies read, converted and appended in one pipeline instead of rounds (each piece's
// servers appended, in order, by whichever thread finished the last piece they wait for, while later
// pieces convert; before, every round of 2 x threads pieces waited for its slowest piece and its
// servers were appended after it, on one thread), the pool's threads that were busy when a spread
// began joining it as they come free, the line table of the text made on every thread, the rule
// lines sorted for the groups beside the proxies, the tags of the appended servers kept for the
// routing instead of gathered again, and the map keys' filter bits made at compile time
// (RelWithDebInfo, pinned with taskset, paired runs, medians of 7 (5 on one CPU), load average 1 to 2
// on 8 cores; "before" is a build of ad60840):
//   ImportClashProfile, 4 CPUs  wall before 113-120 ms, now 60-80 ms; process_cpu_ms 266-299 -> 204-277
//   ClashImportOnThisThread     before 102-110 ms, now 65-71 ms
//   ImportClashProfile, 1 CPU   before 193-195 ms, now 164-172 ms
//   share_link_import_bench ImportShareLinkList (the other user of PoolSpread), 4 CPUs:
//                               before 628-678 ms, now 575-615 ms
//   instructions, whole process, one run (callgrind): before 1.35 G, now 1.24 G. Of what is left on
//   the calling thread, the bench loop's own destruction of the 20,000 servers it got (some 14 ms) is
//   in the stores' records, not in the import.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <yaml-cpp/yaml.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <string>

#include "foundation/emoji_utils.h"
#include "import/clash_yaml_import_steps.h"
#include "support/bench_main.h"

namespace {

QString clashBenchProfile(int count)
{
    std::string yaml = "global-client-fingerprint: chrome\nproxies:\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // Every fifth entry shares its name with the one before, so the tag generator works too.
        const std::string name =
            "\"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 node " + std::to_string(i - (i % 5 == 4 ? 1 : 0)) + "\"";
        switch (i % 4) {
            case 0:
                yaml += "  - {name: " + name + ", type: ss, server: 10.0." + std::to_string(i / 256 % 256) +
                        "." + std::to_string(i % 256) + ", port: 8388, cipher: aes-256-gcm, password: pw" +
                        n + "}\n";
                break;
            case 1:
                yaml += "  - {name: " + name + ", type: vmess, server: n" + n +
                        ".example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, alterId: 0, "
                        "cipher: auto, "
                        "tls: true, network: ws, ws-opts: {path: /ws, headers: {Host: cdn.example}}}\n";
                break;
            case 2:
                yaml += "  - {name: " + name + ", type: trojan, server: n" + n +
                        ".example, port: 443, password: pw, sni: n.example, udp: true}\n";
                break;
            default:
                yaml += "  - name: " + name + "\n    type: vless\n    server: n" + n +
                        ".example\n    port: 443\n    uuid: 0a6bbc37-5fd0-4a4b-9e41-c5a3b2a1f0de\n"
                        "    flow: xtls-rprx-vision\n    tls: true\n    servername: www.example.com\n"
                        "    reality-opts: {public-key: SVFkK0Q2dE9JQmVwUkNKWkJ3b2tlR2h6cVZ3V1pxbUI, "
                        "short-id: 01ab}\n";
        }
    }
    yaml +=
        "proxy-groups:\n  - {name: Proxy, type: select, proxies: [auto, \"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 "
        "node 0\"]}\n"
        "  - {name: auto, type: url-test, proxies: [\"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 node 0\"]}\nrules:\n";
    for (int i = 0; i < count; ++i)
        yaml += "  - DOMAIN-SUFFIX,d" + std::to_string(i) + ".example,Proxy\n";
    yaml += "  - MATCH,Proxy\n";
    return QString::fromStdString(yaml);
}

// The CPU time of every thread of the process so far, in milliseconds: on a loaded machine the wall
// time of work spread over threads says little, and the CPU column counts the calling thread only.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The whole import as the import entry runs it: a content this size is parsed on a worker, and the
// answer comes back through the event loop. "process_cpu_ms" is the CPU time of all threads per import.
void ImportClashProfile(benchmark::State& state)
{
    const QString content = clashBenchProfile(int(state.range(0)));
    const double cpuBefore = processCpuMs();
    for (auto _ : state) {
        ServerConfigGroupItem profile;
        ServerDiversionGroupItem diversion;
        TransExceptionAndUnsupport problems;
        const ReturnResult<bool> answer =
            QCoro::waitFor(ClashYamlUtils::tryConvert(content, profile, &diversion, problems, false));
        benchmark::DoNotOptimize(answer);
        if (answer.error || profile.servers.size() != state.range(0) || diversion.groups.size() != 1)
            state.SkipWithError("import incomplete");
    }
    state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * content.toUtf8().size());
}
BENCHMARK(ImportClashProfile)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same import on the calling thread, split into its parts: the emoji codes, the parse into nodes, and
// the whole synchronous import (parse, proxies, groups and rules).
void ClashEmojiCodes(benchmark::State& state)
{
    const QString content = clashBenchProfile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EmojiUtils::unemojify(content));
}
BENCHMARK(ClashEmojiCodes)->Arg(20000)->Unit(benchmark::kMillisecond);

// The emoji codes as the import makes them: straight to UTF-8, only the characters beyond ASCII scanned
// for clusters, the pieces of a large content on the pool's threads.
void ClashEmojiCodesUtf8(benchmark::State& state)
{
    const QString content = clashBenchProfile(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ClashYamlImportSteps::unemojifiedUtf8(content));
}
BENCHMARK(ClashEmojiCodesUtf8)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void ClashYamlLoad(benchmark::State& state)
{
    const std::string text = EmojiUtils::unemojify(clashBenchProfile(int(state.range(0)))).toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(YamlNode::parse(text));
}
BENCHMARK(ClashYamlLoad)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same text read by libyaml's events into the same tree, as every text the quick reader leaves is.
void ClashYamlLoadByLibrary(benchmark::State& state)
{
    const std::string text = EmojiUtils::unemojify(clashBenchProfile(int(state.range(0)))).toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(YamlNode::parseByLibrary(text));
}
BENCHMARK(ClashYamlLoadByLibrary)->Arg(20000)->Unit(benchmark::kMillisecond);

// yaml-cpp's own loader on the same text, for comparison.
void ClashYamlParse(benchmark::State& state)
{
    const std::string text = EmojiUtils::unemojify(clashBenchProfile(int(state.range(0)))).toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(YAML::Load(text));
}
BENCHMARK(ClashYamlParse)->Arg(20000)->Unit(benchmark::kMillisecond);

// The import's two halves called on this thread, not sent to a worker (their spreads still use the
// pool), with the routing kept; false unless every server and the one group came out.
bool clashImportHere(const QString& content, qsizetype servers)
{
    ServerConfigGroupItem profile;
    ServerDiversionGroupItem diversion;
    TransExceptionAndUnsupport problems;
    const ClashYamlDocument document = ClashYamlImportSteps::read(content, profile, problems, true);
    const ReturnResult<bool> answer = ClashYamlImportSteps::finish(document, profile, &diversion, false);
    return !document.answer && !answer.error && profile.servers.size() == servers &&
           diversion.groups.size() == 1;
}

// The rules sorted beside the proxies, as the import entry does when it keeps the routing.
void ClashImportOnThisThread(benchmark::State& state)
{
    const QString content = clashBenchProfile(int(state.range(0)));
    for (auto _ : state) {
        if (!clashImportHere(content, state.range(0)))
            state.SkipWithError("import incomplete");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ClashImportOnThisThread)->Arg(20000)->Unit(benchmark::kMillisecond);

// A directive ahead of the document has the text read in one go, so the rules are sorted only once the
// servers are in: the road of a profile whose proxies are not read in pieces.
void ClashImportReadWhole(benchmark::State& state)
{
    const QString content = QStringLiteral("%YAML 1.1\n---\n") + clashBenchProfile(int(state.range(0)));
    for (auto _ : state) {
        if (!clashImportHere(content, state.range(0)))
            state.SkipWithError("import incomplete");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ClashImportReadWhole)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ZELVIN_BENCH_MAIN(QCoreApplication)
