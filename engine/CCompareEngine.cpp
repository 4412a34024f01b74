#include "CCompareEngine.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "CDirNode.h"
#include "CompareError.h"
#include "OrderedPass.h"
#include "PairComparison.h"
#include "TreeScan.h"
#include "platform/IFileSystem.h"
#include "platform/Processors.h"

namespace brindlemark {

namespace {

std::string WithTrailingSlash(std::string_view path) {
    std::string root(path);
    if (root.empty() || root.back() != '/') {
        root.push_back('/');
    }
    return root;
}

}  // namespace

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
    explicit CPairWork(CCompareEngine& engine) : m_engine(engine) {
        std::unordered_map<std::string_view, std::uint32_t> index;
        for (auto& [key, node] : *engine.m_pDirList) {
            const auto k = static_cast<std::uint32_t>(m_keys.size());
            index.emplace(key, k);
            Key info{&key, kNone, {}, {}};
            if (!key.empty()) {
                const std::string_view path(key.data(), key.size() - 1);
                const std::size_t slash = path.rfind('/');
                const std::string_view parent = slash == std::string_view::npos
                                                    ? std::string_view()
                                                    : std::string_view(key).substr(0, slash + 1);
                info.last = slash == std::string_view::npos ? path : path.substr(slash + 1);
                const auto found = index.find(parent);
                info.parent = found == index.end() ? kNone : found->second;
                info.parentKey = parent;
            }
            m_keys.push_back(info);
            m_jobs.push_back(Job{k, nullptr});
            for (const std::string& name : node.m_pNames) {
                if (name != ".") {
                    m_jobs.push_back(Job{k, &name});
                }
            }
        }
        int error = 0;
        m_sides[0].root = engine.FileSystem(1).OpenRoot(*engine.m_pszPathOne, error);
        m_sides[1].root = engine.FileSystem(2).OpenRoot(*engine.m_pszPathTwo, error);
    }

    std::size_t Count() const { return m_jobs.size(); }
    void SetSlots(std::size_t n) { m_slots.resize(n); }

    void Test(std::size_t i, std::size_t s) override {
        const Job& job = m_jobs[i];
        const Key& key = m_keys[job.key];
        PairOutcome& outcome = m_slots[s].outcome;
        outcome = PairOutcome();
        // A stop is looked at between the blocks of a content read only: the pairs tested in
        // full before it still give their rows, and no pair waits on a long read.
        const std::atomic<bool>& stop = m_engine.m_bStop;
        const CompareOptions options = m_engine.m_dwOptions;
        if (job.name) {
            const std::shared_ptr<IDirectory> one = Open(0, job.key);
            const std::shared_ptr<IDirectory> two = Open(1, job.key);
            TestFilePair(PairSide{one.get(), *job.name}, PairSide{two.get(), *job.name}, options,
                         stop, outcome);
        } else if (key.key->empty()) {
            // The roots themselves, as the user named them.
            TestDirectoryPair(PairSide{m_sides[0].root.get(), {}},
                              PairSide{m_sides[1].root.get(), {}}, options, outcome);
        } else {
            const std::shared_ptr<IDirectory> one = OpenParent(0, key);
            const std::shared_ptr<IDirectory> two = OpenParent(1, key);
            TestDirectoryPair(PairSide{one.get(), key.last}, PairSide{two.get(), key.last}, options,
                              outcome);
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
        const Job& job = m_jobs[i];
        const PairOutcome& outcome = m_slots[s].outcome;
        if (outcome.stopped) {
            ThrowStop();
        }
        m_relative.clear();
        if (outcome.rowCount > 0 || outcome.readError != 0) {
            const std::string& key = *m_keys[job.key].key;
            m_relative = key;
            if (job.name) {
                m_relative += *job.name;
            } else if (!m_relative.empty()) {
                m_relative.pop_back();
            }
        }
        m_engine.ApplyOutcome(outcome, job.name == nullptr, *m_engine.m_pszPathOne,
                              *m_engine.m_pszPathTwo, m_relative);
        if (outcome.readError != 0) {
            ThrowStop();
        }
    }

    void Flush() override {
        if (m_engine.m_pList && !m_engine.m_pList->Flush()) {
            throw CSinkFailed();
        }
    }

    void Abort() override { m_engine.m_bStop.store(true, std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    static constexpr std::size_t kNoJob = SIZE_MAX;
    // Directory handles kept per side; beyond this many the cache starts again.
    static constexpr std::size_t kCachedHandles = 256;

    struct Key {
        const std::string* key;  // "" for the roots, else "Sub/Deep/"
        std::uint32_t parent;    // the parent key's number, kNone for the roots or when absent
        std::string_view last;   // the directory's own name ("Deep")
        std::string_view parentKey;
    };
    // The directory pair of `key` when `name` is null, else the file pair of `name` in it.
    struct Job {
        std::uint32_t key;
        const std::string* name;
    };
    struct Slot {
        PairOutcome outcome;
    };
    struct Side {
        std::shared_ptr<IDirectory> root;
        std::mutex mutex;
        std::unordered_map<std::uint32_t, std::shared_ptr<IDirectory>> open;  // null: unreachable
    };

    // Throws what stopped the pass: the first read error, else the cancel.
    [[noreturn]] void ThrowStop() {
        std::lock_guard lock(m_errorMutex);
        if (m_nErrorJob != kNoJob) {
            const Job& job = m_jobs[m_nErrorJob];
            std::string path = m_nErrorSide == 1 ? *m_engine.m_pszPathOne : *m_engine.m_pszPathTwo;
            path += *m_keys[job.key].key;
            if (job.name) {
                path += *job.name;
            }
            throw CCompareError(std::move(path), m_nError);
        }
        throw CCompareCancelled();
    }

    // The open directory of key `k` on side `side` (0, 1), or null when it cannot be reached.
    std::shared_ptr<IDirectory> Open(int side, std::uint32_t k) {
        Side& s = m_sides[side];
        if (m_keys[k].key->empty()) {
            return s.root;
        }
        std::lock_guard lock(s.mutex);
        if (const auto it = s.open.find(k); it != s.open.end()) {
            return it->second;
        }
        // Walk up to the nearest directory at hand, then open downwards from it.
        std::vector<std::uint32_t> chain{k};
        std::shared_ptr<IDirectory> dir;
        for (;;) {
            const Key& key = m_keys[chain.back()];
            if (key.parentKey.empty()) {
                dir = s.root;
                break;
            }
            if (key.parent == kNone) {
                dir = Walk(s.root, key.parentKey);
                break;
            }
            if (const auto it = s.open.find(key.parent); it != s.open.end()) {
                dir = it->second;
                break;
            }
            chain.push_back(key.parent);
        }
        if (s.open.size() + chain.size() > kCachedHandles) {
            s.open.clear();
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            dir = dir ? std::shared_ptr<IDirectory>(dir->OpenDirectory(m_keys[*it].last)) : nullptr;
            s.open[*it] = dir;
        }
        return dir;
    }

    // The open directory that holds key `key`'s directory, on side `side`.
    std::shared_ptr<IDirectory> OpenParent(int side, const Key& key) {
        if (key.parentKey.empty()) {
            return m_sides[side].root;
        }
        if (key.parent != kNone) {
            return Open(side, key.parent);
        }
        std::lock_guard lock(m_sides[side].mutex);
        return Walk(m_sides[side].root, key.parentKey);
    }

    // Opens the directory `key` ("Sub/Deep/") below `dir`, a component at a time.
    static std::shared_ptr<IDirectory> Walk(std::shared_ptr<IDirectory> dir, std::string_view key) {
        std::size_t pos = 0;
        while (dir && pos < key.size()) {
            const std::size_t slash = key.find('/', pos);
            const std::size_t end = slash == std::string_view::npos ? key.size() : slash;
            dir = std::shared_ptr<IDirectory>(dir->OpenDirectory(key.substr(pos, end - pos)));
            pos = end + 1;
        }
        return dir;
    }

    CCompareEngine& m_engine;
    std::vector<Key> m_keys;
    std::vector<Job> m_jobs;
    std::vector<Slot> m_slots;
    Side m_sides[2];
    std::string m_relative;  // the applied pair's path below the roots
    std::mutex m_errorMutex;
    std::size_t m_nErrorJob = kNoJob;
    std::uint8_t m_nErrorSide = 0;
    int m_nError = 0;
};

CCompareEngine::CCompareEngine() : CCompareEngine(NativeFileSystem()) {}

CCompareEngine::CCompareEngine(IFileSystem& fs)
    : m_pDirList(std::make_unique<CDirIndex>()), m_fs(fs) {}

CCompareEngine::~CCompareEngine() = default;

void CCompareEngine::SetPathOne(std::string_view path) {
    m_pszPathOne = WithTrailingSlash(path);
}

void CCompareEngine::SetPathTwo(std::string_view path) {
    m_pszPathTwo = WithTrailingSlash(path);
}

void CCompareEngine::ScanTrees() {
    if (!m_pszPathOne || !m_pszPathTwo) {
        return;
    }
    m_bCancel.store(false, std::memory_order_relaxed);
    m_nEntriesScanned.store(0, std::memory_order_relaxed);
    m_nPairsCompared.store(0, std::memory_order_relaxed);
    if (IsSet(m_dwOptions, OPT_CROSS_CHECK)) {
        ScanRoots({1, 2});
    } else {
        ScanRoots({1});
    }
}

void CCompareEngine::ScanTree(int nRoot) {
    if (nRoot == 1 || nRoot == 2) {
        ScanRoots({nRoot});
    }
}

unsigned CCompareEngine::ThreadCount() const {
    if (m_nThreads != 0) {
        return m_nThreads;
    }
    // The processors this process may run on, not all the machine has: under a narrower CPU
    // affinity (taskset, a container's cpuset) more threads only wait for one another.
    return std::clamp(UsableProcessorCount(), 1u, 16u);
}

void CCompareEngine::ScanRoots(std::initializer_list<int> roots) {
    CRunGuard guard(*this);
    std::vector<CTreeScan::Root> listed;
    for (const int nRoot : roots) {
        const std::optional<std::string>& root = nRoot == 1 ? m_pszPathOne : m_pszPathTwo;
        if (root && !root->empty()) {
            listed.push_back(CTreeScan::Root{&FileSystem(nRoot), &*root});
        }
    }
    CTreeScan scan(ThreadCount(), m_bCancel, m_nEntriesScanned);
    scan.Run(listed, IsSet(m_dwOptions, OPT_TRAVERSE_SUBDIRS), *m_pDirList);
    if (m_bCancel.load(std::memory_order_relaxed)) {
        throw CCompareCancelled();
    }
    guard.Dismiss();
}

void CCompareEngine::AddEntry(std::string_view dir, std::string_view name) {
    auto it = m_pDirList->find(dir);
    if (it == m_pDirList->end()) {
        it = m_pDirList->emplace(std::string(dir), CDirNode()).first;
    }
    it->second.m_pNames.Insert(name);
}

void CCompareEngine::CompareAll() {
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_nPairsCompared.store(0, std::memory_order_relaxed);
    if (m_pDirList->empty() || !m_pszPathOne || !m_pszPathTwo) {
        return;
    }
    CRunGuard guard(*this);
    m_bStop.store(m_bCancel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    CPairWork work(*this);
    COrderedPass pass(work.Count(), ThreadCount(), m_bCancel);
    work.SetSlots(pass.Slots());
    pass.Run(work);
    // The pass drains the name lists; the directory nodes stay until Reset.
    for (auto& entry : *m_pDirList) {
        entry.second.m_pNames.Clear();
    }
    guard.Dismiss();
}

void CCompareEngine::ApplyOutcome(const PairOutcome& outcome, bool isDirectory,
                                  std::string_view rootOne, std::string_view rootTwo,
                                  std::string_view relative) {
    CResultRow row;
    row.rootOne = rootOne;
    row.rootTwo = rootTwo;
    row.relative = relative;
    row.kind = isDirectory ? RowKind::Directory : RowKind::File;
    for (std::uint8_t r = 0; r < outcome.rowCount; ++r) {
        const OutcomeRow& found = outcome.rows[r];
        row.text = found.text;
        row.icon = found.icon;
        row.op = found.op;
        row.place = found.place;
        switch (found.op) {
            case RowOp::Difference:
                AddDifferenceRow(row);
                break;
            case RowOp::Error:
                AddErrorRow(row);
                break;
            case RowOp::Same:
                AddSameRow(row);
                break;
        }
    }
    if (outcome.readError != 0) {
        return;  // a pair whose contents could not be read is not counted
    }
    if (isDirectory) {
        ++(outcome.different ? m_nDirsDifferent : m_nDirsSame);
    } else {
        ++(outcome.different ? m_nFilesDifferent : m_nFilesSame);
    }
    m_nPairsCompared.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The parent directory of a path text, opened as a root, and the path's last component.
struct OpenedParent {
    std::unique_ptr<IDirectory> dir;
    std::string name;
};

OpenedParent OpenParentOf(IFileSystem& fs, const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
    }
    const std::size_t slash = p.rfind('/');
    const std::string parent = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string("/")
                                                               : std::string(p.substr(0, slash));
    int error = 0;
    return OpenedParent{fs.OpenRoot(parent, error),
                        std::string(slash == std::string_view::npos ? p : p.substr(slash + 1))};
}

}  // namespace

void CCompareEngine::CompareDirectories(const std::string& pathOne, const std::string& pathTwo) {
    const OpenedParent one = OpenParentOf(FileSystem(1), pathOne);
    const OpenedParent two = OpenParentOf(FileSystem(2), pathTwo);
    PairOutcome outcome;
    TestDirectoryPair(PairSide{one.dir.get(), one.name}, PairSide{two.dir.get(), two.name},
                      m_dwOptions, outcome);
    ApplyOutcome(outcome, true, pathOne, pathTwo, {});
}

void CCompareEngine::CompareFiles(const std::string& pathOne, const std::string& pathTwo) {
    const OpenedParent one = OpenParentOf(FileSystem(1), pathOne);
    const OpenedParent two = OpenParentOf(FileSystem(2), pathTwo);
    PairOutcome outcome;
    const std::atomic<bool> stop{false};
    TestFilePair(PairSide{one.dir.get(), one.name}, PairSide{two.dir.get(), two.name}, m_dwOptions,
                 stop, outcome);
    ApplyOutcome(outcome, false, pathOne, pathTwo, {});
    if (outcome.readError != 0) {
        throw CCompareError(outcome.errorSide == 1 ? pathOne : pathTwo, outcome.readError);
    }
}

void CCompareEngine::AddRow(const CResultRow& row) {
    if (m_pList && !m_pList->AppendRow(row)) {
        throw CSinkFailed();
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
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_pDirList->clear();
}

}  // namespace brindlemark
