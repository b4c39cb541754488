// What the in-app web page costs the program, and what it gives back: the program's module is loaded as
// the program loads it, a page is opened on an address that does not answer (as for a user offline) and
// closed again, ten times; after each close the program waits for the engine to settle and for its
// own trim after the last page (app/webview_loader.cpp), then reads its own PSS and RSS and those of the
// engine's helper processes (every process below it). Built with -DZELVIN_BUILD_BENCH=ON; run
// ./build/bench/webview_memory_bench (offscreen unless QT_QPA_PLATFORM names a platform).
//
// The bench runs a real event loop, as the program does: objects a closed page hands to deleteLater()
// go only inside one. (An earlier version spun processEvents() from outside any loop, so every closed
// page's screen, with the view's drawing surface, stayed: that was its "3.6 MB more per cycle".)
//
// Figures, one sequence of runs on one machine (RelWithDebInfo, offscreen, as root without the engine's
// sandbox; the machine shared with other builds, load average about 10). PSS moves with whatever other
// process on the machine maps the same libraries; RSS and the anonymous pages do not.
//                        the earlier bench and        this bench, the         this bench and
//                        loader (processEvents        earlier loader          loader (no zygote
//                        loop, zygotes kept)          (zygotes kept)          without the sandbox)
//   program PSS / RSS, MB
//   before the first page   13.0 / 35.8                30.0 / 36.0              24.3 / 35.5
//   first page open         53.4 / 124.3               82.7 / 125.1             87.2 / 124.6
//   after close 1           21.6 / 25.2                19.0 / 22.0              20.3 / 22.1
//   after close 10          55.8 / 58.6                19.8 / 22.6              22.6 / 24.3
//   helpers after a close: count, PSS / RSS, MB
//   open                    3, 82.1 / 190.7            3, 99.5 / 191.0          1, 82.0 / 117.1
//   after close 1 .. 10     2, 47-53 / 102.2           2, 53.5 / 102.1          0
// The program's heap in use after close 10 is 5.9 MB (2.5 MB before the first page), 0.05 MB more per
// cycle; its anonymous pages 19.1 MB (5.5 before). With the engine's sandbox (any user but root) the
// page processes come from the engine's two zygotes, which it starts with its first page and keeps
// until the program ends (about 100 MB RSS, 45-55 MB PSS): the engine offers no way to end them or to
// be started again in one process.
#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/webview_loader.h"
#include "support/bench_main.h"
#include "ui/lasy_rendering_state.h"
#include "ui/navigator.h"
#include "ui/webview_helper.h"

namespace {

class BenchRootScreen : public LasyRenderingState {
protected:
    void setupUi() override {}
    void render() override {}
};

struct Memory {
    double pssMb = 0;
    double rssMb = 0;
};

double rollupField(qint64 pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

Memory memoryOf(qint64 pid)
{
    return {rollupField(pid, "Pss"), rollupField(pid, "Rss")};
}

// Every process below `pid`, the engine's helpers and theirs.
void descendants(qint64 pid, QList<qint64>& out)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : file.readAll().simplified().split(' '))
            if (!child.isEmpty()) {
                out << child.toLongLong();
                descendants(child.toLongLong(), out);
            }
    }
}

struct Reading {
    Memory program;
    // The program's anonymous pages, and of them what the C library's heap has handed out and not
    // taken back: growth in the first without the second is memory freed but kept.
    double anonymousMb = 0;
    double heapInUseMb = 0;
    Memory helpers;
    int helperCount = 0;
};

Reading read()
{
    Reading r;
    r.program = memoryOf(getpid());
    r.anonymousMb = rollupField(getpid(), "Anonymous");
#if defined(__GLIBC__)
    const struct mallinfo2 heap = mallinfo2();
    r.heapInUseMb = double(heap.uordblks + heap.hblkhd) / (1024 * 1024);
#endif
    QList<qint64> children;
    descendants(getpid(), children);
    r.helperCount = int(children.size());
    for (qint64 child : children) {
        const Memory m = memoryOf(child);
        r.helpers.pssMb += m.pssMb;
        r.helpers.rssMb += m.rssMb;
    }
    return r;
}

// The program's own event loop, not processEvents from outside one: objects a closed page leaves to
// deleteLater() go only inside a running loop, as they do in the program.
bool spinUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > limitMs)
            loop.quit();
    });
    poll.start(10);
    loop.exec();
    return done();
}

void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    spinUntil([&] { return timer.elapsed() >= ms; }, ms);
}

void print(const char* when, const Reading& r)
{
    std::printf(
        "%-22s program PSS %6.1f MB RSS %6.1f MB (anonymous %6.1f, heap in use %6.1f) | helpers %d PSS %6.1f "
        "MB RSS %6.1f MB\n",
        when, r.program.pssMb, r.program.rssMb, r.anonymousMb, r.heapInUseMb, r.helperCount, r.helpers.pssMb,
        r.helpers.rssMb);
}

// Wait past the loader's trim after the last page (2 s) and the engine's own teardown.
constexpr int kSettleMs = 4000;
constexpr int kRounds = 10;

void BM_WebviewOpenCloseTenTimes(benchmark::State& state)
{
    // An address nothing answers: a port this benchmark holds closed.
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    // The built module, where the build leaves it rather than beside this executable.
    WebviewLoader::setModuleFileForTest(QStringLiteral(ZELVIN_WEBVIEW_MODULE));
    WebviewLoader::install();
    auto* navigator = new Navigator;
    navigator->resize(800, 600);
    navigator->show();
    auto* root = new BenchRootScreen;
    navigator->push(root, QStringLiteral("root"));
    spinFor(500);
    const Reading before = read();
    print("before the first page", before);
    Reading afterFirst;
    Reading last;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            bool closed = false;
            [](PageContext context, QString address, bool* flag) -> QCoro::Task<void> {
                co_await WebviewHelper::loadUrl(
                    context, address, QStringLiteral("help"),
                    WebviewLoadOptions{.title = QStringLiteral("Help"), .useInappWebViewForPC = true});
                *flag = true;
            }(root->context(), url, &closed);
            if (!spinUntil([&] { return WebviewHelper::openPageCount() == 1; }, 60000)) {
                state.SkipWithError("the page did not open");
                return;
            }
            spinFor(1500);  // the engine's page up and its load failed
            if (round == 0)
                print("first page open", read());
            // From inside the loop, as a click on the back button would.
            QTimer::singleShot(0, navigator, [navigator] { navigator->pop(); });
            if (!spinUntil([&] { return closed; }, 20000)) {
                state.SkipWithError("the page did not close");
                return;
            }
            // Before the loader's trim (2 s after the last page): what the engine alone gives back.
            spinFor(1000);
            if (round == 0)
                print("closed, before trim", read());
            spinFor(kSettleMs - 1000);
            last = read();
            if (round == 0)
                afterFirst = last;
            char label[32];
            std::snprintf(label, sizeof label, "after close %d", round + 1);
            print(label, last);
        }
    }
    state.counters["program_pss_before_mb"] = before.program.pssMb;
    state.counters["program_pss_after_first_mb"] = afterFirst.program.pssMb;
    state.counters["program_pss_after_tenth_mb"] = last.program.pssMb;
    state.counters["program_rss_after_tenth_mb"] = last.program.rssMb;
    state.counters["program_heap_in_use_after_tenth_mb"] = last.heapInUseMb;
    state.counters["helpers"] = last.helperCount;
    state.counters["helpers_pss_mb"] = last.helpers.pssMb;
    state.counters["helpers_rss_mb"] = last.helpers.rssMb;
    delete navigator;
}
BENCHMARK(BM_WebviewOpenCloseTenTimes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    // A home of its own: the page's profile and cache never touch the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.path().toLocal8Bit());
    // The engine's sandbox refuses to start as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return bench::Main<QApplication>(argc, argv).run();
}
