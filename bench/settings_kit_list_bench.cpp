// The option-page kit's long lists with 50,000 entries: the multi-part list (headers and items of
// several parts, as the server selection shows them) and the multi-select screen's choices. Building
// the model and one filter or search pass each stay well under 100 ms.
// Built with -DZELVIN_BUILD_BENCH=ON; run ./build/bench/settings_kit_list_bench.
#include <benchmark/benchmark.h>

#include "settings_kit/list_view_multi_parts_builder.h"
#include "settings_kit/multi_select_model.h"

namespace {

constexpr int kEntries = 50'000;
constexpr int kPartSize = 500;

class BenchRow : public ListViewMultiPartsRow {
public:
    explicit BenchRow(int height) : height_(height) {}
    int height(const QVariant&, int, std::optional<int>) const override { return height_; }
    void paint(QPainter*, const QStyleOptionViewItem&, const QVariant&, int,
               std::optional<int>) const override
    {
    }

private:
    int height_;
};

// Parts of kPartSize servers, each after its header, as a profile list of that size would give.
QList<ListViewMultiPartsItem> benchParts()
{
    static const auto header = std::make_shared<BenchRow>(30);
    static const auto server = std::make_shared<BenchRow>(52);
    QList<ListViewMultiPartsItem> items;
    items.reserve(kEntries + kEntries / kPartSize);
    for (int i = 0; i < kEntries; ++i) {
        if (i % kPartSize == 0)
            items.append({std::nullopt, QStringLiteral("Profile %1").arg(i / kPartSize + 1), header});
        items.append({i % kPartSize + 1, QStringLiteral("Node %1 srv%1.example.net").arg(i), server});
    }
    return items;
}

QList<MultiSelectScreenDateItem> benchChoices()
{
    QList<MultiSelectScreenDateItem> items;
    items.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        items.append(
            {QStringLiteral("geosite-%1").arg(i), QStringLiteral("Rule set %1 (site)").arg(i), std::nullopt});
    return items;
}

// Making the rows and loading them into the model (every row's height is taken in this pass).
void BM_MultiPartsBuildModel(benchmark::State& state)
{
    for (auto _ : state) {
        ListViewMultiPartsModel model;
        model.setItems(benchParts());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_MultiPartsBuildModel)->Unit(benchmark::kMillisecond);

// One filter pass: the headers stay, the servers whose text holds the keyword stay.
void BM_MultiPartsFilterPass(benchmark::State& state)
{
    ListViewMultiPartsModel model;
    model.setItems(benchParts());
    const QString keywords[] = {QStringLiteral("node 4999"), QStringLiteral("EXAMPLE.NET")};
    int i = 0;
    for (auto _ : state) {
        const QString keyword = keywords[i++ % 2];
        model.setFilter([keyword](const ListViewMultiPartsItem& item) {
            return !item.number || item.data.toString().contains(keyword, Qt::CaseInsensitive);
        });
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_MultiPartsFilterPass)->Unit(benchmark::kMillisecond);

void BM_MultiSelectLoad(benchmark::State& state)
{
    for (auto _ : state) {
        MultiSelectItemModel model;
        model.setItems(benchChoices());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_MultiSelectLoad)->Unit(benchmark::kMillisecond);

// One search pass per keystroke: plain text (not a valid expression) and a regular expression.
void BM_MultiSelectSearch(benchmark::State& state, QString first, QString second)
{
    MultiSelectItemModel model;
    model.setItems(benchChoices());
    int i = 0;
    for (auto _ : state) {
        model.setSearch(i++ % 2 ? second : first);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK_CAPTURE(BM_MultiSelectSearch, plain, QStringLiteral("(site"), QStringLiteral("SET 4999 ("))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MultiSelectSearch, regex, QStringLiteral("^geosite-4\\d+$"),
                  QStringLiteral("set 1.*site"))
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
