#include "CCompareEngine.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "CDirNode.h"
#include "CompareError.h"
#include "OrderedPass.h"
#include "PairComparison.h"
#include "TreeScan.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

namespace {

std::string WithTrailingSlash(std::string_view path) {
    std::string root(path);
    if (root.empty() || root.back() != '/') {
        root.push_back('/');
    }
    return root;
}

// The part of `path` below `root`: empty for the root itself.
std::string_view Below(const std::string& path, const std::string& root) {
    return path.size() > root.size() ? std::string_view(path).substr(root.size())
                                     : std::string_view();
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
class CCompareEngine::CPairWork : public IOrderedWork {
public:
    explicit CPairWork(CCompareEngine& engine) : m_engine(engine) {
        for (auto& [key, node] : *engine.m_pDirList) {
            m_jobs.push_back(Job{&key, nullptr});
            for (const std::string& name : node.m_pNames) {
                if (name != ".") {
                    m_jobs.push_back(Job{&key, &name});
                }
            }
        }
    }

    std::size_t Count() const { return m_jobs.size(); }
    void SetSlots(std::size_t n) { m_slots.resize(n); }

    void Test(std::size_t i, std::size_t s) override {
        const Job& job = m_jobs[i];
        Slot& slot = m_slots[s];
        BuildPath(*m_engine.m_pszPathOne, job, slot.one);
        BuildPath(*m_engine.m_pszPathTwo, job, slot.two);
        slot.outcome = PairOutcome();
        if (job.name) {
            TestFilePair(m_engine.m_fs, slot.one, slot.two, m_engine.m_dwOptions, slot.outcome);
        } else {
            // The roots are what the user named: reach them through a symbolic link.
            TestDirectoryPair(m_engine.m_fs, slot.one, slot.two, m_engine.m_dwOptions,
                              job.key->empty(), slot.outcome);
        }
    }

    void Apply(std::size_t i, std::size_t s) override {
        const Slot& slot = m_slots[s];
        const std::string& rootOne = *m_engine.m_pszPathOne;
        m_engine.ApplyOutcome(slot.outcome, m_jobs[i].name == nullptr, rootOne,
                              *m_engine.m_pszPathTwo, Below(slot.one, rootOne));
    }

    void Flush() override {
        if (m_engine.m_pList && !m_engine.m_pList->Flush()) {
            throw CSinkFailed();
        }
    }

private:
    // The directory pair of `key` when `name` is null, else the file pair of `name` in it. Both
    // point into the index, which does not change during the pass.
    struct Job {
        const std::string* key;
        const std::string* name;
    };
    struct Slot {
        std::string one, two;
        PairOutcome outcome;
    };

    static void BuildPath(const std::string& root, const Job& job, std::string& path) {
        path = root;
        path += *job.key;
        if (job.name) {
            path += *job.name;
        } else if (path.size() > 1) {
            // A directory is named without its trailing separator, but "/" stays.
            path.pop_back();
        }
    }

    CCompareEngine& m_engine;
    std::vector<Job> m_jobs;
    std::vector<Slot> m_slots;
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
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

void CCompareEngine::ScanRoots(std::initializer_list<int> roots) {
    CRunGuard guard(*this);
    std::vector<const std::string*> listed;
    for (const int nRoot : roots) {
        const std::optional<std::string>& root = nRoot == 1 ? m_pszPathOne : m_pszPathTwo;
        if (root && !root->empty()) {
            listed.push_back(&*root);
        }
    }
    CTreeScan scan(m_fs, ThreadCount(), m_bCancel, m_nEntriesScanned);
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
        throw CCompareError(outcome.errorPath, outcome.readError);
    }
    if (isDirectory) {
        ++(outcome.different ? m_nDirsDifferent : m_nDirsSame);
    } else {
        ++(outcome.different ? m_nFilesDifferent : m_nFilesSame);
    }
    m_nPairsCompared.fetch_add(1, std::memory_order_relaxed);
}

void CCompareEngine::CompareDirectories(const std::string& pathOne, const std::string& pathTwo) {
    PairOutcome outcome;
    TestDirectoryPair(m_fs, pathOne, pathTwo, m_dwOptions, false, outcome);
    ApplyOutcome(outcome, true, pathOne, pathTwo, {});
}

void CCompareEngine::CompareFiles(const std::string& pathOne, const std::string& pathTwo) {
    PairOutcome outcome;
    TestFilePair(m_fs, pathOne, pathTwo, m_dwOptions, outcome);
    ApplyOutcome(outcome, false, pathOne, pathTwo, {});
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
