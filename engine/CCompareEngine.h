#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "CDirNode.h"
#include "CompareOptions.h"
#include "PairTest.h"
#include "ResultRow.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

// The comparer: two roots, the option word, the directory index, the counters and the sink that
// receives the rows. A run is: SetPathOne, SetPathTwo, set m_pList, ScanTrees, CompareAll, read
// the counters, Reset.
//
// ScanTrees and CompareAll throw CCompareCancelled after RequestCancel, and CompareAll throws
// CCompareError when a file's content cannot be read; either way the rows added so far stay and
// the comparer is Reset, so the next run starts clean. The progress counters and RequestCancel
// may be used from any thread while a run is under way.
class CCompareEngine {
public:
    // A comparer over the machine's file system.
    CCompareEngine();
    // A comparer over `fs`, which must outlive it.
    explicit CCompareEngine(IFileSystem& fs);
    virtual ~CCompareEngine() = default;

    CCompareEngine(const CCompareEngine&) = delete;
    CCompareEngine& operator=(const CCompareEngine&) = delete;

    // Replaces root one with `path`, adding one trailing '/' when it has none.
    void SetPathOne(std::string_view path);
    // The same for root two.
    void SetPathTwo(std::string_view path);

    // Fills the index from root one, and from root two when OPT_CROSS_CHECK is set; does nothing
    // unless both roots are set.
    void ScanTrees();
    // Scans root `nRoot` (1 or 2) into the index; any other number does nothing.
    void ScanTree(int nRoot);
    // Records that `name` was found in the directory with relative key `dir`.
    void AddEntry(std::string_view dir, std::string_view name);

    // Compares every pair of the index in order, draining its name lists, and leaves the totals
    // in the four counters.
    void CompareAll();
    // Compares one directory pair (paths without a trailing '/'), adding rows and one count.
    void CompareDirectories(const std::string& pathOne, const std::string& pathTwo);
    // Compares one file pair, adding rows and one count. Throws CCompareError on a read error.
    void CompareFiles(const std::string& pathOne, const std::string& pathTwo);

    // Row operations: a difference row shows only in differences mode, a same row only in
    // similarities mode, an error row always.
    void AddDifferenceRow(std::string_view one, std::string_view two, std::string_view desc,
                          int icon);
    void AddErrorRow(std::string_view one, std::string_view two, std::string_view desc, int icon);
    void AddSameRow(std::string_view one, std::string_view two, std::string_view desc, int icon);

    // Empties the index and zeroes the counters and m_nNextRow; roots, sink and options stay.
    void Reset();

    // Asks the run under way to stop; ScanTrees clears the request when a run starts.
    void RequestCancel() { m_bCancel.store(true, std::memory_order_relaxed); }
    // Entries met by the scans of the current run.
    std::uint64_t EntriesScanned() const {
        return m_nEntriesScanned.load(std::memory_order_relaxed);
    }
    // Pairs compared so far in the current run.
    std::uint64_t PairsCompared() const { return m_nPairsCompared.load(std::memory_order_relaxed); }

    // How many threads the scan lists directories on and CompareAll tests pairs on: 0 picks from
    // the machine, 1 works on the calling thread alone. Rows and counts are the same whatever
    // the number.
    void SetThreadCount(unsigned nThreads) { m_nThreads = nThreads; }

    // Root one with its trailing '/', unset until the first SetPathOne.
    std::optional<std::string> m_pszPathOne;
    std::optional<std::string> m_pszPathTwo;
    // The directory index, empty between runs.
    CDirIndex m_pDirList;
    // Where rows go; not owned. Rows are dropped while it is null.
    IResultSink* m_pList = nullptr;
    std::int32_t m_nDirsDifferent = 0;
    std::int32_t m_nDirsSame = 0;
    std::int32_t m_nFilesDifferent = 0;
    std::int32_t m_nFilesSame = 0;
    std::int32_t m_nNextRow = 0;
    CompareOptions m_dwOptions = OPT_DEFAULTS;

private:
    struct Job;
    void AddRow(std::string_view one, std::string_view two, std::string_view desc, int icon);
    // Adds the rows and the count of a tested pair; throws CCompareError when it failed to read.
    void ApplyOutcome(const PairOutcome& outcome, bool isDirectory, const std::string& pathOne,
                      const std::string& pathTwo);
    void CompareInOrder(const Job* jobs, std::size_t count);
    void CompareInParallel(const Job* jobs, std::size_t count, unsigned nThreads);
    void BuildPaths(const Job& job, std::string& one, std::string& two) const;
    void TestJob(const Job& job, const std::string& one, const std::string& two,
                 PairOutcome& outcome);
    void ThrowIfCancelled();
    // Lists the given roots (1, 2) into the index, on ThreadCount() threads.
    void ScanRoots(std::initializer_list<int> roots);
    unsigned ThreadCount() const;

    IFileSystem& m_fs;
    unsigned m_nThreads = 0;
    std::atomic<bool> m_bCancel{false};
    std::atomic<std::uint64_t> m_nEntriesScanned{0};
    std::atomic<std::uint64_t> m_nPairsCompared{0};
};

}  // namespace brindlemark
