// The model/view reference list with 50,000 rows: building the model and one search pass, which a
// list screen does on opening and on every keystroke in its search field (each well under 100 ms).
// Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/reference_list_bench.
#include <benchmark/benchmark.h>

#include "reference_list_model.h"

namespace {

constexpr int kRows = 50'000;

// Making the rows (as an import would hand them over) and loading them into the model.
void BM_BuildModelFromScratch(benchmark::State& state)
{
    for (auto _ : state) {
        ReferenceListModel model;
        model.setRows(ReferenceListModel::sampleRows(kRows));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_BuildModelFromScratch)->Unit(benchmark::kMillisecond);

// Loading rows the caller already has.
void BM_LoadModel(benchmark::State& state)
{
    const QList<ReferenceRow> rows = ReferenceListModel::sampleRows(kRows);
    ReferenceListModel model;
    for (auto _ : state) {
        model.setRows(rows);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

// One pass over every row per iteration: the search alternates so that none is skipped as unchanged.
void BM_SearchPass(benchmark::State& state)
{
    ReferenceListModel model;
    model.setRows(ReferenceListModel::sampleRows(kRows));
    const QString searches[] = {QStringLiteral("node 4999"), QStringLiteral("EXAMPLE.NET:4")};
    int i = 0;
    for (auto _ : state) {
        model.setSearch(searches[i++ % 2]);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_SearchPass)->Unit(benchmark::kMillisecond);

// A poll writing one live value.
void BM_LiveValue(benchmark::State& state)
{
    ReferenceListModel model;
    model.setRows(ReferenceListModel::sampleRows(kRows));
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        benchmark::DoNotOptimize(model.setLatency(1 + tick % kRows, 100 + tick % 1900));
    }
}
BENCHMARK(BM_LiveValue);

}  // namespace

BENCHMARK_MAIN();
