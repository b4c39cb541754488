// The built program's start, watched from outside as a user starts it (offscreen, in a sandbox of its
// own): the time from its start to the first frame of the home window, or of the first-run page for a
// new user, and its resident size once it has settled there, with 30, 50,000 and 100,000 stored servers.
// "rest_rss_mb" is read 5 s after the frame, as scripts/measure-rest.sh does by default: by then the
// first checks of notices and updates have run and the program has let go of the pages only the start
// used; "shown_rss_mb" at the frame. Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/startup_bench.
// scripts/measure-rest.sh gives the same figures under a virtual display too.
//
// Figures (Release build, scripts/measure-rest.sh --display both, 30 servers, medians of 5 to 7 runs
// per round, several rounds; the machine was shared with other builds):
//                      home window                  rest RSS (anon + file)     PSS at rest
//   before, offscreen  0.078-0.086 s quiet          50.6 MB (8.5 + 42.1)       20-30 MB
//   before, xvfb       0.081-0.092 s quiet          53.1 MB (8.0 + 44.0)       22-32 MB
//   after,  offscreen  0.065-0.074 s quiet          14.5 MB (8.5 + 6.0)        10-12 MB
//   after,  xvfb       0.078-0.099 s quiet          15.0 MB (8.0 + 6.0)        11-12 MB
// Under load from parallel builds the home window takes 0.08-0.24 s before and after alike: a first
// start in a new profile (which every run of the script is) writes its settings, device identity and
// URL-scheme entries with some twenty disk syncs before the first frame. After 30 s at rest the figures
// stay at 14.6 MB offscreen and 16.0 MB under xvfb; with 50,000 servers the rest size is 62.6 MB
// (98.4 MB before), the store itself being most of the anonymous part. The file part is what the trim
// of idle pages (app/memory_trim.h) gives back: those pages stay in the system's file cache and come
// back on use (shown and used again, the program is near 40 MB until the window goes away again).
//
// With 100,000 servers (each with a latency and an outlet address and region, as a tested list has)
// the rest size was 106.1-107.2 MB and is 89.8-90.9 MB (three runs of three starts each, pinned to 4
// CPUs, the earlier commit's program run by this benchmark through ZELVIN_TEST_BIN_DIR in the same
// session): the store's reading made every server's type, latency, outlet address and region a text
// of its own, a tenth of the program's memory; equal ones are now one shared text per reading job.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/bench_main.h"
#include "support/program_sandbox.h"

namespace {

// (Appended rather than added to a literal: GCC 12 warns wrongly on "text" + std::string at -O3.)
std::string numbered(const char* prefix, int i, const char* suffix = "")
{
    std::string text(prefix);
    text.append(std::to_string(i)).append(suffix);
    return text;
}

// One profile of `count` vless servers, as the program writes its store.
QByteArray storeText(int count)
{
    nlohmann::ordered_json servers = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        servers.push_back({{"type", "vless"},
                           {"tag", numbered("node ", i)},
                           {"server", numbered("n", i, ".example")},
                           {"server_port", 443},
                           {"uuid", "11111111-2222-3333-4444-555555555555"},
                           {"flow", "xtls-rprx-vision"},
                           {"tls",
                            {{"enabled", true},
                             {"server_name", "www.example.com"},
                             {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}}},
                           {"groupid", "big"},
                           {"latency", std::to_string(40 + i % 300)},
                           {"outlet_ip", numbered("198.51.100.", i % 250)},
                           {"outlet_region", "NL"}});
    }
    const nlohmann::ordered_json store = {
        {"items",
         {{{"groupid", "custom"},
           {"type", "singbox"},
           {"remark", "custom"},
           {"servers", nlohmann::json::array()}},
          {{"groupid", "big"}, {"type", "singbox"}, {"remark", "big"}, {"servers", servers}}}}};
    return QByteArray::fromStdString(store.dump(2));
}

double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// Starts the program in a fresh sandbox and answers the seconds to the first frame of `page`, or a
// negative value when it never came.
struct Start {
    double seconds = -1;
    double shownMb = 0;
    double restMb = 0;
};

Start startOnce(const QByteArray& store, bool firstRun)
{
    test::ProgramSandbox sandbox;
    if (const QString error = sandbox.create(); !error.isEmpty()) {
        fprintf(stderr, "sandbox: %s\n", qPrintable(error));
        return {};
    }
    sandbox.writeProfileFile(QStringLiteral("zelvin_setting.json"),
                             R"({"disable_app_improve_data": true, "auto_connect_after_launch": false})");
    if (!firstRun)
        sandbox.writeProfileFile(QStringLiteral("zelvin_storage.json"),
                                 R"({"userAgreementAgreedKey": "true"})");
    if (!store.isEmpty())
        sandbox.writeProfileFile(QStringLiteral("zelvin_subscribe.json"), store);
    QProcessEnvironment environment = sandbox.environment();
    // Qt's own painting messages tell when the page first draws; the program needs no hook for it.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
    const QByteArray page = firstRun ? " of UserAgreementScreen(" : " of HomeScreen(";

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(sandbox.exe(), {});
    Start result;
    QByteArray pending;
    while (result.seconds < 0 && clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        if (!process.waitForReadyRead(100))
            continue;
        pending += process.readAllStandardError();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("Drawing ") && line.contains(page)) {
                result.seconds = double(clock.nsecsElapsed()) / 1e9;
                break;
            }
        }
    }
    if (result.seconds >= 0) {
        result.shownMb = residentMb(process.processId());
        // At rest: the finished start's work and the first checks have run, and the pages only the
        // start used have gone. Its messages are read away so the program never waits on a full pipe.
        QElapsedTimer rest;
        rest.start();
        while (rest.elapsed() < 5000) {
            process.waitForReadyRead(100);
            process.readAllStandardError();
        }
        result.restMb = residentMb(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return result;
}

void startBench(benchmark::State& state, bool firstRun)
{
    const QByteArray store = storeText(int(state.range(0)));
    double shown = 0, rest = 0;
    for (auto _ : state) {
        const Start start = startOnce(store, firstRun);
        if (start.seconds < 0) {
            state.SkipWithError("the window did not show");
            return;
        }
        state.SetIterationTime(start.seconds);
        shown += start.shownMb;
        rest += start.restMb;
    }
    state.counters["shown_rss_mb"] = benchmark::Counter(shown, benchmark::Counter::kAvgIterations);
    state.counters["rest_rss_mb"] = benchmark::Counter(rest, benchmark::Counter::kAvgIterations);
}

void BM_StartToHomeWindow(benchmark::State& state)
{
    startBench(state, false);
}
BENCHMARK(BM_StartToHomeWindow)
    ->Arg(30)
    ->Arg(50000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_StartToFirstRunPage(benchmark::State& state)
{
    startBench(state, true);
}
BENCHMARK(BM_StartToFirstRunPage)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

ZELVIN_BENCH_MAIN(QCoreApplication)
