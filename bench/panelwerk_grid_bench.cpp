// The selection grid on 10,000 x 4 cells: every cell set through Qor_SetCellContains (widths
// fitted at each write), then one header sort (descending, locale-aware, case-insensitive, stable),
// beside a plain QTableWidget given the same texts with setItem and sorted with sortItems on the
// same column. Reports both times, fill and sort apart, and the ratios ours / plain.
#include <Panelwerk/selection_grid.h>
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_qt.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 10000;
constexpr int kCols = 4;

// Mixed-case texts in a scrambled order, with repeated keys.
std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    uint32_t x = 12345;
    for (int i = 0; i < kRows * kCols; ++i) {
        x = x * 1664525u + 1013904223u;
        const int v = static_cast<int>((x >> 8) % 5000);
        texts.push_back(std::string(v % 2 ? "Series " : "series ") + std::to_string(v));
    }
    return texts;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_GridFillAndSort(benchmark::State& state) {
    const std::vector<std::string> texts = Texts();
    double oursFill = 0, oursSort = 0, plainFill = 0, plainSort = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        TSelectionGrid grid;
        grid.SetNrOfCols(kCols);
        grid.SetNrOfRows(kRows);
        const auto t0 = Clock::now();
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                grid.Qor_SetCellContains(c, r, texts[static_cast<size_t>(r * kCols + c)]);
        const auto t1 = Clock::now();
        grid.Sort(1, false);
        const auto t2 = Clock::now();

        QTableWidget plain(kRows, kCols);
        const auto t3 = Clock::now();
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                plain.setItem(
                    r, c,
                    new QTableWidgetItem(QString::fromStdString(texts[static_cast<size_t>(r * kCols + c)])));
        const auto t4 = Clock::now();
        plain.sortItems(1, Qt::DescendingOrder);
        const auto t5 = Clock::now();
        oursFill += Seconds(t0, t1);
        oursSort += Seconds(t1, t2);
        plainFill += Seconds(t3, t4);
        plainSort += Seconds(t4, t5);
        ++runs;
        benchmark::DoNotOptimize(grid.Qor_GetCellContains(1, 0));
    }
    const double n = static_cast<double>(runs);
    state.counters["ours_fill_ms"] = 1e3 * oursFill / n;
    state.counters["ours_sort_ms"] = 1e3 * oursSort / n;
    state.counters["plain_fill_ms"] = 1e3 * plainFill / n;
    state.counters["plain_sort_ms"] = 1e3 * plainSort / n;
    state.counters["sort_ratio"] = oursSort / plainSort;
    state.counters["fill_ratio"] = oursFill / plainFill;
    state.counters["ratio"] = (oursFill + oursSort) / (plainFill + plainSort);
}

BENCHMARK(BM_GridFillAndSort)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kestrano::bench::RunQtBenchmarks(argc, argv);
}
