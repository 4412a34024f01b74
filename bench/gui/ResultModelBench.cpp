// The result list at 1,000,000 rows: appending them through the sink in batches (as a compare
// does, one TakePending per 10,000 rows), with and without a shown view on the model, and Find's
// scan of every cell through the model. Counters: the model's bytes, the bytes per row and the
// growth of the resident set while the rows were added.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "CBrindlemarkView.h"
#include "CResultModel.h"
#include "CTextMatcher.h"
#include "ResultSink.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kBatch = 10'000;

// Takes the second number of statm, which counts pages, and scales it to bytes. A file that cannot
// be opened or does not parse gives 0 bytes, so callers need no error path.
long ResidentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Rows shaped like a compare's: paths of some 50 bytes under two roots, mostly pairs.
void Fill(CResultModel& model) {
    char rel[96];
    brindlemark::CResultRow row;
    row.rootOne = "/home/user/trees/one/";
    row.rootTwo = "/home/user/trees/two/";
    for (int i = 0; i < kRows; ++i) {
        // For i = 123456 this gives src/module024/part34/file123456.txt. The longest name has 35
        // characters, well inside the 96 bytes, so n is the true length and not that of a cut
        // text.
        const int n = std::snprintf(rel, sizeof rel, "src/module%03d/part%02d/file%06d.txt",
                                    i / 5000, (i / 100) % 50, i);
        row.relative = std::string_view(rel, static_cast<std::size_t>(n));
        if (i % 10 == 0) {
            row.text = brindlemark::RowText::FileTwoMissing;
            row.icon = brindlemark::ICON_FILE_MISSING;
            row.place = brindlemark::RowPlace::OneOnly;
        } else {
            row.text = brindlemark::RowText::SizeDifference;
            row.icon = brindlemark::ICON_FILE;
            row.place = brindlemark::RowPlace::Both;
        }
        model.AppendRow(row);
        // True at i = 9,999, 19,999 and so on: 100 batches for the 1,000,000 rows.
        if ((i + 1) % kBatch == 0) {
            model.TakePending();
        }
    }
    // Takes what a last, partly filled batch would leave. It matters once kRows is no multiple of
    // kBatch.
    model.TakePending();
}

// Counters are assigned and not summed, so the figures of the last iteration are the ones that
// stay. Call it while the model is still alive and holds all kRows rows, by which the bytes are
// divided.
void Report(benchmark::State& state, const CResultModel& model, long rssBefore) {
    state.counters["model_MB"] = double(model.MemoryUsed()) / 1e6;
    state.counters["bytes_per_row"] = double(model.MemoryUsed()) / kRows;
    state.counters["rss_growth_MB"] = double(ResidentBytes() - rssBefore) / 1e6;
}

void BM_AppendToModel(benchmark::State& state) {
    for (auto _ : state) {
        const long before = ResidentBytes();
        auto model = std::make_unique<CResultModel>();
        Fill(*model);
        // Reading the counters and destroying the model stay outside the measured time.
        state.PauseTiming();
        Report(state, *model, before);
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendToModel)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendToShownView(benchmark::State& state) {
    for (auto _ : state) {
        const long before = ResidentBytes();
        auto view = std::make_unique<CBrindlemarkView>();
        view->resize(680, 400);
        view->show();
        Fill(view->Model());
        // Runs the paint and layout work that the new rows have queued, inside the timed part.
        QApplication::processEvents();
        state.PauseTiming();
        Report(state, view->Model(), before);
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendToShownView)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindThroughModel(benchmark::State& state) {
    CResultModel model;
    Fill(model);
    // The argument picks both the pattern's case and the matcher's mode. The filling above runs
    // before the loop and is not timed.
    const CTextMatcher matcher(state.range(0) ? "NOWHERE" : "nowhere", state.range(0) != 0);
    std::string cell;
    for (auto _ : state) {
        int found = 0;
        for (int row = 0; row < model.RowCount(); ++row) {
            for (int column = 0; column < CResultModel::kColumnCount; ++column) {
                model.CellInto(row, column, cell);
                found += matcher.Matches(cell);
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindThroughModel)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"match_case"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is built, as that is when Qt loads its platform plugin.
    // The application in turn must exist before a benchmark creates a widget.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
