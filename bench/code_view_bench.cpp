// The read-only code view with the core configurations and logs it is opened for. A 50 MB text shows
// its first screen at once (set, laid out, painted in well under 100 ms) and the rest follows a piece
// per turn of the event loop, each piece short enough that the window keeps answering; texts above the
// highlight limit are not coloured.
// Built with -DZELVIN_BUILD_BENCH=ON; run QT_QPA_PLATFORM=offscreen ./build/bench/code_view_bench.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include "screens/settings/code_view.h"
#include "support/bench_main.h"
#include "ui/themes.h"

namespace {

QString benchText(qsizetype bytes)
{
    QString text = QStringLiteral("{\n  \"outbounds\": [\n");
    const QString entry = QStringLiteral(
        "    {\"type\": \"vless\", \"tag\": \"server %1\", \"server\": \"srv%1.example.net\"},\n");
    for (int i = 0; text.size() < bytes; ++i)
        text += entry.arg(i);
    return text + QStringLiteral("  ]\n}\n");
}

// Until the first screen is painted.
void BM_CodeViewFirstScreen(benchmark::State& state)
{
    const QString text = benchText(state.range(0) * 1024 * 1024);
    for (auto _ : state) {
        CodeView view;
        view.resize(400, 600);
        view.setCode(text, ThemeDataLight::theme());
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_CodeViewFirstScreen)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole text in place; the longest single turn of the event loop is reported as "longest turn".
void BM_CodeViewWholeText(benchmark::State& state)
{
    const QString text = benchText(state.range(0) * 1024 * 1024);
    double longest = 0;
    for (auto _ : state) {
        CodeView view;
        view.resize(400, 600);
        view.setCode(text, ThemeDataLight::theme());
        while (view.loading()) {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
        }
        benchmark::DoNotOptimize(view.document()->characterCount());
    }
    state.counters["longest turn ms"] = longest;
}
BENCHMARK(BM_CodeViewWholeText)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2);

// Scrolling to the end of a 50 MB text and painting that screen.
void BM_CodeViewScrollToEnd(benchmark::State& state)
{
    CodeView view;
    view.resize(400, 600);
    view.setCode(benchText(50 * 1024 * 1024), ThemeDataLight::theme());
    while (view.loading())
        QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        QTextCursor cursor = view.textCursor();
        cursor.movePosition(i++ % 2 ? QTextCursor::Start : QTextCursor::End);
        view.setTextCursor(cursor);
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_CodeViewScrollToEnd)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

ZELVIN_BENCH_MAIN(QApplication)
