// Micro benchmarks of the comparison engine: the name list, the directory index, the path filter
// and a whole compare run over a generated tree, sequential and parallel. They show how each part
// grows with its input; run.sh runs them and derives the sequential/parallel ratio from their
// output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "CCompareEngine.h"
#include "CDirIndex.h"
#include "CNameList.h"
#include "CPathFilter.h"
#include "CompareOptions.h"
#include "ExtraTests.h"
#include "ResultSink.h"

namespace {

using brindlemark::CCompareEngine;
using brindlemark::CNameList;
using brindlemark::CompareOptions;
using brindlemark::CPathFilter;

// A random name of 6 to 20 characters from the set that source trees use, mixed case included.
std::string RandomName(std::mt19937_64& rng) {
    static constexpr std::string_view kChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
    std::uniform_int_distribution<std::size_t> length(6, 20);
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string name(length(rng), ' ');
    for (char& c : name) {
        c = kChars[pick(rng)];
    }
    return name;
}

// `n` distinct names in random order.
std::vector<std::string> DistinctNames(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The index makes every name distinct; the random part keeps the order random.
        names.push_back(RandomName(rng) + std::to_string(i));
    }
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

// Inserts n names in random order, then drains the list from the front.
// Inserts every name `passes` times into a fresh list and drains it, once per iteration.
void InsertAndDrain(benchmark::State& state, unsigned seed, int passes) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = DistinctNames(n, seed);
    for (auto _ : state) {
        CNameList list;
        for (int pass = 0; pass < passes; ++pass) {
            for (const std::string& name : names) {
                list.Insert(name);
            }
        }
        std::size_t drained = 0;
        while (!list.IsEmpty()) {
            benchmark::DoNotOptimize(list.PopFront());
            ++drained;
        }
        if (drained != n) {
            state.SkipWithError("the list lost names or kept duplicates");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NameListInsertDrain(benchmark::State& state) {
    InsertAndDrain(state, 1, 1);
}
BENCHMARK(BM_NameListInsertDrain)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Every name inserted twice (the second scan of a cross-checked run finds the same names), then
// drained: the duplicates must go without a quadratic search.
void BM_NameListInsertTwiceDrain(benchmark::State& state) {
    InsertAndDrain(state, 2, 2);
}
BENCHMARK(BM_NameListInsertTwiceDrain)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Insert and Contains alternating, which the engine never does: a lookup searches an unsorted tail
// of up to about the square root of the list as it is, and merges it only beyond that, so the cost
// grows about as n^1.5 rather than n^2.
void BM_NameListInsertContainsInterleaved(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> names = DistinctNames(n, 3);
    for (auto _ : state) {
        CNameList list;
        for (const std::string& name : names) {
            list.Insert(name);
            benchmark::DoNotOptimize(list.Contains(name));
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NameListInsertContainsInterleaved)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

// A synthetic index: `names` entries spread over `dirs` directory keys of two levels, given in
// random order as (key, name) pairs.
std::vector<std::pair<std::string, std::string>> SyntheticEntries(std::size_t names,
                                                                  std::size_t dirs) {
    std::mt19937_64 rng(4);
    std::vector<std::string> keys;
    keys.reserve(dirs);
    for (std::size_t d = 0; d < dirs; ++d) {
        keys.push_back("top" + std::to_string(d % 100) + "/" + RandomName(rng) + std::to_string(d) +
                       "/");
    }
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(names);
    for (std::size_t i = 0; i < names; ++i) {
        entries.emplace_back(keys[i % dirs], RandomName(rng) + std::to_string(i));
    }
    std::shuffle(entries.begin(), entries.end(), rng);
    return entries;
}

// AddEntry of n names across n / 100 directories, then the index is emptied (not timed).
void BM_EngineAddEntry(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto entries = SyntheticEntries(n, std::max<std::size_t>(1, n / 100));
    CCompareEngine engine;
    for (auto _ : state) {
        for (const auto& [dir, name] : entries) {
            engine.AddEntry(dir, name);
        }
        benchmark::DoNotOptimize(engine.m_pDirList->size());
        state.PauseTiming();
        engine.Reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EngineAddEntry)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// AddEntry of 1e6 names across 1e4 directories, then reading every list in order as the compare
// pass does (the batch sort happens there).
void BM_EngineIndexBuildAndWalk(benchmark::State& state) {
    const auto entries = SyntheticEntries(1000000, 10000);
    CCompareEngine engine;
    for (auto _ : state) {
        for (const auto& [dir, name] : entries) {
            engine.AddEntry(dir, name);
        }
        std::size_t seen = 0;
        for (auto& [key, node] : *engine.m_pDirList) {
            for (const std::string_view name : node.m_pNames) {
                benchmark::DoNotOptimize(name.data());
                ++seen;
            }
        }
        if (seen != entries.size()) {
            state.SkipWithError("the index lost or duplicated names");
            break;
        }
        state.PauseTiming();
        engine.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_EngineIndexBuildAndWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

// CPathFilter::ExcludedEntry, as the scan asks for each entry it lists (directory key and name),
// over 100,000 entries one to six levels deep (a fifth of them directories, one name in twenty
// one that the patterns name) with ten typical patterns. Argument: case folding off or on.
void BM_PathFilterExcludedEntry(benchmark::State& state) {
    CPathFilter filter;
    std::string error;
    const bool added = filter.AddLines(
        "node_modules/\n*.o\n__pycache__/\n.git/\n*.log\n!important.log\n/build/\n"
        "docs/**/*.pdf\n**/tmp/\n*.[ao]\n",
        error);
    if (!added) {
        state.SkipWithError(error.c_str());
        return;
    }
    filter.SetCaseInsensitive(state.range(0) != 0);
    static constexpr std::string_view kNamed[] = {
        "node_modules",  "main.o", "__pycache__", ".git",      "run.log",
        "important.log", "build",  "tmp",         "guide.pdf", "docs"};
    std::mt19937_64 rng(5);
    const auto name = [&] {
        return rng() % 20 == 0 ? std::string(kNamed[rng() % std::size(kNamed)]) : RandomName(rng);
    };
    struct Entry {
        std::string key;
        std::string name;
        bool isDirectory;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < 100000; ++i) {
        std::string key;
        for (std::size_t d = rng() % 6; d > 0; --d) {
            key.append(name()).append("/");
        }
        entries.push_back({std::move(key), name(), rng() % 5 == 0});
    }
    std::size_t excluded = 0;
    for (auto _ : state) {
        for (const Entry& entry : entries) {
            excluded += filter.ExcludedEntry(entry.key, entry.name, entry.isDirectory) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(excluded);
    state.counters["excluded"] =
        static_cast<double>(excluded) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_PathFilterExcludedEntry)
    ->ArgName("fold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Counts the rows of a run and drops them.
class CCountingSink : public brindlemark::IResultSink {
public:
    bool AppendRow(const brindlemark::CResultRow&) override {
        ++m_nRows;
        return true;
    }
    std::uint64_t m_nRows = 0;
};

// Two roots `one` and `two` in a temporary directory, each one directory of kTreeFiles small
// files with equal times; every kChangedEvery-th file of `two` differs in content but not size.
class CGeneratedTree {
public:
    static constexpr std::size_t kTreeFiles = 100000;
    static constexpr std::size_t kChangedEvery = 100;

    static CGeneratedTree& Get() {
        static CGeneratedTree tree;
        return tree;
    }

    const std::string& Root() const { return m_root; }
    bool Ok() const { return m_bOk; }

    ~CGeneratedTree() {
        if (!m_root.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
        }
    }

private:
    CGeneratedTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brindlemark-bench-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        m_root = pattern;
        m_bOk = Fill(m_root + "/one", false) && Fill(m_root + "/two", true);
    }

    static bool Fill(const std::string& dir, bool changed) {
        if (::mkdir(dir.c_str(), 0755) != 0) {
            return false;
        }
        const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        std::string content;
        for (std::size_t i = 0; i < kTreeFiles; ++i) {
            const std::string name = dir + "/File_" + std::to_string(i * 7919 % kTreeFiles) + ".c";
            content.assign(100 + i % 900, static_cast<char>('a' + i % 26));
            if (changed && i % kChangedEvery == 0) {
                content.back() = '#';
            }
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            const bool written =
                ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            const bool timed = ::futimens(fd, times) == 0;
            if (::close(fd) != 0 || !written || !timed) {
                return false;
            }
        }
        return true;
    }

    std::string m_root;
    bool m_bOk = false;
};

// ScanTrees alone over the generated tree (both roots, as the default options cross-check): the
// part of a run that lists directories, on the calling thread.
void BM_ScanGeneratedTree(benchmark::State& state) {
    const CGeneratedTree& tree = CGeneratedTree::Get();
    if (!tree.Ok()) {
        state.SkipWithError("cannot create the generated tree");
        return;
    }
    CCompareEngine engine;
    engine.SetPathOne(tree.Root() + "/one");
    engine.SetPathTwo(tree.Root() + "/two");
    for (auto _ : state) {
        engine.ScanTrees();
        if (engine.EntriesScanned() != 2 * CGeneratedTree::kTreeFiles) {
            state.SkipWithError("unexpected entry count");
            break;
        }
        state.PauseTiming();
        engine.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(2 * CGeneratedTree::kTreeFiles));
}
BENCHMARK(BM_ScanGeneratedTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The tests beyond the option word that BM_CompareGeneratedTree's third argument adds, for files
// and directories: none, mode, owner, group (one field of the same lookup), xattrs, acl, all five.
constexpr brindlemark::ExtraTests kBenchExtras[] = {
    0,
    brindlemark::EXTRA_FILE_MODE,
    brindlemark::EXTRA_FILE_OWNER,
    brindlemark::EXTRA_FILE_GROUP,
    brindlemark::EXTRA_FILE_XATTRS,
    brindlemark::EXTRA_FILE_ACL,
    brindlemark::EXTRA_FILE_ALL,
};

// ScanTrees and CompareAll over the generated tree. Arguments: the content comparison off or on,
// the thread count (0 lets the engine choose, 1 compares in order on this thread) and the extra
// tests (an index into kBenchExtras; the trees are equal in all of them).
void BM_CompareGeneratedTree(benchmark::State& state) {
    const CGeneratedTree& tree = CGeneratedTree::Get();
    if (!tree.Ok()) {
        state.SkipWithError("cannot create the generated tree");
        return;
    }
    CompareOptions options = brindlemark::OPT_DEFAULTS;
    if (state.range(0) == 0) {
        options &= ~brindlemark::OPT_FILE_BINARY;
    }
    const std::uint64_t expectedRows =
        state.range(0) == 0 ? 0 : CGeneratedTree::kTreeFiles / CGeneratedTree::kChangedEvery;
    CCountingSink sink;
    for (auto _ : state) {
        CCompareEngine engine;
        engine.m_dwOptions = options;
        const brindlemark::ExtraTests extras = kBenchExtras[state.range(2)];
        engine.m_extraTests = extras | (extras << brindlemark::EXTRA_DIR_SHIFT);
        engine.SetThreadCount(static_cast<unsigned>(state.range(1)));
        engine.SetPathOne(tree.Root() + "/one");
        engine.SetPathTwo(tree.Root() + "/two");
        sink.m_nRows = 0;
        engine.m_pList = &sink;
        engine.CompareTrees();
        const auto pairs =
            static_cast<std::uint64_t>(engine.m_nDirsSame + engine.m_nDirsDifferent +
                                       engine.m_nFilesSame + engine.m_nFilesDifferent);
        if (pairs != CGeneratedTree::kTreeFiles + 1 || sink.m_nRows != expectedRows) {
            state.SkipWithError("unexpected pair or row count");
            break;
        }
        engine.Reset();
    }
    state.counters["rows"] = static_cast<double>(sink.m_nRows);
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(CGeneratedTree::kTreeFiles));
}
BENCHMARK(BM_CompareGeneratedTree)
    ->ArgNames({"binary", "threads", "extra"})
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// The extra tests one by one on one thread without the content, where their own cost shows most:
// each against extra:0, the same compare without them.
BENCHMARK(BM_CompareGeneratedTree)
    ->ArgNames({"binary", "threads", "extra"})
    ->ArgsProduct({{0}, {1}, {0, 1, 2, 3, 4, 5, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
