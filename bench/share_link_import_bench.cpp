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
// Next, with the separators and marks looked up by their first character (the list's own thread had
// searched the whole text three times for separators it does not use, and every line for "warp"), the
// conversion's lists of allowed values built once instead of per server (0.8 G), the stored size
// counted in one pass, the URI's components checked against tables and lower-cased only when they
// hold capitals, nested records printed into reused buffers, a renamed tag set without a JSON value,
// and the query cut into pieces that point into the link (callgrind, one run each, the tree before
// these changes and after them):
//   instructions, whole process            before 11.13 G   now  7.55 G (-32 %)
//     the lines read on the pool's threads  before  9.14 G   now  6.28 G (-31 %)
//     the list's own thread (framing, cutting, joining in order)  before 1.19 G   now 0.47 G
//     the conversion 1.25 G -> 0.42 G, the size rule 1.04 G -> 0.45 G, the query 0.63 G -> 0.14 G
//       (read as asked), the URI 1.26 G -> 0.69 G
//   pinned to 4 CPUs, five paired runs at load average 8 to 11 on the eight (other builds beside it):
//   wall before 1.27-2.28 s (median 1.78), now 1.08-1.73 s (median 1.19); process CPU before
//   2.97-3.42 s (median 3.33), now 1.84-2.61 s (median 2.39).
// Still short of 0.5 s / 1.2 s of CPU. Of the 6.3 G read on the pool: printing each outbound 1.6 G
// (its keys set one by one into the printed object, ~1.9 M keys), the URI 0.7 G, malloc and free
// ~1.2 G across all of it (some 60 blocks per link: the URI's and the model's texts), the VMess JSON
// 0.48 G (a general JSON reader for 11 keys), the size rule's count 0.45 G (a pass over the printed
// text; counting while printing would spare it) and the conversion 0.42 G.
// Next, with a VMess link's JSON read in place when it is a plain object of texts and whole numbers
// (as nearly every link writes it; any other object still goes through the general reader), and each
// server's stored size counted from the entries the import printed, reading through only the values
// that nest (callgrind, one run each, the tree before these changes and after them):
//   instructions, whole process            before  7.56 G   now  6.88 G (-9 %)
//     the lines read on the pool's threads  before  6.28 G   now  5.59 G (-11 %)
//     a VMess link's reading 0.91 G -> 0.44 G, the size rule's count 0.45 G -> 0.23 G
//   pinned to 4 CPUs, four paired runs of three at load average 3.4 on the eight: wall before
//   766-957 ms (median 850), now 647-859 ms (median 774); process CPU before 2.14-2.59 s (median
//   2.37), now 1.78-2.34 s (median 2.11).
// Still short of 0.5 s / 1.2 s of CPU. Of the 5.6 G on the pool: printing each outbound ~1.6 G (most
// of it setting keys one by one, ~190 instructions a key), malloc and free ~1.2 G, the URI 0.69 G,
// the conversion 0.41 G, the query 0.43 G.
// Next, with the keys of the records' tables measured once when a table is made and kept by pointer
// (a record printed into an empty object sets them without a lookup, a merge still finds and replaces
// its keys in place), texts checked and copied sixteen characters at a time, header maps, lists and
// kept forms printed without a JSON map each, the stored size counted from the shapes the nested
// printers note as they print, a renamed tag's look-up ending at the tag, and each outbound's type a
// shared literal (callgrind, one run each, the tree before these changes and after them):
//   instructions, whole process            before  6.88 G   now  5.68 G (-17 %)
//     printing each outbound 1.60 G -> 0.71 G, the server made of it (ofMadeText, the size count
//     within) 533 M -> 366 M, malloc and free 1.11 G -> 0.85 G, the conversion 410 M -> 377 M,
//     the renamed tags 107 M -> 62 M
//   pinned to 4 CPUs, three paired runs of three at load average 5.6 to 6 on the eight: wall before
//   908-950 ms (medians), now 744-809 ms; process CPU before 1.61-2.15 s, now 1.39-1.57 s.
// Still short of 0.5 s / 1.2 s of CPU. What is left of the printing is spread over the fields (each
// nested record printed into an object of its own and copied into its parent's); the rest of the
// work is the parsing of each link (the URI, the query, their many small texts).
// Next, with each link's own reading made cheaper: the address scanned for its authority's end, last
// "@" and port in one pass, escapes kept without the slow road, a host lower-cased while it is copied
// and the common scheme words and ports shared texts; decoding that writes ASCII straight out; the
// link query comparing keys by length and first and last letter and decoding each value once; base64
// looking its letters, escapes and padding up in one table (callgrind, one run each, RelWithDebInfo,
// the tree before these changes and after them):
//   instructions, whole process                      before  6.88 G   now  6.18 G (-10 %)
//     the link's own reading (address, query, base64 and the VLESS, VMess and Trojan parsers)
//                                                      before  2.52 G   now  1.85 G (-27 %)
//     the address parse 0.69 G -> 0.50 G, the query's values 0.43 G -> 0.29 G, base64 0.13 G ->
//       0.10 G; malloc and free 1.11 G -> 1.03 G
//   pinned to 4 CPUs, four paired runs of three at load average 7.4 to 8.4 on the eight: wall before
//   472-788 ms (median 628), now 458-723 ms (median 562); process CPU before 1.28-2.16 s (median
//   1.69), now 1.18-1.92 s (median 1.47).
// Still short of 0.5 s / 1.2 s of CPU. Of the link's own reading, the address parse is ~5,000
// instructions a link (a VMess link's base64 is its host: scanned, copied and lower-cased whole), the
// query ~4,000 (some twenty keys asked, most absent), and some fifteen texts a link are made.
//
// With each piece of 8,192 lines read on the pool while the import's own thread joins the piece before
// it (the cut of the next lines and the joining of tags and outcomes had left three of the four CPUs
// idle some 0.4 G instructions' worth of each import), and the link reading and printing above
// together (callgrind, one run each, the tree before the three changes and after them):
//   instructions, whole process            before  6.88 G   now  5.00 G (-27 %)
//   pinned to 4 CPUs, three paired runs of three on a quiet machine (load average 0.1 to 0.4 on the
//   eight): wall before 499-625 ms (medians), now 301-380 ms; process CPU before 1.43-1.62 s, now
//   0.95-1.21 s. The pieces read ahead alone (the tree before, with only this change, same runs at
//   load 1.8-2.4): 507-513 ms, 1.36 s of CPU.
// The same two builds on another day, when the host ran them about 2.2 times slower (the earlier
// tree's one-thread Clash import 255-276 ms against 113-120 ms), three paired runs of three: wall
// before 1108-1273 ms, now 800-833 ms; process CPU before 3.18-3.63 s, now 2.52-2.67 s.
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

// Imports `body` once an iteration; it must give `state.range(0)` servers.
void importListRuns(benchmark::State& state, const QString& body)
{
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

void ImportShareLinkList(benchmark::State& state)
{
    importListRuns(state, shareLinkBenchList(int(state.range(0))));
}
BENCHMARK(ImportShareLinkList)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A list of "ulink" lines, each carrying one core outbound as base64 JSON, as the program's own share
// writes them; every fifth repeats the name before it. Each line had gathered the tags of every server
// before it and filtered the whole profile again; now the list's own tags serve its lines and the filter
// runs once at the end. Pinned to 4 CPUs, the two builds in one session at load average 48-58 on the
// fifteen (real time of the import):
//   1,000 lines   before 203-260 ms   now 7.3-7.4 ms
//   5,000 lines   before 5.3 s        now 52-56 ms
//   20,000 lines  before 95.8 s       now 180-208 ms (target 0.5 s)
QString ulinkBenchList(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("node %1").arg(i - (i % 5 == 4 ? 1 : 0));
        const QString outbound =
            QStringLiteral(R"([{"type":"shadowsocks","tag":"%1","server":"n%2.example","server_port":8388,)"
                           R"("method":"aes-128-gcm","password":"secret%2"}])")
                .arg(name)
                .arg(i);
        lines.append(QStringLiteral("ulink://install/?content=") +
                     QString::fromLatin1(outbound.toUtf8().toBase64().toPercentEncoding()) +
                     QStringLiteral("&format=json#") + QString(name).replace(u' ', QStringLiteral("%20")));
    }
    return lines.join(u'\n');
}

void ImportUlinkList(benchmark::State& state)
{
    importListRuns(state, ulinkBenchList(int(state.range(0))));
}
BENCHMARK(ImportUlinkList)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

ZELVIN_BENCH_MAIN(QCoreApplication)
