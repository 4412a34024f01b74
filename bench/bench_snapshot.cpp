// Micro benchmarks of snapshots: the two content digests, and the recording of a real tree on
// one thread and on several (BENCH_SNAPSHOT_TREE names the tree; bench/snapshot-bench.sh sets
// it to the unpacked Linux source, and the benchmark skips itself without one), and the reading
// of a snapshot file (BENCH_SNAPSHOT_FILE) as a compare reads it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CSnapshotFileSystem.h"
#include "CSnapshotWriter.h"
#include "ContentHash.h"
#include "platform/IFileSystem.h"

namespace {

using brindlemark::HashAlgorithm;

// Hashes 4 MiB held in memory, as the recording hashes blocks read from a file.
void BM_HashContent(benchmark::State& state) {
    const auto algorithm = static_cast<HashAlgorithm>(state.range(0));
    std::vector<char> data(4 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 131 + (i >> 12));
    }
    for (auto _ : state) {
        brindlemark::CContentHash hash(algorithm);
        for (std::size_t at = 0; at < data.size(); at += 128 * 1024) {
            hash.Update(data.data() + at, 128 * 1024);
        }
        benchmark::DoNotOptimize(hash.Final());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
    state.SetLabel(std::string(brindlemark::HashName(algorithm)));
}
BENCHMARK(BM_HashContent)
    ->Arg(static_cast<int>(HashAlgorithm::Xxh3_128))
    ->Arg(static_cast<int>(HashAlgorithm::Sha256));

// Records the tree BENCH_SNAPSHOT_TREE into a file under TMPDIR on state.range(0) threads (0:
// the default choice).
void BM_SnapshotThreads(benchmark::State& state) {
    const char* tree = std::getenv("BENCH_SNAPSHOT_TREE");
    if (!tree || !std::filesystem::is_directory(tree)) {
        state.SkipWithError("BENCH_SNAPSHOT_TREE names no directory");
        return;
    }
    const std::string file = (std::filesystem::temp_directory_path() / "bench.snapshot").string();
    brindlemark::SnapshotSettings settings;
    settings.root = settings.recordedRoot = tree;
    settings.threads = static_cast<unsigned>(state.range(0));
    std::uint64_t entries = 0;
    for (auto _ : state) {
        brindlemark::CSnapshotWriter writer(brindlemark::NativeFileSystem());
        const brindlemark::SnapshotResult result = writer.Write(settings, file);
        if (result.status != brindlemark::SnapshotResult::Status::Written) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        entries = result.entries + result.directories;
    }
    std::filesystem::remove(file);
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_SnapshotThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Opens the snapshot BENCH_SNAPSHOT_FILE and walks its tree on one thread: every directory
// listed, every entry looked up, as the scan and the pass of a compare against it do.
void BM_SnapshotRead(benchmark::State& state) {
    const char* file = std::getenv("BENCH_SNAPSHOT_FILE");
    if (!file || !std::filesystem::is_regular_file(file)) {
        state.SkipWithError("BENCH_SNAPSHOT_FILE names no file");
        return;
    }
    std::uint64_t entries = 0;
    for (auto _ : state) {
        std::string error;
        const auto snapshot = brindlemark::CSnapshotFileSystem::Open(file, error);
        if (!snapshot) {
            state.SkipWithError(error.c_str());
            break;
        }
        int openError = 0;
        std::vector<std::unique_ptr<brindlemark::IDirectory>> dirs;
        dirs.push_back(snapshot->OpenRoot(snapshot->RecordedRoot(), openError));
        entries = 0;
        std::vector<std::pair<std::string, bool>> names;
        while (!dirs.empty()) {
            const std::unique_ptr<brindlemark::IDirectory> dir = std::move(dirs.back());
            dirs.pop_back();
            names.clear();
            dir->List([&](std::string_view name, bool isDir) { names.emplace_back(name, isDir); });
            for (const auto& [name, isDir] : names) {
                brindlemark::EntryInfo info;
                benchmark::DoNotOptimize(dir->Lookup(name, 0, info));
                if (isDir) {
                    dirs.push_back(dir->OpenDirectory(name));
                }
                ++entries;
            }
        }
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
