#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CPathFilter.h"
#include "CompareOptions.h"
#include "CompareRequest.h"
#include "ExtraTests.h"
#include "ResultSink.h"
#include "TimeTolerance.h"

namespace brindlemark {

class CDirIndex;
class IDirectory;
class IFileSystem;
struct PairOutcome;

// The comparer. Its one call is Run: a request in (CompareRequest: the roots and their file
// systems, the option word, the filter, the tolerance, the threads, the speed-ups), the rows into
// a sink, the totals out (CompareTotals).
//
// Around it stands the comparer the GUI and the tests drive step by step, by the names its
// window uses: roots (SetPathOne, SetPathTwo), the option word and the other public fields, the
// sink m_pList, the steps (ScanTrees, CompareAll, or CompareTrees for both at once) and the
// counters, and Reset. Each step takes the fields as they are when it starts, as a request.
//
// A run throws CCompareCancelled after RequestCancel, CCompareError when a file's content cannot
// be read, CSinkFailed when the sink failed and CSystemFailure when the process or the system
// did; a sink that stops the run without failing ends it as complete (Stopped). Whatever ends a
// run, the rows added so far stay, the cancel request is cleared and, unless it completed, the
// comparer is Reset, so the next run starts clean. The progress counters and RequestCancel may
// be used from any thread while a run is under way.
class CCompareEngine {
public:
    // A comparer over the machine's file system.
    CCompareEngine();
    // A comparer over `fs`, which must outlive it.
    explicit CCompareEngine(IFileSystem& fs);
    virtual ~CCompareEngine();

    CCompareEngine(const CCompareEngine&) = delete;
    CCompareEngine& operator=(const CCompareEngine&) = delete;

    // A whole run of `request` into `sink`, as CompareTrees runs it; returns its totals, and
    // leaves the comparer Reset (its fields as they were). Throws as CompareTrees does.
    CompareTotals Run(const CompareRequest& request, IResultSink& sink);

    // Reads root one from `one` and root two from `two` from now on (null: the comparer's own
    // file system); each must outlive the runs that use it.
    void SetFileSystems(IFileSystem* one, IFileSystem* two) {
        m_pFsOne = one;
        m_pFsTwo = two;
    }

    // The file system of root `nRoot` (1 or 2).
    IFileSystem& FileSystem(int nRoot) const {
        IFileSystem* chosen = nRoot == 1 ? m_pFsOne : m_pFsTwo;
        return chosen ? *chosen : m_fs;
    }

    // Replaces root one with `path` as its file system stores a root (IFileSystem::RootText):
    // with one trailing separator ('/', or '\\' on Windows) added when it has none. Set the
    // file systems (SetFileSystems) first.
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
    // A whole run from an empty index: ScanTrees then CompareAll, with the same rows in the
    // same order, the same counters and exceptions, but the pairs are tested and their rows added
    // while the scan is still listing, from the first directories on. A cancel or a failure keeps
    // the rows added so far. On one thread (SetThreadCount(1)) it is ScanTrees then CompareAll.
    void CompareTrees();
    // Compares one directory pair (paths without a trailing '/'), adding rows and one count.
    void CompareDirectories(const std::string& pathOne, const std::string& pathTwo);
    // Compares one file pair, adding rows and one count. Throws CCompareError on a read error.
    void CompareFiles(const std::string& pathOne, const std::string& pathTwo);

    // Row operations: a difference row reaches the sink only in differences mode, a same row
    // only in similarities mode, an error row always. Throw CSinkFailed when the sink fails.
    void AddDifferenceRow(const CResultRow& row);
    void AddErrorRow(const CResultRow& row);
    void AddSameRow(const CResultRow& row);

    // Empties the index and zeroes the counters and m_nNextRow; roots, sink and options stay.
    void Reset();

    // The counters as totals, with the progress counts and whether the sink stopped the run.
    CompareTotals Totals() const;
    // True when the sink stopped the last run (IResultSink::Failed false): its counters are
    // those of the pairs applied until then. Cleared by Reset.
    bool Stopped() const { return m_bStopped; }

    // Asks the run under way to stop; the end of the run clears the request.
    void RequestCancel() {
        m_bCancel.store(true, std::memory_order_relaxed);
        m_bStop.store(true, std::memory_order_relaxed);
    }
    // Entries met by the scans of the current run.
    std::uint64_t EntriesScanned() const {
        return m_nEntriesScanned.load(std::memory_order_relaxed);
    }
    // Pairs compared so far in the current run.
    std::uint64_t PairsCompared() const { return m_nPairsCompared.load(std::memory_order_relaxed); }
    // Bytes of file contents read so far in the current run, both sides counted (a file hashed
    // against a snapshot's digest too).
    std::uint64_t BytesRead() const { return m_bytesRead.n.load(std::memory_order_relaxed); }

    // What a run is doing, for a progress display: Scanning while directories are still being
    // listed (pairs may be compared meanwhile), Comparing once every listing is done, Idle
    // between runs.
    enum class RunPhase : std::uint8_t { Idle, Scanning, Comparing };
    RunPhase Phase() const { return m_phase.load(std::memory_order_relaxed); }
    // The folder the run worked on last, below the roots ("" for the roots, else "Sub/Deep/"),
    // for a progress display; empty between runs. Any thread.
    std::string CurrentFolder() const;
    // The pair the compare waits on, the one after the pair whose rows came last, below the
    // roots as root one spells it: "Sub/Deep/name" for a file pair, "Sub/Deep/" for a directory
    // pair, "" for the roots' pair; empty when no compare pass is under way. Any thread.
    std::string CurrentPair() const;

    // How many threads CompareAll tests pairs on and the scan lists directories on (at most six
    // of them: more only wait for one another in the kernel): 0 picks from the machine, 1 works
    // on the calling thread alone. Rows and counts are the same whatever
    // the number.
    void SetThreadCount(unsigned nThreads) { m_nThreads = nThreads; }
    // The speed-ups the runs use (CompareTuning): all on by default.
    void SetTuning(const CompareTuning& tuning) { m_tuning = tuning; }
    const CompareTuning& Tuning() const { return m_tuning; }

    // Root one with its trailing separator, unset until the first SetPathOne.
    std::optional<std::string> m_pszPathOne;
    std::optional<std::string> m_pszPathTwo;
    // The directory index (CDirNode.h), empty between runs. Where the comparer's file system
    // ignores case (IFileSystem::NamesIgnoreCase) it takes names that differ only in case for one.
    std::unique_ptr<CDirIndex> m_pDirList;
    // Where rows go; not owned. Rows are dropped while it is null.
    IResultSink* m_pList = nullptr;
    std::int32_t m_nDirsDifferent = 0;
    std::int32_t m_nDirsSame = 0;
    std::int32_t m_nFilesDifferent = 0;
    std::int32_t m_nFilesSame = 0;
    // Of the pairs counted different, those whose entry is only under root one, only under root
    // two, and those with a file that could not be opened (PairState, ResultSink.h).
    std::int32_t m_nOnlyInOne = 0;
    std::int32_t m_nOnlyInTwo = 0;
    std::int32_t m_nUnreadable = 0;
    std::int32_t m_nNextRow = 0;
    CompareOptions m_dwOptions = OPT_DEFAULTS;
    // The tests beyond the option word's (ExtraTests.h): none by default. Each root's file system
    // must know the fields they read (UnknownExtraTest); set it between runs only.
    ExtraTests m_extraTests = 0;
    // The entries left out of every run: the scans neither record an excluded entry nor list an
    // excluded directory, so neither side gives it a row or a count. Empty by default; names are
    // matched byte for byte, or with ASCII case folded where the platform's names are
    // (IFileSystem::NamesIgnoreCase of the comparer's file system). Set it between runs only.
    CPathFilter m_filter;
    // How loosely the time tests compare; off by default. Set it between runs only.
    CTimeTolerance m_timeTolerance;

private:
    class CPairWork;
    class CRunGuard;
    friend class CPairWork;
    friend class CRunGuard;

    void AddRow(const CResultRow& row);
    // Takes the public fields as the request of the run that starts (m_run).
    void TakeFields();
    // The steps of a run of m_run: the scan of its roots `roots` (1, 2), the pass over the index,
    // and both at once.
    void RunScan(std::initializer_list<int> roots);
    // ScanTrees of m_run.
    void ScanRunRoots();

    void RunPass();
    void RunTrees();
    // The file system of root `nRoot` (1, 2) of the run under way.
    IFileSystem& RunFileSystem(int nRoot) const {
        IFileSystem* chosen = nRoot == 1 ? m_run.one.fs : m_run.two.fs;
        return chosen ? *chosen : m_fs;
    }
    // True when the run has both roots.
    bool RunHasRoots() const { return m_bRunRoots; }
    // The open directory of root `nRoot` (1, 2) of the run under way (null where it cannot be
    // opened), opened at the first call: the scan and the pass of a run share it, so that a file
    // system that keeps what its listings told (Windows) answers the pass from the scan's.
    const std::shared_ptr<IDirectory>& RunRoot(int nRoot);
    // Lets go of the roots RunRoot opened, as a run's pass ends or it starts anew.
    void ReleaseRunRoots();
    // Adds the rows of a tested pair whose paths are the roots followed by `relative` (root two:
    // by `relativeTwo` where that is not empty), and its count unless reading it failed.
    void ApplyOutcome(const PairOutcome& outcome, bool isDirectory, std::string_view rootOne,
                      std::string_view rootTwo, std::string_view relative,
                      std::string_view relativeTwo = {});
    // Forgets the failures of the process or the system that both file systems hold
    // (IFileSystem::SystemFailure), as a run starts.
    void ClearSystemFailures();
    // Throws CSystemFailure when either file system met a failure of the process or the system
    // since the run started: what it answered since is no answer about the trees.
    void ThrowOnSystemFailure() const;
    unsigned ThreadCount() const;

    IFileSystem& m_fs;
    IFileSystem* m_pFsOne = nullptr;
    IFileSystem* m_pFsTwo = nullptr;
    unsigned m_nThreads = 0;
    CompareTuning m_tuning;
    // The request of the run under way, taken as it starts (TakeFields, Run): what the scan,
    // the pass and the pair tests read, whatever the fields do meanwhile.
    CompareRequest m_run;
    bool m_bRunRoots = false;  // m_run has both roots, as root texts (IFileSystem::RootText)
    std::shared_ptr<IDirectory> m_runRootDirs[2];  // RunRoot's, once m_bRunRootOpened
    bool m_bRunRootOpened[2] = {false, false};
    bool m_bStopped = false;  // Stopped
    std::atomic<bool> m_bCancel{false};
    // Tells the readers of a compare pass to give up: set by a cancel and by any failure.
    std::atomic<bool> m_bStop{false};
    std::atomic<std::uint64_t> m_nEntriesScanned{0};
    std::atomic<std::uint64_t> m_nPairsCompared{0};
    // A count on a cache line of its own: the threads that add to it slow none that read what
    // lies beside it.
    struct alignas(64) CLineCount {
        std::atomic<std::uint64_t> n{0};
    };
    CLineCount m_bytesRead;              // BytesRead: added to once for each block read
    const CPairWork* m_pPass = nullptr;  // the pass CurrentPair reads, under m_folderMutex
    std::atomic<RunPhase> m_phase{RunPhase::Idle};
    mutable std::mutex m_folderMutex;
    std::string m_strFolder;  // CurrentFolder, under m_folderMutex, unless m_nFolderNode is set
    std::uint32_t m_nFolderNode = UINT32_MAX;  // the index node compared last, or UINT32_MAX
    // Sets the phase and the current folder.
    void SetProgress(RunPhase phase, std::string_view folder);
    // Makes index node `node` the current folder, its key made only when it is read.
    void SetFolderNode(std::uint32_t node);
    // The scan's listing hook that keeps the current folder.
    std::function<void(std::uint32_t, std::string_view)> ScanProgress();
};

}  // namespace brindlemark
