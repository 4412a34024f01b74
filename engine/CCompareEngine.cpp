#include "CCompareEngine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "CompareError.h"

namespace brindlemark {

// One pair of the compare pass: the directory pair of `key` when `name` is null, else the file
// pair of `name` in it. Both point into the index, which does not change during the pass.
struct CCompareEngine::Job {
    const std::string* key;
    const std::string* name;
};

namespace {

std::string WithTrailingSlash(std::string_view path) {
    std::string root(path);
    if (root.empty() || root.back() != '/') {
        root.push_back('/');
    }
    return root;
}

// How long rows may wait in a buffering sink while the pass goes on.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

}  // namespace

CCompareEngine::CCompareEngine() : CCompareEngine(NativeFileSystem()) {}

CCompareEngine::CCompareEngine(IFileSystem& fs) : m_fs(fs) {}

void CCompareEngine::SetPathOne(std::string_view path) {
    m_pszPathOne = WithTrailingSlash(path);
}

void CCompareEngine::SetPathTwo(std::string_view path) {
    m_pszPathTwo = WithTrailingSlash(path);
}

void CCompareEngine::ThrowIfCancelled() {
    if (m_bCancel.load(std::memory_order_relaxed)) {
        Reset();
        m_bCancel.store(false, std::memory_order_relaxed);
        throw CCompareCancelled();
    }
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
    // Each directory is listed once and the index is a sorted set, so neither the walk order nor
    // the number of threads that list changes what it holds. Keys end with '/'; a root's is empty.
    struct Pending {
        const std::string* root;
        std::string key;
    };
    std::vector<Pending> pending;
    for (const int nRoot : roots) {
        const std::optional<std::string>& root = nRoot == 1 ? m_pszPathOne : m_pszPathTwo;
        if (root && !root->empty()) {
            pending.push_back(Pending{&*root, std::string()});
        }
    }
    const bool traverse = IsSet(m_dwOptions, OPT_TRAVERSE_SUBDIRS);
    std::mutex mutex;
    std::condition_variable wake;
    unsigned busy = 0;  // directories being listed, whose subdirectories may still come
    std::exception_ptr failure;

    auto lister = [&] {
        std::string path;
        std::vector<std::string> files, subdirs;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] {
                return !pending.empty() || busy == 0 || failure ||
                       m_bCancel.load(std::memory_order_relaxed);
            });
            if (pending.empty() || failure || m_bCancel.load(std::memory_order_relaxed)) {
                wake.notify_all();
                return;
            }
            Pending item = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();

            files.clear();
            subdirs.clear();
            path = *item.root;
            path += item.key;
            std::uint64_t entries = 0;
            bool listed = false;
            try {
                listed = m_fs.ListDirectory(path, [&](std::string_view name, bool isDirectory) {
                    ++entries;
                    if (!isDirectory) {
                        files.emplace_back(name);
                    } else if (traverse) {
                        subdirs.emplace_back(name);
                    }
                });
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                --busy;
                wake.notify_all();
                return;
            }
            m_nEntriesScanned.fetch_add(entries, std::memory_order_relaxed);

            lock.lock();
            --busy;
            if (listed) {
                CNameList& names = m_pDirList[item.key].m_pNames;
                for (const std::string& file : files) {
                    names.Insert(file);
                }
                names.Insert(".");
                for (const std::string& sub : subdirs) {
                    std::string subKey = item.key;
                    subKey += sub;
                    subKey += '/';
                    pending.push_back(Pending{item.root, std::move(subKey)});
                }
            }
            if (subdirs.size() > 1 || busy == 0) {
                wake.notify_all();
            } else if (!subdirs.empty()) {
                wake.notify_one();
            }
        }
    };

    const unsigned nThreads = ThreadCount();
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < nThreads; ++t) {
        threads.emplace_back(lister);
    }
    lister();
    for (std::thread& t : threads) {
        t.join();
    }
    if (failure) {
        Reset();
        std::rethrow_exception(failure);
    }
    ThrowIfCancelled();
}

void CCompareEngine::AddEntry(std::string_view dir, std::string_view name) {
    auto it = m_pDirList.find(dir);
    if (it == m_pDirList.end()) {
        it = m_pDirList.emplace(std::string(dir), CDirNode()).first;
    }
    it->second.m_pNames.Insert(name);
}

void CCompareEngine::BuildPaths(const Job& job, std::string& one, std::string& two) const {
    one = *m_pszPathOne;
    one += *job.key;
    two = *m_pszPathTwo;
    two += *job.key;
    if (job.name) {
        one += *job.name;
        two += *job.name;
    } else {
        // A directory is named without its trailing separator, but the file-system root stays "/".
        if (one.size() > 1) {
            one.pop_back();
        }
        if (two.size() > 1) {
            two.pop_back();
        }
    }
}

void CCompareEngine::TestJob(const Job& job, const std::string& one, const std::string& two,
                             PairOutcome& outcome) {
    if (job.name) {
        TestFilePair(m_fs, one, two, m_dwOptions, outcome);
    } else {
        // The roots are what the user named: reach them through a symbolic link.
        TestDirectoryPair(m_fs, one, two, m_dwOptions, job.key->empty(), outcome);
    }
}

void CCompareEngine::CompareAll() {
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_nPairsCompared.store(0, std::memory_order_relaxed);
    if (m_pDirList.empty() || !m_pszPathOne || !m_pszPathTwo) {
        return;
    }
    std::vector<Job> jobs;
    for (auto& [key, node] : m_pDirList) {
        jobs.push_back(Job{&key, nullptr});
        for (const std::string& name : node.m_pNames) {
            if (name != ".") {
                jobs.push_back(Job{&key, &name});
            }
        }
    }
    const unsigned nThreads = ThreadCount();
    try {
        if (nThreads <= 1 || jobs.size() < 2) {
            CompareInOrder(jobs.data(), jobs.size());
        } else {
            CompareInParallel(jobs.data(), jobs.size(), nThreads);
        }
    } catch (...) {
        if (m_pList) {
            m_pList->Flush();
        }
        Reset();
        m_bCancel.store(false, std::memory_order_relaxed);
        throw;
    }
    if (m_pList) {
        m_pList->Flush();
    }
    // The pass drains the name lists; the directory nodes stay until Reset.
    for (auto& entry : m_pDirList) {
        entry.second.m_pNames.Clear();
    }
}

void CCompareEngine::CompareInOrder(const Job* jobs, std::size_t count) {
    std::string one, two;
    PairOutcome outcome;
    auto lastFlush = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        if (m_bCancel.load(std::memory_order_relaxed)) {
            throw CCompareCancelled();
        }
        if (m_pList && (i & 63) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastFlush >= kFlushInterval) {
                m_pList->Flush();
                lastFlush = now;
            }
        }
        BuildPaths(jobs[i], one, two);
        outcome = PairOutcome();
        TestJob(jobs[i], one, two, outcome);
        ApplyOutcome(outcome, jobs[i].name == nullptr, one, two);
    }
}

void CCompareEngine::CompareInParallel(const Job* jobs, std::size_t count, unsigned nThreads) {
    // Workers claim pairs in order and test them at most kWindow ahead of the next pair to apply;
    // this thread applies the outcomes strictly in order, so rows and counts are those of the
    // sequential pass. Claims and completions are atomics: no lock is shared per pair, and a
    // waiting thread is woken only when there is something for it.
    constexpr std::size_t kWindow = 1024;
    struct Slot {
        std::string one, two;
        PairOutcome outcome;
        std::atomic<bool> done{false};
    };
    std::vector<Slot> slots(std::min(kWindow, count));
    const std::size_t window = slots.size();
    std::atomic<std::size_t> nextClaim{0};
    std::atomic<std::size_t> applied{0};  // pairs applied so far
    std::atomic<bool> stop{false};

    auto worker = [&] {
        for (;;) {
            const std::size_t i = nextClaim.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) {
                return;
            }
            for (std::size_t seen = applied.load(std::memory_order_acquire); i >= seen + window;
                 seen = applied.load(std::memory_order_acquire)) {
                if (stop.load(std::memory_order_relaxed)) {
                    return;
                }
                applied.wait(seen, std::memory_order_acquire);
            }
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            Slot& slot = slots[i % window];
            BuildPaths(jobs[i], slot.one, slot.two);
            slot.outcome = PairOutcome();
            if (!m_bCancel.load(std::memory_order_relaxed)) {
                TestJob(jobs[i], slot.one, slot.two, slot.outcome);
            }
            slot.done.store(true, std::memory_order_release);
            slot.done.notify_one();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(nThreads);
    auto stopWorkers = [&] {
        stop.store(true, std::memory_order_relaxed);
        applied.fetch_add(window, std::memory_order_release);  // lets every waiter see `stop`
        applied.notify_all();
        for (std::thread& t : threads) {
            t.join();
        }
        threads.clear();
    };
    try {
        for (unsigned t = 0; t < nThreads; ++t) {
            threads.emplace_back(worker);
        }
        auto lastFlush = std::chrono::steady_clock::now();
        std::size_t lastNotified = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Slot& slot = slots[i % window];
            if (!slot.done.load(std::memory_order_acquire)) {
                // Nothing to add until this pair is tested: hand on what the sink holds, and let
                // the workers see every slot freed so far.
                applied.store(i, std::memory_order_release);
                applied.notify_all();
                lastNotified = i;
                if (m_pList) {
                    m_pList->Flush();
                    lastFlush = std::chrono::steady_clock::now();
                }
                slot.done.wait(false, std::memory_order_acquire);
            }
            if (m_bCancel.load(std::memory_order_relaxed)) {
                throw CCompareCancelled();
            }
            ApplyOutcome(slot.outcome, jobs[i].name == nullptr, slot.one, slot.two);
            slot.done.store(false, std::memory_order_relaxed);
            // Wake waiting workers in bunches, not once per pair.
            if (i + 1 - lastNotified >= window / 4) {
                applied.store(i + 1, std::memory_order_release);
                applied.notify_all();
                lastNotified = i + 1;
            }
            if (m_pList && (i & 255) == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastFlush >= kFlushInterval) {
                    m_pList->Flush();
                    lastFlush = now;
                }
            }
        }
    } catch (...) {
        stopWorkers();
        throw;
    }
    stopWorkers();
}

void CCompareEngine::ApplyOutcome(const PairOutcome& outcome, bool isDirectory,
                                  const std::string& pathOne, const std::string& pathTwo) {
    for (std::uint8_t r = 0; r < outcome.rowCount; ++r) {
        const OutcomeRow& row = outcome.rows[r];
        const std::string_view one = row.place == RowPlace::TwoOnly ? kPlaceholder : pathOne;
        const std::string_view two = row.place == RowPlace::OneOnly ? kPlaceholder : pathTwo;
        const std::string_view desc = DescriptionText(row.text);
        switch (row.op) {
            case RowOp::Difference:
                AddDifferenceRow(one, two, desc, row.icon);
                break;
            case RowOp::Error:
                AddErrorRow(one, two, desc, row.icon);
                break;
            case RowOp::Same:
                AddSameRow(one, two, desc, row.icon);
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
    ApplyOutcome(outcome, true, pathOne, pathTwo);
}

void CCompareEngine::CompareFiles(const std::string& pathOne, const std::string& pathTwo) {
    PairOutcome outcome;
    TestFilePair(m_fs, pathOne, pathTwo, m_dwOptions, outcome);
    ApplyOutcome(outcome, false, pathOne, pathTwo);
}

void CCompareEngine::AddRow(std::string_view one, std::string_view two, std::string_view desc,
                            int icon) {
    if (m_pList) {
        m_pList->AppendRow(one, two, desc, icon);
    }
    ++m_nNextRow;
}

void CCompareEngine::AddDifferenceRow(std::string_view one, std::string_view two,
                                      std::string_view desc, int icon) {
    if (IsSet(m_dwOptions, OPT_SHOW_DIFFERENCES)) {
        AddRow(one, two, desc, icon);
    }
}

void CCompareEngine::AddErrorRow(std::string_view one, std::string_view two, std::string_view desc,
                                 int icon) {
    AddRow(one, two, desc, icon);
}

void CCompareEngine::AddSameRow(std::string_view one, std::string_view two, std::string_view desc,
                                int icon) {
    if (!IsSet(m_dwOptions, OPT_SHOW_DIFFERENCES)) {
        AddRow(one, two, desc, icon);
    }
}

void CCompareEngine::Reset() {
    m_nDirsDifferent = m_nDirsSame = m_nFilesDifferent = m_nFilesSame = m_nNextRow = 0;
    m_pDirList.clear();
}

}  // namespace brindlemark
