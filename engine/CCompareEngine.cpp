#include "CCompareEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "AheadTests.h"
#include "CDirIndex.h"
#include "CWorkerPool.h"
#include "CompareError.h"
#include "DirHandles.h"
#include "OrderedPass.h"
#include "PairComparison.h"
#include "ResultLine.h"
#include "StableVector.h"
#include "TreeScan.h"
#include "platform/IFileSystem.h"
#include "platform/Processors.h"

namespace brindlemark {

// Ends every kind of run the same way: unless dismissed (the run completed), what the sink holds
// is handed on, the comparer is Reset and the cancel request cleared.
class CCompareEngine::CRunGuard {
public:
    explicit CRunGuard(CCompareEngine& engine) : m_engine(engine) {}
    ~CRunGuard() {
        if (m_bDismissed) {
            return;
        }
        if (m_engine.m_pList) {
            m_engine.m_pList->Flush();  // a failed sink has nothing more to say
        }
        m_engine.Reset();
        m_engine.m_bCancel.store(false, std::memory_order_relaxed);
    }
    CRunGuard(const CRunGuard&) = delete;
    CRunGuard& operator=(const CRunGuard&) = delete;

    void Dismiss() { m_bDismissed = true; }

private:
    CCompareEngine& m_engine;
    bool m_bDismissed = false;
};

// The compare pass over the index: each item is the directory pair of a key or a file pair in
// it, tested into a slot by the ordered pass and applied here as rows and counts.
//
// Every entry is reached relative to an open handle of its directory, which is reached from its
// parent's, one component at a time from the roots, never through a link. The handles of the
// directories met last are kept, so a directory is opened about once per side.
//
// A test that fails to read, a cancel and a failed sink stop the whole pass: the tests under way
// give up between two blocks, and the first read error is the one reported.
class CCompareEngine::CPairWork : public IOrderedWork {
public:
    // A pass over the index as it is (`streamed` false), or over the nodes handed to AddNode
    // while the scan goes on.
    CPairWork(CCompareEngine& engine, bool streamed)
        : m_engine(engine),
          m_handles(*engine.m_pDirList, engine.m_run.tuning.keepHandles),
          m_ahead(engine.m_run, m_handles, engine.m_bStop, engine.m_bytesRead.n) {
        if (!streamed) {
            for (const std::uint32_t id : Index().InKeyOrder()) {
                AddNode(id);
            }
        }
        m_handles.SetRoots(engine.RunRoot(1), engine.RunRoot(2));
        std::lock_guard lock(engine.m_folderMutex);
        engine.m_pPass = this;
    }
    ~CPairWork() {
        std::lock_guard lock(m_engine.m_folderMutex);
        if (m_engine.m_pPass == this) {
            m_engine.m_pPass = nullptr;
        }
    }
    CPairWork(const CPairWork&) = delete;
    CPairWork& operator=(const CPairWork&) = delete;

    // Adds the pairs of node `id`, whose names are final: its directory pair, then its files.
    void AddNode(std::uint32_t id) {
        m_jobs.push_back(Job{id, 0, nullptr});
        CDirNode& node = m_engine.m_pDirList->Node(id);
        CNameList& names = node.m_pNames;
        // A pair tested ahead and found the same adds no row that is shown when only the
        // differences are: it gets no item, and is counted by the next item of the pass.
        const CListingMarks* const ahead =
            IsSet(m_engine.m_run.options, OPT_SHOW_DIFFERENCES) ? node.m_pAhead.get() : nullptr;
        std::uint32_t same = 0;
        const CNameNode* const end = names.end();
        for (const CNameNode* at = names.begin(); at != end; ++at) {
            const CNameNode& name = *at;
            if (ahead && end - at > kMarksAhead) {
                ahead->Prefetch(at[kMarksAhead]);  // the marks lie in listing order
            }
            if (ahead && ahead->Same(name)) {
                ++same;
            } else if (names.Spelling(name, 1) != ".") {
                m_jobs.push_back(Job{id, same, &name});
                m_nSlowEnd = m_jobs.size();
                same = 0;
            }
        }
        if (ahead) {
            ahead->NoteRead();
        }
        if (same != 0) {
            m_jobs.push_back(Job{id, same, &kNoPair});
        }
        m_nJobsMade.store(m_jobs.size(), std::memory_order_release);
    }

    std::size_t Count() const { return m_jobs.size(); }
    // One past the last pair made that is not QuickToTest: the thread that applies takes the
    // quick ones after it where no worker is awake for them (COrderedFeed::Publish).
    std::size_t SlowEnd() const { return m_nSlowEnd; }
    void SetSlots(std::size_t slots, unsigned workers) {
        m_slots.resize(slots);
        m_handles.SetWorkers(workers);
        m_ahead.SetWorkers(workers);
    }

    // A directory pair is two lookups; a file pair may read both files.
    bool QuickToTest(std::size_t i) override {
        return m_jobs[i].name == nullptr || m_jobs[i].name == &kNoPair;
    }

    void Test(std::size_t i, std::size_t s, unsigned worker) override {
        const Job& job = m_jobs[i];
        const CDirNode& node = Index().Node(job.node);
        PairOutcome& outcome = m_slots[s].outcome;
        outcome = PairOutcome();
        if (job.name == &kNoPair) {
            return;
        }
        // A stop is looked at between the blocks of a content read only: the pairs tested in
        // full before it still give their rows, and no pair waits on a long read.
        const std::atomic<bool>& stop = m_engine.m_bStop;
        const CompareOptions options = m_engine.m_run.options;
        const ExtraTests extras = m_engine.m_run.extraTests;
        const CTimeTolerance& tolerance = m_engine.m_run.timeTolerance;
        if (job.name && node.m_pAhead && node.m_pAhead->SameSinceRead(*job.name)) {
            // Tested ahead while its directory was listed (AddAhead), and found the same.
            outcome.Add(RowText::FilesSame, ICON_FILE, RowOp::Same, RowPlace::Both);
        } else if (job.name) {
            IDirectory* const one = Open(0, job.node, worker);
            IDirectory* const two = Open(1, job.node, worker);
            const CNameList& names = node.m_pNames;
            const bool exact = names.PairedExactly(*job.name);
            const std::string_view nameOne = names.Spelling(*job.name, 1);
            const std::string_view nameTwo = names.Spelling(*job.name, 2);
            const bool ignoreCase = Index().IgnoresCase();
            TestFilePair(PairSide{one, nameOne, (node.m_nOnlyRegular & 1) != 0, false, exact,
                                  node.ExcludesDirectory(1, nameOne, ignoreCase)},
                         PairSide{two, nameTwo, (node.m_nOnlyRegular & 2) != 0, false, exact,
                                  node.ExcludesDirectory(2, nameTwo, ignoreCase)},
                         options, stop, outcome, tolerance, &m_engine.m_bytesRead.n, extras);
        } else if (node.m_nParent == CDirNode::kNoParent) {
            // The roots themselves, as the user named them.
            TestDirectoryPair(PairSide{m_handles.Root(0).get(), {}},
                              PairSide{m_handles.Root(1).get(), {}}, options, outcome, tolerance,
                              extras);
        } else {
            IDirectory* const one = Open(0, node.m_nParent, worker);
            IDirectory* const two = Open(1, node.m_nParent, worker);
            const bool exact = node.m_bExactName;
            TestDirectoryPair(PairSide{one, node.Name(1), false, false, exact},
                              PairSide{two, node.Name(2), false, false, exact}, options, outcome,
                              tolerance, extras);
        }
        if (outcome.readError != 0) {
            std::lock_guard lock(m_errorMutex);
            if (m_nErrorJob == kNoJob) {
                m_nErrorJob = i;
                m_nErrorSide = outcome.errorSide;
                m_nError = outcome.readError;
            }
            m_engine.m_bStop.store(true, std::memory_order_relaxed);
        }
    }

    void Apply(std::size_t i, std::size_t s) override {
        // A failure of the process or the system during the test (or the listing the pair came
        // from, which came before) makes of its outcome no answer about the pair.
        m_engine.ThrowOnSystemFailure();
        m_waitedOn.n.store(i + 1, std::memory_order_relaxed);
        const Job& job = m_jobs[i];
        // The names a large directory listed lie in the order of its listing, and a pair's row
        // reads its name: the name of a pair a few on is asked for meanwhile.
        if (i + kNamesAhead < m_nJobsMade.load(std::memory_order_acquire)) {
            if (const CNameNode* ahead = m_jobs[i + kNamesAhead].name) {
                __builtin_prefetch(ahead->data());
            }
        }
        const PairOutcome& outcome = m_slots[s].outcome;
        if (outcome.stopped) {
            ThrowStop();
        }
        if (job.sameBefore != 0) {
            m_engine.m_nFilesSame += job.sameBefore;
            m_engine.m_nPairsCompared.fetch_add(job.sameBefore, std::memory_order_relaxed);
        }
        if (job.name == &kNoPair) {
            return;
        }
        if (!job.name && m_engine.Phase() == RunPhase::Comparing) {
            // While the scan goes on, the folder it lists is the one shown.
            m_engine.SetFolderNode(job.node);
        }
        // The path is built only for a pair with a row that is shown.
        m_relative.clear();
        m_relativeTwo.clear();
        const bool differences = IsSet(m_engine.m_run.options, OPT_SHOW_DIFFERENCES);
        for (std::uint8_t r = 0; r < outcome.rowCount; ++r) {
            const RowOp op = outcome.rows[r].op;
            if (op == RowOp::Error || (op == RowOp::Difference) == differences) {
                AppendRelative(job, m_relative, 1);
                if (Index().IgnoresCase()) {
                    AppendRelative(job, m_relativeTwo, 2);
                    if (m_relativeTwo == m_relative) {
                        m_relativeTwo.clear();
                    }
                }
                break;
            }
        }
        m_engine.ApplyOutcome(outcome, job.name == nullptr, m_engine.m_run.one.path,
                              m_engine.m_run.two.path, m_relative, m_relativeTwo);
        if (outcome.readError != 0) {
            ThrowStop();
        }
    }

    void Flush() override {
        if (m_engine.m_pList && !m_engine.m_pList->Flush()) {
            if (m_engine.m_pList->Failed()) {
                throw CSinkFailed();
            }
            throw CSinkStopped();
        }
    }

    void Abort() override { m_engine.m_bStop.store(true, std::memory_order_relaxed); }

    // Pairs of a large directory, to test while it is still being listed (CAheadTests). Called by
    // the scan's listers, as `feed`'s pass runs.
    void AddAhead(CTreeScan::ListedRun&& run, COrderedFeed& feed) {
        m_ahead.Add(std::move(run), feed);
    }
    bool Idle(unsigned worker, const std::function<bool()>& itemsWaiting) override {
        return m_ahead.Idle(worker, itemsWaiting);
    }
    bool HasIdleWork(unsigned) override { return m_ahead.HasWork(); }

    // A claim takes the usual run and then the rest of the directory it ended in, up to a limit:
    // the files of a directory are mostly tested on one worker, which opens it once; longer runs
    // would make the directories of large files wait on one worker (bench/README.md, tuning).
    std::size_t RunEnd(std::size_t first, std::size_t available) override {
        std::size_t end = IOrderedWork::RunEnd(first, available);
        const std::uint32_t node = m_jobs[end - 1].node;
        while (end < available && end - first < kLongestRun && m_jobs[end].name &&
               m_jobs[end].node == node) {
            ++end;
        }
        return end;
    }

    // A worker whose descriptor table is its own (CWorkerPool::Setup::OwnTable, PassSetup)
    // opens every handle it uses itself.
    void WorkerStarted(unsigned worker) override {
        m_handles.SetPrivate(worker, CWorkerPool::OwnsDescriptorTable());
    }
    void WorkerStopping(unsigned worker) override {
        m_handles.ReleaseWorker(worker);
        m_ahead.ReleaseWorker(worker);
    }

    // Reads that waited for a disk since the last time it asked: the files are not in memory,
    // and more of them read at once keep the disk's queue full.
    bool WantsAnotherWorker() override { return m_pPool && m_pPool->ReadsWaited(); }
    void SetPool(CWorkerPool& pool) { m_pPool = &pool; }

    // Appends the path of the pair the pass waits on (CCompareEngine::CurrentPair); any thread,
    // under the engine's m_folderMutex.
    void AppendWaitedOn(std::string& out) const {
        const std::size_t i = m_waitedOn.n.load(std::memory_order_relaxed);
        if (i >= m_nJobsMade.load(std::memory_order_acquire)) {
            return;
        }
        const Job& job = m_jobs[i];
        Index().AppendKey(job.node, out);
        if (job.name && job.name != &kNoPair) {
            out += Index().Node(job.node).m_pNames.Spelling(*job.name, 1);
        }
    }

private:
    static constexpr std::size_t kNoJob = SIZE_MAX;
    // The most pairs a claim takes: a large directory is still shared out.
    static constexpr std::size_t kLongestRun = 32;

    // The directory pair of index node `node` when `name` is null, else the file pair of `name`
    // in it, or no pair at all when it is kNoPair. The names point into the index, whose final
    // nodes do not change during the pass. Before it, `sameBefore` file pairs of the node
    // count as the same (AddNode).
    struct Job {
        std::uint32_t node;
        std::uint32_t sameBefore;
        const CNameNode* name;
    };
    static inline const CNameNode kNoPair{};
    // How many names ahead AddNode asks for the marks it reads next, and Apply for the names.
    static constexpr std::ptrdiff_t kMarksAhead = 16;
    static constexpr std::size_t kNamesAhead = 16;
    struct Slot {
        PairOutcome outcome;
    };
    // Throws what stopped the pass: the first read error, else the cancel.
    [[noreturn]] void ThrowStop() {
        std::lock_guard lock(m_errorMutex);
        if (m_nErrorJob != kNoJob) {
            std::string relative;
            AppendRelative(m_jobs[m_nErrorJob], relative, m_nErrorSide);
            std::string path;
            AppendRootedPath(path,
                             m_nErrorSide == 1 ? m_engine.m_run.one.path : m_engine.m_run.two.path,
                             relative);
            throw CCompareError(std::move(path), m_nError,
                                m_engine.RunFileSystem(m_nErrorSide).ErrorText(m_nError));
        }
        throw CCompareCancelled();
    }

    const CDirIndex& Index() const { return *m_engine.m_pDirList; }

    // Appends the path of `job`'s pair below root `nRoot` (1, 2), as that root spells it: "" for
    // the roots, "Sub/Deep", "Sub/Deep/file".
    void AppendRelative(const Job& job, std::string& out, int nRoot) const {
        const std::size_t start = out.size();
        Index().AppendKey(job.node, out, nRoot);
        if (job.name) {
            out += Index().Node(job.node).m_pNames.Spelling(*job.name, nRoot);
        } else if (out.size() > start) {
            out.pop_back();
        }
    }

    IDirectory* Open(int side, std::uint32_t id, unsigned worker) {
        return m_handles.Open(side, id, worker);
    }

    CCompareEngine& m_engine;
    CDirHandles m_handles;
    CAheadTests m_ahead;
    CStableVector<Job> m_jobs;                // appended to while the pass reads the ones published
    std::atomic<std::size_t> m_nJobsMade{0};  // how many of them Apply may read
    std::size_t m_nSlowEnd = 0;               // SlowEnd: written with the jobs
    CLineCount m_waitedOn;  // the job after the one applied last, for AppendWaitedOn
    std::vector<Slot> m_slots;
    std::string m_relative;          // the applied pair's path below the roots, root one's spelling
    std::string m_relativeTwo;       // root two's where it differs, else empty
    CWorkerPool* m_pPool = nullptr;  // the run's threads
    std::mutex m_errorMutex;
    std::size_t m_nErrorJob = kNoJob;
    std::uint8_t m_nErrorSide = 0;
    int m_nError = 0;
};

CCompareEngine::CCompareEngine() : CCompareEngine(NativeFileSystem()) {}

CCompareEngine::CCompareEngine(IFileSystem& fs)
    : m_pDirList(std::make_unique<CDirIndex>()), m_fs(fs) {
    m_filter.SetCaseInsensitive(fs.NamesIgnoreCase());
    m_pDirList->SetIgnoreCase(fs.NamesIgnoreCase());
}

CCompareEngine::~CCompareEngine() = default;

void CCompareEngine::SetPathOne(std::string_view path) {
    m_pszPathOne = FileSystem(1).RootText(path);
}

void CCompareEngine::SetPathTwo(std::string_view path) {
    m_pszPathTwo = FileSystem(2).RootText(path);
}

void CCompareEngine::TakeFields() {
    m_run.one = CompareRoot{m_pszPathOne.value_or(std::string()), m_pFsOne};
    m_run.two = CompareRoot{m_pszPathTwo.value_or(std::string()), m_pFsTwo};
    m_bRunRoots = m_pszPathOne && m_pszPathTwo;
    m_run.options = m_dwOptions;
    m_run.extraTests = m_extraTests;
    m_run.filter = m_filter;
    m_run.timeTolerance = m_timeTolerance;
    m_run.threads = m_nThreads;
    m_run.tuning = m_tuning;
}

CompareTotals CCompareEngine::Run(const CompareRequest& request, IResultSink& sink) {
    // The fields stay as they were: the request is the run's alone.
    struct CSinkBack {
        CCompareEngine& engine;
        IResultSink* before;
        ~CSinkBack() { engine.m_pList = before; }
    } sinkBack{*this, m_pList};
    m_pList = &sink;
    m_run = request;
    m_run.filter.SetCaseInsensitive(m_fs.NamesIgnoreCase());
    m_run.one.path = RunFileSystem(1).RootText(request.one.path);
    m_run.two.path = RunFileSystem(2).RootText(request.two.path);
    m_bRunRoots = true;
    RunTrees();
    const CompareTotals totals = Totals();
    Reset();
    return totals;
}

CompareTotals CCompareEngine::Totals() const {
    CompareTotals totals;
    totals.dirsDifferent = m_nDirsDifferent;
    totals.dirsSame = m_nDirsSame;
    totals.filesDifferent = m_nFilesDifferent;
    totals.filesSame = m_nFilesSame;
    totals.onlyInOne = m_nOnlyInOne;
    totals.onlyInTwo = m_nOnlyInTwo;
    totals.unreadable = m_nUnreadable;
    totals.rows = m_nNextRow;
    totals.entriesScanned = EntriesScanned();
    totals.pairsCompared = PairsCompared();
    totals.bytesRead = BytesRead();
    totals.stopped = m_bStopped;
    return totals;
}

void CCompareEngine::ScanTrees() {
    TakeFields();
    ScanRunRoots();
}

const std::shared_ptr<IDirectory>& CCompareEngine::RunRoot(int nRoot) {
    const int side = nRoot == 1 ? 0 : 1;
    if (!m_bRunRootOpened[side]) {
        int error = 0;
        m_runRootDirs[side] =
            RunFileSystem(nRoot).OpenRoot(nRoot == 1 ? m_run.one.path : m_run.two.path, error);
        m_bRunRootOpened[side] = true;
    }
    return m_runRootDirs[side];
}

void CCompareEngine::ReleaseRunRoots() {
    for (int side = 0; side < 2; ++side) {
        m_runRootDirs[side].reset();
        m_bRunRootOpened[side] = false;
    }
}

void CCompareEngine::ScanRunRoots() {
    ReleaseRunRoots();  // a run's roots are opened anew
    if (!RunHasRoots()) {
        return;
    }
    m_bCancel.store(false, std::memory_order_relaxed);
    m_nEntriesScanned.store(0, std::memory_order_relaxed);
    m_nPairsCompared.store(0, std::memory_order_relaxed);
    m_bytesRead.n.store(0, std::memory_order_relaxed);
    ClearSystemFailures();
    if (IsSet(m_run.options, OPT_CROSS_CHECK)) {
        RunScan({1, 2});
    } else {
        RunScan({1});
    }
}

void CCompareEngine::ScanTree(int nRoot) {
    TakeFields();
    if (nRoot == 1 || nRoot == 2) {
        RunScan({nRoot});
    }
}

namespace {

// At most this many threads list directories. Listings share locks in the kernel (the descriptors
// of the parents the children are opened from) and the scan's own lock, and take processors from
// the pass (bench/README.md, tuning).
constexpr unsigned kMaxListers = 4;

// The pairs of a directory of at least this many files are tested while it is still being
// listed, in the order of its listing, by the workers that have nothing else to test: its listing
// and sorting take as long as testing a tenth of them.
constexpr std::size_t kAheadFrom = 4096;

// What the pass's workers take from the platform as they start: a copy of their credentials,
// and a descriptor table of their own where the handles of the system they use are all on one
// file system whose handles are descriptors, so that no handle a worker opens is ever used by
// another (bench/README.md, tuning).
CWorkerPool::Setup PassSetup(bool privateHandles, const IFileSystem& one, const IFileSystem& two) {
    if (!privateHandles) {
        return CWorkerPool::Setup::Shared;
    }
    // The side whose handles a worker's own table would hold: one that both sides are on, or
    // the one beside a side that holds no handle of the system (a snapshot).
    const IFileSystem* system = nullptr;
    if (&one == &two || !two.HoldsSystemHandles()) {
        system = &one;
    } else if (!one.HoldsSystemHandles()) {
        system = &two;
    }
    return system && system->HandlesAreDescriptors() ? CWorkerPool::Setup::OwnTable
                                                     : CWorkerPool::Setup::OwnCredentials;
}

unsigned ListerCount(unsigned threads) {
    return std::min(threads, kMaxListers);
}

// While reads wait for a disk, a pass on a thread count of its own choosing grows to this many
// workers: files that are not in memory are read many at a time, as deep as the disk's queue
// goes, and no more than the processors are used once they are.
unsigned ReaderLimit(unsigned threads) {
    return std::min(128u, 8 * threads);
}

// The roots numbered `roots` (1, 2) of the sides `one` and `two` (a root text, its file system)
// that are set, as the scan lists them.
std::vector<CTreeScan::Root> ListedRoots(const std::string& one, IFileSystem& fsOne,
                                         const std::string& two, IFileSystem& fsTwo,
                                         std::initializer_list<int> roots) {
    std::vector<CTreeScan::Root> listed;
    for (const int nRoot : roots) {
        const std::string& root = nRoot == 1 ? one : two;
        if (!root.empty()) {
            listed.push_back(CTreeScan::Root{nRoot == 1 ? &fsOne : &fsTwo, &root, nRoot});
        }
    }
    return listed;
}

}  // namespace

unsigned CCompareEngine::ThreadCount() const {
    if (m_run.threads != 0) {
        return m_run.threads;
    }
    // The processors this process may run on, not all the machine has: under a narrower CPU
    // affinity (taskset, a container's cpuset) more threads only wait for one another.
    return std::clamp(UsableProcessorCount(), 1u, 16u);
}

void CCompareEngine::RunScan(std::initializer_list<int> roots) {
    CRunGuard guard(*this);
    std::vector<CTreeScan::Root> listed =
        ListedRoots(m_run.one.path, RunFileSystem(1), m_run.two.path, RunFileSystem(2), roots);
    for (CTreeScan::Root& root : listed) {
        root.dir = &RunRoot(root.nRoot);
    }
    SetProgress(RunPhase::Scanning, {});
    CTreeScan scan(ListerCount(ThreadCount()), m_bCancel, m_nEntriesScanned);
    scan.SetFilter(&m_run.filter);
    scan.SetListingHook(ScanProgress());
    scan.Run(listed, IsSet(m_run.options, OPT_TRAVERSE_SUBDIRS), *m_pDirList);
    if (m_bCancel.load(std::memory_order_relaxed)) {
        throw CCompareCancelled();
    }
    ThrowOnSystemFailure();
    guard.Dismiss();
}

void CCompareEngine::ClearSystemFailures() {
    RunFileSystem(1).ClearSystemFailure();
    RunFileSystem(2).ClearSystemFailure();
}

void CCompareEngine::ThrowOnSystemFailure() const {
    for (const int nRoot : {1, 2}) {
        const IFileSystem& fs = RunFileSystem(nRoot);
        if (const int error = fs.SystemFailure(); error != 0) {
            throw CSystemFailure(error, fs.ErrorText(error));
        }
    }
}

void CCompareEngine::AddEntry(std::string_view dir, std::string_view name) {
    CDirNode& node = m_pDirList->Node(m_pDirList->NodeOfKey(dir));
    node.m_bPresent = true;
    node.m_pNames.Insert(name);
}

void CCompareEngine::CompareAll() {
    TakeFields();
    RunPass();
}

void CCompareEngine::RunPass() {
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_nOnlyInOne = m_nOnlyInTwo = m_nUnreadable = 0;
    m_bStopped = false;
    m_nPairsCompared.store(0, std::memory_order_relaxed);
    m_bytesRead.n.store(0, std::memory_order_relaxed);
    if (m_pDirList->empty() || !RunHasRoots()) {
        return;
    }
    CRunGuard guard(*this);
    m_bStop.store(m_bCancel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    SetProgress(RunPhase::Comparing, {});
    CPairWork work(*this, false);
    CWorkerPool pool(m_bCancel);
    COrderedPass pass(work.Count(), ThreadCount(), m_bCancel);
    pass.SetPool(pool, PassSetup(m_run.tuning.privateHandles, RunFileSystem(1), RunFileSystem(2)));
    if (m_run.threads == 0 && m_run.tuning.readerGrowth) {
        pass.AllowGrowth(ReaderLimit(ThreadCount()));
    }
    work.SetPool(pool);
    work.SetSlots(pass.Slots(), pass.Workers());
    try {
        pass.Run(work);
        ThrowOnSystemFailure();
    } catch (const CSinkStopped&) {
        m_bStopped = true;  // the rows so far are the run's
    }
    SetProgress(RunPhase::Idle, {});  // lets go of the pass before its names go
    // The pass drains the name lists; the directory nodes stay until Reset.
    m_pDirList->ClearNames();
    ReleaseRunRoots();
    guard.Dismiss();
}

void CCompareEngine::CompareTrees() {
    TakeFields();
    RunTrees();
}

void CCompareEngine::RunTrees() {
    const unsigned threads = ThreadCount();
    if (threads == 1 || !RunHasRoots()) {
        ScanRunRoots();
        RunPass();
        return;
    }
    m_bStopped = false;
    m_bCancel.store(false, std::memory_order_relaxed);
    m_bStop.store(false, std::memory_order_relaxed);
    m_nEntriesScanned.store(0, std::memory_order_relaxed);
    m_nPairsCompared.store(0, std::memory_order_relaxed);
    m_bytesRead.n.store(0, std::memory_order_relaxed);
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_nOnlyInOne = m_nOnlyInTwo = m_nUnreadable = 0;
    ClearSystemFailures();
    CRunGuard guard(*this);
    m_pDirList->clear();  // what an earlier run left is not listed again
    ReleaseRunRoots();
    std::vector<CTreeScan::Root> roots =
        ListedRoots(m_run.one.path, RunFileSystem(1), m_run.two.path, RunFileSystem(2),
                    IsSet(m_run.options, OPT_CROSS_CHECK) ? std::initializer_list<int>{1, 2}
                                                          : std::initializer_list<int>{1});
    for (CTreeScan::Root& root : roots) {
        root.dir = &RunRoot(root.nRoot);
    }
    SetProgress(RunPhase::Scanning, {});

    // The scan hands each node on as soon as no directory still to list can sort before it;
    // its pairs then join the pass, which tests and applies them in order meanwhile.
    CPairWork work(*this, true);
    CWorkerPool pool(m_bCancel);
    COrderedFeed feed;
    COrderedPass pass(feed, threads, m_bCancel);
    pass.SetPool(pool, PassSetup(m_run.tuning.privateHandles, RunFileSystem(1), RunFileSystem(2)));
    if (m_run.threads == 0 && m_run.tuning.readerGrowth) {
        pass.AllowGrowth(ReaderLimit(threads));
    }
    work.SetPool(pool);
    work.SetSlots(pass.Slots(), pass.Workers());
    CTreeScan scan(ListerCount(threads), m_bCancel, m_nEntriesScanned);
    scan.SetPool(pool);
    scan.SetFilter(&m_run.filter);
    std::atomic<std::size_t> ready{0};    // the pairs of the nodes handed on so far
    std::atomic<std::size_t> slowEnd{0};  // and the end of those that are not quick to test
    scan.SetNodeReady([&work, &ready, &slowEnd](std::uint32_t id) {
        work.AddNode(id);
        slowEnd.store(work.SlowEnd(), std::memory_order_relaxed);
        ready.store(work.Count(), std::memory_order_release);
    });
    scan.SetHandedOn([&feed, &ready, &slowEnd] {
        const std::size_t n = ready.load(std::memory_order_acquire);
        feed.Publish(n, std::min(n, slowEnd.load(std::memory_order_relaxed)));
    });
    scan.SetListingHook(ScanProgress());
    // A pair tested twice (ahead, then in the order where it was not found the same) could find
    // an access time that its first test's reads changed: none is tested ahead where they count.
    if (m_run.tuning.testAhead && !IsSet(m_run.options, OPT_FILE_ACCESS_TIME)) {
        scan.SetLargeListing(
            [&work, &feed](CTreeScan::ListedRun&& run) { work.AddAhead(std::move(run), feed); },
            kAheadFrom);
    }
    std::exception_ptr scanFailure;
    // The scan runs on a worker of the run's pool while this thread applies the pass.
    CWorkerPool::CCrew scanner(pool, CWorkerPool::Setup::Shared);
    const bool scanStarted = scanner.Start([&](unsigned) {
        bool complete = false;
        try {
            scan.Run(roots, IsSet(m_run.options, OPT_TRAVERSE_SUBDIRS), *m_pDirList);
            complete = !m_bCancel.load(std::memory_order_relaxed);
        } catch (...) {
            scanFailure = std::current_exception();
            m_bStop.store(true, std::memory_order_relaxed);
        }
        if (complete) {
            SetProgress(RunPhase::Comparing, {});
        }
        feed.Close(!complete);
    });
    if (!scanStarted) {
        throw CSystemFailure(EAGAIN,
                             "cannot start a thread: " + std::system_category().message(EAGAIN));
    }
    const auto stopScan = [&] {
        scan.Stop();
        scanner.Join();
    };
    bool stopped = false;
    try {
        pass.Run(work);
    } catch (const CSinkStopped&) {
        stopScan();  // the rows so far are the run's, whatever the scan met after them
        stopped = true;
    } catch (const CCompareCancelled&) {
        stopScan();
        if (scanFailure) {
            std::rethrow_exception(scanFailure);  // what ended the scan ended the pass
        }
        throw;
    } catch (...) {
        stopScan();
        throw;
    }
    if (!stopped) {
        scanner.Join();
        if (scanFailure) {
            std::rethrow_exception(scanFailure);
        }
        ThrowOnSystemFailure();
    }
    m_bStopped = stopped;
    SetProgress(RunPhase::Idle, {});  // lets go of the pass before its names go
    // The pass drains the name lists; the directory nodes stay until Reset.
    m_pDirList->ClearNames();
    ReleaseRunRoots();
    guard.Dismiss();
}

std::function<void(std::uint32_t, std::string_view)> CCompareEngine::ScanProgress() {
    // A directory's key is as long as the tree is deep: it is made a few times a second, not
    // for every directory.
    return [this, last = std::chrono::steady_clock::time_point()](std::uint32_t parent,
                                                                  std::string_view name) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(50) && parent != CDirNode::kNoParent) {
            return;
        }
        last = now;
        // Only a progress display: where memory runs out the scan goes on and says so itself.
        try {
            std::string folder;
            if (parent != CDirNode::kNoParent) {
                m_pDirList->AppendKey(parent, folder);
                folder += name;
                folder += '/';
            }
            SetProgress(RunPhase::Scanning, folder);
        } catch (const std::bad_alloc&) {
        }
    };
}

std::string CCompareEngine::CurrentFolder() const {
    std::lock_guard lock(m_folderMutex);
    if (m_nFolderNode != CDirNode::kNoParent) {
        // The index stays as it is while pairs are compared, and SetProgress lets go of the
        // node before the index is emptied.
        std::string folder;
        m_pDirList->AppendKey(m_nFolderNode, folder);
        return folder;
    }
    return m_strFolder;
}

void CCompareEngine::SetProgress(RunPhase phase, std::string_view folder) {
    m_phase.store(phase, std::memory_order_relaxed);
    std::lock_guard lock(m_folderMutex);
    m_strFolder.assign(folder);
    m_nFolderNode = CDirNode::kNoParent;
    if (phase == RunPhase::Idle) {
        m_pPass = nullptr;
    }
}

std::string CCompareEngine::CurrentPair() const {
    std::string pair;
    std::lock_guard lock(m_folderMutex);
    if (m_pPass) {
        // The pass lets go of its pair (SetProgress) before the names it points to are cleared.
        m_pPass->AppendWaitedOn(pair);
    }
    return pair;
}

void CCompareEngine::SetFolderNode(std::uint32_t node) {
    std::lock_guard lock(m_folderMutex);
    m_nFolderNode = node;
}

void CCompareEngine::ApplyOutcome(const PairOutcome& outcome, bool isDirectory,
                                  std::string_view rootOne, std::string_view rootTwo,
                                  std::string_view relative, std::string_view relativeTwo) {
    CResultRow row;
    row.rootOne = rootOne;
    row.rootTwo = rootTwo;
    row.relative = relative;
    row.relativeTwo = relativeTwo;
    row.kind = isDirectory ? RowKind::Directory : RowKind::File;
    row.entryOne = outcome.entryOne;
    row.entryTwo = outcome.entryTwo;
    PairState state = PairState::Same;
    const bool differences = IsSet(m_run.options, OPT_SHOW_DIFFERENCES);
    // A sink that stops the run takes no more of the pair's rows, and the pair still counts: the
    // totals are those of the pairs whose rows it took.
    bool stopped = false;
    for (std::uint8_t r = 0; r < outcome.rowCount; ++r) {
        const OutcomeRow& found = outcome.rows[r];
        state = std::max(state, StateOf(found.text));
        if (stopped) {
            continue;
        }
        row.text = found.text;
        row.icon = found.icon;
        row.op = found.op;
        row.place = found.place;
        // An error row always, a difference row in differences mode, a same row otherwise.
        if (found.op == RowOp::Error || (found.op == RowOp::Difference) == differences) {
            try {
                AddRow(row);
            } catch (const CSinkStopped&) {
                stopped = true;
            }
        }
    }
    if (outcome.readError != 0) {
        if (stopped) {
            throw CSinkStopped();
        }
        return;  // a pair whose contents could not be read is not counted
    }
    if (isDirectory) {
        ++(outcome.different ? m_nDirsDifferent : m_nDirsSame);
    } else {
        ++(outcome.different ? m_nFilesDifferent : m_nFilesSame);
    }
    if (state == PairState::OnlyInOne || state == PairState::OnlyInTwo ||
        state == PairState::Unreadable) {
        ++(state == PairState::OnlyInOne   ? m_nOnlyInOne
           : state == PairState::OnlyInTwo ? m_nOnlyInTwo
                                           : m_nUnreadable);
    }
    m_nPairsCompared.fetch_add(1, std::memory_order_relaxed);
    if (stopped) {
        throw CSinkStopped();
    }
}

namespace {

// The parent directory of a path text, opened as a root, and the path's last component.
struct OpenedParent {
    std::unique_ptr<IDirectory> dir;
    std::string name;
};

OpenedParent OpenParentOf(IFileSystem& fs, const std::string& path) {
    // Either separator ends a component where the platform's is another ('\\' on Windows).
    const char separator = fs.Separator();
    const auto isSeparator = [separator](char c) { return c == '/' || c == separator; };
    std::string_view p = path;
    while (p.size() > 1 && isSeparator(p.back())) {
        p.remove_suffix(1);
    }
    const char separators[] = {'/', separator};
    const std::size_t slash = p.find_last_of(std::string_view(separators, 2));
    // The root of a file system keeps its separator: "/", and "C:\" (not "C:") for "C:\x".
    const bool keepsSeparator = slash == 0 || (slash == 2 && p[1] == ':');
    const std::string parent = slash == std::string_view::npos ? std::string(".")
                               : keepsSeparator                ? std::string(p.substr(0, slash + 1))
                                                               : std::string(p.substr(0, slash));
    int error = 0;
    return OpenedParent{fs.OpenRoot(parent, error),
                        std::string(slash == std::string_view::npos ? p : p.substr(slash + 1))};
}

}  // namespace

void CCompareEngine::CompareDirectories(const std::string& pathOne, const std::string& pathTwo) {
    TakeFields();
    const OpenedParent one = OpenParentOf(RunFileSystem(1), pathOne);
    const OpenedParent two = OpenParentOf(RunFileSystem(2), pathTwo);
    PairOutcome outcome;
    TestDirectoryPair(PairSide{one.dir.get(), one.name}, PairSide{two.dir.get(), two.name},
                      m_run.options, outcome, m_run.timeTolerance, m_run.extraTests);
    try {
        ApplyOutcome(outcome, true, pathOne, pathTwo, {});
    } catch (const CSinkStopped&) {
        m_bStopped = true;
    }
}

void CCompareEngine::CompareFiles(const std::string& pathOne, const std::string& pathTwo) {
    TakeFields();
    const OpenedParent one = OpenParentOf(RunFileSystem(1), pathOne);
    const OpenedParent two = OpenParentOf(RunFileSystem(2), pathTwo);
    PairOutcome outcome;
    const std::atomic<bool> stop{false};
    TestFilePair(PairSide{one.dir.get(), one.name}, PairSide{two.dir.get(), two.name},
                 m_run.options, stop, outcome, m_run.timeTolerance, &m_bytesRead.n,
                 m_run.extraTests);
    try {
        ApplyOutcome(outcome, false, pathOne, pathTwo, {});
    } catch (const CSinkStopped&) {
        m_bStopped = true;
    }
    if (outcome.readError != 0) {
        throw CCompareError(outcome.errorSide == 1 ? pathOne : pathTwo, outcome.readError);
    }
}

void CCompareEngine::AddRow(const CResultRow& row) {
    if (m_pList && !m_pList->AppendRow(row)) {
        if (m_pList->Failed()) {
            throw CSinkFailed();
        }
        ++m_nNextRow;  // taken: the sink wants no more after it
        throw CSinkStopped();
    }
    ++m_nNextRow;
}

void CCompareEngine::AddDifferenceRow(const CResultRow& row) {
    if (IsSet(m_dwOptions, OPT_SHOW_DIFFERENCES)) {
        AddRow(row);
    }
}

void CCompareEngine::AddErrorRow(const CResultRow& row) {
    AddRow(row);
}

void CCompareEngine::AddSameRow(const CResultRow& row) {
    if (!IsSet(m_dwOptions, OPT_SHOW_DIFFERENCES)) {
        AddRow(row);
    }
}

void CCompareEngine::Reset() {
    SetProgress(RunPhase::Idle, {});  // lets go of any node before the index is emptied
    ReleaseRunRoots();
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_nOnlyInOne = m_nOnlyInTwo = m_nUnreadable = 0;
    m_bStopped = false;
    m_pDirList->clear();
}

}  // namespace brindlemark
