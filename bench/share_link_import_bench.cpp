// Importing a share-link list of 100,000 links, the size large subscriptions reach: splitting, the
// parser of each scheme, the conversion into core outbounds and the unique tags. Built with
// -DZELVIN_BUILD_BENCH=ON; run ./build/bench/share_link_import_bench. The links are read and made into
// servers on all of the pool's threads and joined in line order; the wall time is the figure to hold
// against the target of 1 s, the process CPU time shows the work summed over the threads.
//
// Side by side on this machine (8 cores shared with other work, Release builds, paired runs, real time
// of the import): before 2.61-2.79 s, the work on one thread (CPU 2.6-2.8 s); now 0.64-0.71 s at a load
// average of 6 and 0.87-1.22 s at 7 to 9, the same CPU time spread over the threads (2.4-2.8 s). With
// every core busy (load 16) the spread gains little: 2.43-2.89 s against 2.73-3.29 s.
//
// Pinned to four CPUs (taskset -c 0-3) at a load average of 21 to 25 on the eight, paired runs of the
// same build type: with each server measured for the size rule on the thread that made it (no longer
// printed whole on the list's own thread) and read back from its typed outbound, 2.5-4.5 s against
// 3.0-6.2 s before, process CPU 3.0-4.0 s against 3.3-5.0 s (the load swings more than the change). The
// list's own thread now does a few per cent of the work; the rest is the conversion through JSON maps
// (`toJson`, the compact encoding) and the parsing of each link, which spread over the pool's threads.
//
// With each server's stored text printed straight from its typed outbound (no JSON map built and
// encoded per link), the link's address parts copied whole where they need no escapes, its query cut
// in place and base64 decoded through a pointer (RelWithDebInfo; instructions are callgrind's, every
// thread, one run):
//   instructions, whole process   before 17.66 G   now 11.12 G
//   of which the import's work    before 15.67 G   now  9.13 G (-42 %)
//     the outbound's map and its compact text (toJson + encode) 5.33 G -> printed 2.24 G,
//     the link's URI 3.02 G -> 1.17 G, base64 538 M -> 130 M
//   pinned to 4 CPUs, three paired runs: at load average 4 to 6 on 8 (a build of this tree beside
//   it), wall before 2.05-3.43 s, now 1.52-2.51 s, process CPU before 5.03-5.25 s, now 3.11-3.58 s;
//   with the query cut in place, at load 6 to 9: wall before 2.18-2.65 s, now 1.94-2.19 s, process
//   CPU before 4.29-5.21 s, now 2.99-3.22 s.
// Still far from 0.5 s / 1.2 s of CPU: what is left is the parsing itself (each scheme's parser and
// the Clash-model step it fills, convertForImport, ~2.5 G together), the printed outbounds (1.9 G),
// the URI (1.2 G) and the size rule's measure of each server (1.0 G).
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <memory>

#include <QCoreApplication>
#include <QStringList>

#include "import/v2ray_txt_utils.h"
#include "stores/server_config.h"
#include "support/bench_main.h"

namespace {

QString shareLinkBenchList(int count)
{
    const QString uuid = QStringLiteral("bf000d23-0752-40b4-affe-68f7707a9661");
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // Every fifth link repeats the name before it, so the tag generator works too.
        const QString name = QStringLiteral("node %1").arg(i - (i % 5 == 4 ? 1 : 0));
        const QString fragment = QStringLiteral("#") + QString(name).replace(u' ', QStringLiteral("%20"));
        switch (i % 6) {
            case 0:
                lines.append(
                    QStringLiteral(
                        "vless://"
                        "%1@n%2.example:443?security=reality&pbk=Fh5DCv2hpDTbWeyrcZLvYgr8XEw1uj2x_-nOkjk8fTo"
                        "&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&fp=chrome&sni=www.example.com&type=tcp")
                        .arg(uuid, n) +
                    fragment);
                break;
            case 1:
                lines.append(
                    QStringLiteral("vless://%1@n%2.example:443?type=ws&security=tls&path=%2Fray%3Fed%3D2048"
                                   "&host=cdn.example&sni=cdn.example")
                        .arg(uuid, n) +
                    fragment);
                break;
            case 2: {
                const QString json =
                    QStringLiteral(
                        R"({"v":"2","ps":"%1","add":"n%2.example","port":443,"id":"%3","aid":0,)"
                        R"("net":"ws","type":"none","host":"cdn.example","path":"/ws","tls":"tls"})")
                        .arg(name, n, uuid);
                lines.append(QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64()));
                break;
            }
            case 3:
                lines.append(
                    QStringLiteral(
                        "trojan://"
                        "secret%1@n%1.example:443?security=tls&sni=t.example&type=grpc&serviceName=svc")
                        .arg(n) +
                    fragment);
                break;
            case 4:
                lines.append(
                    QStringLiteral(
                        "vless://%1@n%2.example:443?type=xhttp&mode=auto&path=/x&security=tls&sni=x.example")
                        .arg(uuid, n) +
                    fragment);
                break;
            default:
                lines.append(
                    QStringLiteral(
                        "trojan://secret@n%1.example:8443?type=ws&path=/t&host=t.example&alpn=h2,http/1.1")
                        .arg(n) +
                    fragment);
                break;
        }
    }
    return lines.join(u'\n');
}

void ImportShareLinkList(benchmark::State& state)
{
    const QString body = shareLinkBenchList(int(state.range(0)));
    for (auto _ : state) {
        auto profile = std::make_unique<ServerConfigGroupItem>();
        auto problems = std::make_unique<TransExceptionAndUnsupport>();
        const ReturnResult<bool> result =
            QCoro::waitFor(V2RayTxtUtils::tryConvert(body, *profile, *problems));
        benchmark::DoNotOptimize(result);
        if (profile->servers.size() != state.range(0))
            state.SkipWithError("servers missing");
        // Only the import counts: freeing the finished profile is not part of it.
        state.PauseTiming();
        profile.reset();
        problems.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ImportShareLinkList)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

ZELVIN_BENCH_MAIN(QCoreApplication)
