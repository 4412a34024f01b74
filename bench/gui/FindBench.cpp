// Find over a large result list: CTextMatcher against 1,000,000 rows of three cells, with a
// pattern that occurs nowhere, so that every cell is scanned to its end, as Find does before it
// reports "not found". Cases: with and without Match Case, an ASCII and a non-ASCII pattern, and
// lists where 0 %, 5 % or all of the rows hold non-ASCII names.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "CTextMatcher.h"

namespace {

constexpr std::size_t kRows = 1'000'000;

struct Row {
    std::string pathOne;
    std::string pathTwo;
    std::string description;
};

// Rows shaped like a compare's: two paths of some 40 to 70 bytes and a description.
// `nonAsciiPercent` of the rows get an accented directory name.
std::vector<Row> MakeRows(int nonAsciiPercent) {
    static const char* const kDescriptions[] = {"File size difference", "Modification time",
                                                "Directory missing", "File missing",
                                                "File contents differ"};
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> number(0, 99999);
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        const bool accented = percent(rng) < nonAsciiPercent;
        const std::string dir = accented ? "r\xC3\xA9sum\xC3\xA9s" : "Documents";
        const std::string tail = "/src/module_" + std::to_string(number(rng)) + "/" + dir +
                                 "/File_" + std::to_string(i) + ".txt";
        Row row;
        row.pathOne = "/home/user/one" + tail;
        row.pathTwo = (i % 7 == 0) ? "----------" : "/home/user/two" + tail;
        row.description = kDescriptions[i % 5];
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<Row>& Rows(int nonAsciiPercent) {
    static const std::vector<Row> none = MakeRows(0);
    static const std::vector<Row> some = MakeRows(5);
    static const std::vector<Row> all = MakeRows(100);
    return nonAsciiPercent == 0 ? none : nonAsciiPercent == 5 ? some : all;
}

// Arguments: the share of non-ASCII rows, Match Case (0 or 1), a non-ASCII pattern (0 or 1).
void BM_FindNotFound(benchmark::State& state) {
    const std::vector<Row>& rows = Rows(static_cast<int>(state.range(0)));
    const bool matchCase = state.range(1) != 0;
    const std::string_view pattern = state.range(2) != 0 ? "\xC3\x89T\xC3\x89-absent" : "Absent";
    for (auto _ : state) {
        const CTextMatcher matcher(pattern, matchCase);
        std::size_t found = 0;
        for (const Row& row : rows) {
            if (matcher.Matches(row.pathOne) || matcher.Matches(row.pathTwo) ||
                matcher.Matches(row.description)) {
                ++found;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * rows.size() * 3));
}

}  // namespace

BENCHMARK(BM_FindNotFound)
    ->ArgNames({"nonAsciiRows%", "matchCase", "nonAsciiPattern"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 1})
    ->Args({5, 0, 0})
    ->Args({5, 1, 0})
    ->Args({100, 0, 0})
    ->Args({100, 0, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
