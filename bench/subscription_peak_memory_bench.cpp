// The peak memory of importing a 32 MB subscription, a share-link list and a Clash YAML file, the
// largest body a download takes. Built with -DZELVIN_BUILD_BENCH=ON; run
// ./build/bench/subscription_peak_memory_bench. The "peak_MB" counter is the process's peak resident
// size during the import (the body itself included), reset before each import; the target is under
// 300 MB. A body whose servers would pass the store's cap is refused while it is read, so the label
// shows the refusal and the servers made before it.
//
// On this machine (RelWithDebInfo, one run each, peak resident size):
//   full links        before 363 MB, 206,182 servers made whole (the store refused them only after)
//                     then   286-297 MB, refused at 180,224 servers (128 MB)
//                     now    253 MB, the list cut into lines piece by piece as it is read
//   shortest links    before 1,087 MB, 1,118,020 servers made whole
//                     then   394 MB, refused at 294,912 servers (129 MB): every line split out up front
//                     now    293-295 MB, the same refusal; the 64 MB body and the servers made remain
//   Clash file        before 555 MB alone, 645 MB after the link cases in the same run (the whole
//                     YAML tree, the emoji-coded text and its UTF-8 copy held while the proxies
//                     were converted)
//                     now    250 MB alone, 273 MB after the link cases; 196,699 servers, within
//                     the cap: the proxies are read and converted a few pieces at a time, each
//                     piece of the UTF-8 text let go once read
//
// The whole add road (PeakAddRoad*): a process of its own per case adds the profile by its link, as the
// add-profile screen does, from a local HTTP server serving 32 MB (download, detection, import, the
// store's size rule, the save). Pinned to 4 CPUs, the build of the earlier commit beside this one in one
// session, three runs each (peak resident size of the child; about 22 MB before the add begins):
//   links (refused by the size rule)   before 330-358 MB   now 264-297 MB
//   Clash file (196,698 servers kept)  before 543-554 MB   now 314-341 MB
// What went: the store's whole text, printed once to weigh it against the cap and again for the save,
// each beside the pieces it was made of (now counted and written piece by piece, a few pieces at a
// time), and the import's trimmed copy of the downloaded text. What the Clash case then held at its
// peak, the save: the 67 MB text the screen keeps to show, the 196,698 servers (~110 MB), the save's
// snapshot of them (38 MB), and pages the import's worker threads freed but kept.
//
// Then the save stopped being the peak, and the import's end came under 300 MB. The import's tasks
// resumed the add from inside their own ends, so their frames (each holding the downloaded text as a
// parameter) lived on through the measure and the save; the add now lets them go in one turn of the
// loop, keeps the shown text as UTF-8 (33.5 MB, not 67 MB) and hands the worker threads' freed pages
// back before it measures and saves. And the C library no longer raises its limits for handing back
// freed heap space after the first large blocks are freed (the program's main sets them, as the
// child here does): each worker thread's heap kept up to 64 MB of freed pages at the import's end.
// Pinned to 4 CPUs, the earlier commit's build beside this one in one session:
//                         before (two runs; five runs)              now (two runs; five runs)
//   links (refused)       292-294 MB                                269-270 MB
//   Clash file            339-350 MB; 336-349 MB                    285-293 MB; 289-295 MB
// (the child's own figure, "base_MB", is 26.5 MB now, 22.5 MB before: it links the program's frame for
// the heap's setting.) Sampled from outside every 10 ms, the Clash peak is the import's own end: the
// servers and the 67 MB text the import reads, which every step of the detection holds (it may still
// try another format); after it the add falls by some 80 MB and the save stays below that. The same
// heap setting, given by MALLOC_TRIM_THRESHOLD_ to the import benchmarks, changes nothing of their
// speed (100k share links, Clash 20k, the configuration build: within the runs' spread).
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <malloc.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/memory_trim.h"
#include "core/core_hooks.h"
#include "foundation/path_utils.h"
#include "import/clash_yaml_import.h"
#include "import/import_hooks.h"
#include "import/remote_content.h"
#include "import/v2ray_txt_utils.h"
#include "stores/diversion_group_config.h"
#include "stores/import_outcome.h"
#include "stores/server_config.h"
#include "stores/server_manager.h"
#include "stores/store_hooks.h"
#include "support/bench_main.h"
#include "support/http_stub_server.h"
#include "support/wait.h"

namespace {

constexpr qsizetype kBodyBytes = 32 * 1024 * 1024;

// The peak resident size from now on starts at the present one, what an earlier import freed given back.
void resetPeak()
{
    malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A size line of /proc/self/status ("VmHWM:", "VmRSS:") in megabytes.
double statusMegabytes(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

double peakMegabytes()
{
    return statusMegabytes("VmHWM:");
}

// Full links as providers write them; with `shortest`, the shortest links there are, whose servers
// pass the store's cap.
QString linkListBody(bool shortest)
{
    const std::string uuid = "bf000d23-0752-40b4-affe-68f7707a9661";
    std::string body;
    body.reserve(size_t(kBodyBytes) + 512);
    for (int i = 0; qsizetype(body.size()) < kBodyBytes; ++i) {
        const std::string n = std::to_string(i);
        if (shortest) {
            body += "trojan://p@n" + n + ":443#" + n + "\n";
            continue;
        }
        switch (i % 3) {
            case 0:
                body += "vless://" + uuid + "@n" + n +
                        ".example:443?security=reality&pbk=Fh5DCv2hpDTbWeyrcZLvYgr8XEw1uj2x_-nOkjk8fTo"
                        "&sid=6ba85179e30d4fc2&flow=xtls-rprx-vision&fp=chrome&sni=www.example.com&type=tcp#"
                        "node%20" +
                        n + "\n";
                break;
            case 1:
                body += "trojan://secret" + n + "@n" + n +
                        ".example:443?security=tls&sni=t.example&type=grpc&serviceName=svc#node%20" + n +
                        "\n";
                break;
            default:
                body += "vless://" + uuid + "@n" + n +
                        ".example:443?type=ws&security=tls&path=%2Fray%3Fed%3D2048&host=cdn.example"
                        "&sni=cdn.example#node%20" +
                        n + "\n";
        }
    }
    return QString::fromStdString(body);
}

QString clashBody()
{
    std::string body = "proxies:\n";
    body.reserve(size_t(kBodyBytes) + 512);
    for (int i = 0; qsizetype(body.size()) < kBodyBytes; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0) {
            body +=
                "  - {name: \"node " + n + "\", type: vmess, server: n" + n +
                ".example, port: 443, uuid: bf000d23-0752-40b4-affe-68f7707a9661, alterId: 0, "
                "cipher: auto, tls: true, network: ws, ws-opts: {path: /ws, headers: {Host: cdn.example}}}\n";
        } else {
            body += "  - {name: \"node " + n + "\", type: trojan, server: n" + n +
                    ".example, port: 443, password: pw" + n + ", sni: n.example, udp: true}\n";
        }
    }
    return QString::fromStdString(body);
}

void report(benchmark::State& state, const ReturnResult<bool>& answer, const ServerConfigGroupItem& profile)
{
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["servers"] = double(profile.servers.size());
    state.SetLabel((answer.error ? answer.error->message : QStringLiteral("accepted")).toStdString());
}

void PeakImportShareLinkList(benchmark::State& state)
{
    QString body = linkListBody(state.range(0) != 0);
    for (auto _ : state) {
        ServerConfigGroupItem profile;
        TransExceptionAndUnsupport problems;
        resetPeak();
        const ReturnResult<bool> answer = QCoro::waitFor(V2RayTxtUtils::tryConvert(body, profile, problems));
        report(state, answer, profile);
    }
}
BENCHMARK(PeakImportShareLinkList)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void PeakImportClashFile(benchmark::State& state)
{
    QString body = clashBody();
    for (auto _ : state) {
        ServerConfigGroupItem profile;
        ServerDiversionGroupItem diversion;
        TransExceptionAndUnsupport problems;
        resetPeak();
        const ReturnResult<bool> answer =
            QCoro::waitFor(ClashYamlUtils::tryConvert(body, profile, &diversion, problems, false));
        report(state, answer, profile);
    }
}
BENCHMARK(PeakImportClashFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The whole add road, as the add-profile screen takes it ----
//
// A fresh process per case adds the profile by its link: the download from a local HTTP server, the
// format's detection, the importer, the size rule and the store's save, with the screen's options (its
// downloaded text kept for "view content"). It reports its own peak resident size; "base_MB" is what
// the process held before the add began.

constexpr char kAddRoadChild[] = "--add-road-child";

// A body as large as a download takes: whole lines up to the download's limit.
QByteArray downloadableBody(const QString& body)
{
    QByteArray bytes = body.toUtf8();
    bytes.truncate(bytes.lastIndexOf('\n', kBodyBytes - 1) + 1);
    return bytes;
}

// The child: adds the profile at `link` into an empty profile directory and prints its figures.
int addRoadChild(int argc, char** argv, const QString& link)
{
    MemoryTrim::keepHeapTight();
    QCoreApplication app(argc, argv);
    QTemporaryDir profileDir;
    PathUtils::setProfileDirForTest(profileDir.path());
    StoreHooks::install();
    CoreHooks::install();
    ImportHooks::install();
    QCoro::waitFor(ServerManager::loadServerConfig());
    QCoro::waitFor(ServerManager::loadDiversionGroupConfig());
    QCoro::waitFor(ServerManager::loadUse());
    const double base = statusMegabytes("VmRSS:");

    RemoteContent content;
    ImportOutcome outcome;
    ProfileAddOptions options;
    options.remark = QStringLiteral("bench");
    options.source = link;
    options.remoteContent = &content;
    options.outcome = &outcome;
    const std::optional<ReturnResultError> error = QCoro::waitFor(ServerManager::addRemoteConfig(options));
    const double peak = peakMegabytes();

    qint64 stored = 0;
    for (const ServerConfigGroupItemPtr& group : ServerManager::getConfig().items)
        stored += group->servers.size();
    const QString label = error ? error->message.section(u'\n', 0, 0).left(160) : QStringLiteral("accepted");
    std::printf("%.1f %.1f %lld %s\n", peak, base, static_cast<long long>(stored),
                label.toUtf8().constData());
    return 0;
}

void runAddRoad(benchmark::State& state, const QByteArray& body)
{
    test::HttpStubServer origin([&body](const test::StubRequest&) {
        test::StubResponse response;
        response.body = body;
        return response;
    });
    if (!origin.listen())
        std::abort();
    for (auto _ : state) {
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kAddRoadChild), QString::fromLatin1(origin.baseUrl() + "/sub")});
        if (!test::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 600000))
            std::abort();
        const QString line = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        const QStringList parts = line.split(u' ');
        if (child.exitCode() != 0 || parts.size() < 4)
            std::abort();
        state.counters["peak_MB"] = parts[0].toDouble();
        state.counters["base_MB"] = parts[1].toDouble();
        state.counters["servers"] = parts[2].toDouble();
        state.SetLabel(parts.mid(3).join(u' ').toStdString());
    }
    state.counters["body_MB"] = double(body.size()) / (1024.0 * 1024.0);
}

void PeakAddRoadShareLinkList(benchmark::State& state)
{
    const QByteArray body = downloadableBody(linkListBody(false));
    runAddRoad(state, body);
}
BENCHMARK(PeakAddRoadShareLinkList)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PeakAddRoadClashFile(benchmark::State& state)
{
    const QByteArray body = downloadableBody(clashBody());
    runAddRoad(state, body);
}
BENCHMARK(PeakAddRoadClashFile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kAddRoadChild) == 0)
        return addRoadChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    return bench::Main<QCoreApplication>(argc, argv).run();
}
