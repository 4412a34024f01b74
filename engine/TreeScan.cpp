#include "TreeScan.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CPathFilter.h"
#include "LargeListing.h"
#include "PatternFile.h"

namespace brindlemark {

namespace {

// Takes the mutex of `lock`, trying for a moment before it sleeps: the scan's lock is held for
// short spells by every lister in turn, and a thread put to sleep and woken for each costs more
// than the wait.
void LockSoon(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < 100; ++i) {
        if (lock.try_lock()) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

// The most directories a lister takes at a time: each hand-over of the scan's lock moves it and
// the heaps under it to another processor, and may wake a lister that slept (bench/README.md,
// tuning).
constexpr std::size_t kBatch = 8;

}  // namespace

CTreeScan::CTreeScan(unsigned nThreads, const std::atomic<bool>& cancel,
                     std::atomic<std::uint64_t>& entriesScanned)
    : m_nThreads(nThreads == 0 ? 1 : nThreads),
      m_bCancel(cancel),
      m_nEntriesScanned(entriesScanned) {}

void CTreeScan::Stop() {
    std::lock_guard lock(m_mutex);
    m_bStopped.store(true, std::memory_order_relaxed);
    m_wake.notify_all();
}

// One Run: the directories still to list, those being listed, the nodes listed and not handed
// on yet and the first failure, all under the scan's lock, and the lister's steps over them.
class CTreeScan::CRun {
public:
    CRun(CTreeScan& scan, const std::vector<Root>& roots, bool traverse, CDirIndex& index);

    // One lister's loop: takes a batch, lists it without the lock, records it and hands on
    // what became final, until nothing is left or the scan stops. Any number at once.
    void Lister();
    // Once every lister has returned: hands on what is left, or throws what ended the scan.
    void Finish();

private:
    // A directory still to list: the root named by the text `root`, or the child `name` of the
    // open directory `parent`. It is opened only when it is listed, relative to its parent and
    // never through a link, so a directory swapped for a link meanwhile is not listed at all.
    struct Pending {
        const Root* root;
        std::shared_ptr<IDirectory> parent;
        std::string name;
        std::uint32_t parentNode;  // the index node of `parent`; kNoParent for a root
        std::string key;           // "Sub/Deep/", kept only while a filter needs it
        // The per-directory pattern files of the directories above, on this root.
        std::shared_ptr<const CPatternScope> scope;

        CDirIndex::KeyRef Key() const { return CDirIndex::KeyRef{parentNode, name}; }
    };
    // What a lister found in one directory, kept until it records them all.
    struct Listing {
        CNameList files;
        std::vector<std::string> subdirs;
        std::shared_ptr<IDirectory> dir;
        std::shared_ptr<const CPatternScope> scope;  // the pattern files that apply below
        std::shared_ptr<const CListingMarks> marks;  // of a large listing's names
        std::vector<std::string> excludedDirs;       // the subdirectories the filter left out
        // Where names ignore case, subdirectories whose names differ only in case: each is the
        // directory of exactly its name (CDirIndex::PairExactly).
        std::vector<std::string> exactSubdirs;
        bool isListed = false;
        // Every entry not a directory was a regular file, and there was one at least.
        bool onlyRegular = false;
    };
    // The directories a lister took, smallest key first, and what it found in each. Room for a
    // whole batch from the start: the run's list of those under way points at them.
    struct Batch {
        Batch() { items.reserve(kBatch); }
        std::vector<Pending> items;
        std::vector<Listing> listings;
    };

    bool Stopped() const {
        return m_scan.m_bCancel.load(std::memory_order_relaxed) ||
               m_scan.m_bStopped.load(std::memory_order_relaxed) ||
               (m_scan.m_pPool && m_scan.m_pPool->Stopped());
    }
    // Keeps the exception being handled as what ended the scan, and wakes every lister.
    void Fail();
    // Takes the smallest pending directories into `batch`: a few at a time while there are many,
    // so that their records share one lock, but no more than an even share. With the lock held.
    void Take(Batch& batch);
    // The directories of `batch` are no longer under way. With the lock held.
    void Leave(Batch& batch);
    // Lists each directory of `batch` into its listing, without the lock; returns the entries
    // found. What the file system throws ends the scan.
    std::uint64_t List(Batch& batch);
    void ListOne(Pending& item, Listing& out, std::uint64_t& entries);
    // Records what `batch` found: a node for each directory listed, and its subdirectories as
    // pending. With the lock held; out of memory ends the scan.
    void Record(Batch& batch);
    // Hands on, in key order, the listed nodes that no directory still to list can sort before
    // (the watermark); true when it handed on any. With the lock held.
    bool HandOn();

    // Keys are compared through the index, never made: a key is as long as the tree is deep.
    bool PendingAfter(const Pending& a, const Pending& b) const {
        return m_index.CompareKeys(a.Key(), b.Key()) > 0;
    }
    bool ListedAfter(std::uint32_t a, std::uint32_t b) const {
        return m_index.CompareKeys(m_index.KeyOf(a), m_index.KeyOf(b)) > 0;
    }
    void PushListed(std::uint32_t id) {
        m_listed.push_back(id);
        std::push_heap(m_listed.begin(), m_listed.end(),
                       [this](std::uint32_t a, std::uint32_t b) { return ListedAfter(a, b); });
    }

    CTreeScan& m_scan;
    CDirIndex& m_index;
    const bool m_bTraverse;
    const bool m_bIgnoreCase;
    // Per-directory pattern files apply to their own tree: each root's listing of a directory
    // reads that root's file.
    const std::string* m_pPerDirectory;
    const CPathFilter* m_pFilter;            // null where nothing is left out
    std::vector<Pending> m_pending;          // a heap, smallest key on top
    std::vector<std::uint32_t> m_listed;     // nodes listed on some root, not handed on; a heap
    std::vector<const Pending*> m_underWay;  // the directories being listed
    unsigned m_nBusy = 0;  // directories being listed, whose subdirectories may still come
    // Names ignore case and a directory's name holds a byte beyond ASCII: no node is handed on
    // before the scan ends (HandOn).
    bool m_bHoldToEnd = false;
    std::exception_ptr m_failure;
};

CTreeScan::CRun::CRun(CTreeScan& scan, const std::vector<Root>& roots, bool traverse,
                      CDirIndex& index)
    : m_scan(scan),
      m_index(index),
      m_bTraverse(traverse),
      m_bIgnoreCase(index.IgnoresCase()),
      m_pPerDirectory(scan.m_pFilter && !scan.m_pFilter->PerDirectoryFile().empty()
                          ? &scan.m_pFilter->PerDirectoryFile()
                          : nullptr),
      m_pFilter(scan.m_pFilter && (!scan.m_pFilter->Empty() || m_pPerDirectory) ? scan.m_pFilter
                                                                                : nullptr) {
    for (const Root& root : roots) {
        m_pending.push_back(Pending{&root, nullptr, std::string(), CDirNode::kNoParent, {}, {}});
    }
}

void CTreeScan::CRun::Fail() {
    m_failure = std::current_exception();
    m_scan.m_wake.notify_all();
}

void CTreeScan::CRun::Take(Batch& batch) {
    const std::size_t share = m_pending.size() / m_scan.m_nThreads;
    const std::size_t n = std::clamp<std::size_t>(share, 1, kBatch);
    batch.items.clear();
    for (std::size_t k = 0; k < n; ++k) {
        std::pop_heap(m_pending.begin(), m_pending.end(),
                      [this](const Pending& a, const Pending& b) { return PendingAfter(a, b); });
        batch.items.push_back(std::move(m_pending.back()));
        m_pending.pop_back();
    }
    m_nBusy += static_cast<unsigned>(n);
    for (const Pending& item : batch.items) {
        m_underWay.push_back(&item);
        if (m_scan.m_listing) {
            m_scan.m_listing(item.parentNode, item.name);
        }
    }
}

void CTreeScan::CRun::Leave(Batch& batch) {
    for (const Pending& item : batch.items) {
        std::erase(m_underWay, &item);
    }
    m_nBusy -= static_cast<unsigned>(batch.items.size());
}

std::uint64_t CTreeScan::CRun::List(Batch& batch) {
    batch.listings.resize(batch.items.size());
    std::uint64_t entries = 0;
    for (std::size_t k = 0; k < batch.items.size(); ++k) {
        ListOne(batch.items[k], batch.listings[k], entries);
    }
    return entries;
}

void CTreeScan::CRun::ListOne(Pending& item, Listing& out, std::uint64_t& entries) {
    out.files = CNameList();
    out.files.SetIgnoreCase(m_bIgnoreCase);
    out.subdirs.clear();
    out.onlyRegular = true;
    out.isListed = false;
    out.marks.reset();
    out.excludedDirs.clear();
    if (Stopped()) {
        item.parent.reset();
        return;  // the rest of the batch is not listed: a stop ends it
    }
    bool anyFile = false;
    std::uint64_t found = 0;
    int error = 0;
    CLargeListing large(m_bIgnoreCase || item.root->nRoot != 1 ? nullptr : &m_scan.m_largeListing,
                        m_scan.m_nLargeFrom, item.parentNode, item.name, out.files);
    out.dir = item.parent ? std::shared_ptr<IDirectory>(item.parent->OpenDirectory(item.name))
              : item.root->dir
                  ? *item.root->dir
                  : std::shared_ptr<IDirectory>(item.root->fs->OpenRoot(*item.root->path, error));
    item.parent.reset();
    // The command's own patterns decide first, then the pattern files from the deepest up, as
    // git orders its command line and its ignore files.
    out.scope = m_pPerDirectory && out.dir
                    ? ReadPatternScope(*out.dir, *item.root->fs, *item.root->path, item.key,
                                       *m_pPerDirectory, m_bIgnoreCase, item.scope)
                    : item.scope;
    const auto excluded = [&](std::string_view name, bool isDirectory) {
        if (!m_pFilter) {
            return false;
        }
        CPathMatch match = m_pFilter->Decide(item.key, name, isDirectory);
        if (match.verdict == CPathMatch::Verdict::None) {
            match = DecideInScopes(out.scope.get(), item.key, name, isDirectory);
        }
        return match.verdict == CPathMatch::Verdict::Excluded;
    };
    out.isListed = out.dir && out.dir->ListWithTypes([&](std::string_view name, bool isDirectory,
                                                         bool isRegular) {
        if (excluded(name, isDirectory)) {
            if (isDirectory) {
                out.excludedDirs.emplace_back(name);
            }
            return;
        }
        ++found;
        if (!isDirectory) {
            out.onlyRegular = out.onlyRegular && isRegular;
            anyFile = true;
            large.Stored(out.files.Insert(name, item.root->nRoot), isRegular);
        } else if (m_bTraverse) {
            out.subdirs.emplace_back(name);
        }
    });
    if (out.isListed) {
        out.marks = large.Finish();
        // Sorted here, in parallel, so that the index only merges.
        out.files.Insert(".");
        out.files.SortNow(m_scan.Parts());
        out.onlyRegular = out.onlyRegular && anyFile;
        entries += found;
        out.exactSubdirs.clear();
        if (m_bIgnoreCase && out.subdirs.size() > 1) {
            std::vector<std::string_view> sorted(out.subdirs.begin(), out.subdirs.end());
            std::sort(sorted.begin(), sorted.end(), NameLessIgnoringCase());
            for (std::size_t n = 1; n < sorted.size(); ++n) {
                if (NamesEqualIgnoringCase(sorted[n - 1], sorted[n])) {
                    out.exactSubdirs.emplace_back(sorted[n]);
                }
            }
        }
    } else {
        out.subdirs.clear();  // what a listing that failed part of the way gave
    }
}

void CTreeScan::CRun::Record(Batch& batch) {
    for (std::size_t k = 0; k < batch.items.size(); ++k) {
        Pending& item = batch.items[k];
        Listing& out = batch.listings[k];
        if (!out.isListed) {
            continue;
        }
        // A directory gets its node once it was listed: one that cannot be listed records
        // nothing.
        std::uint32_t id;
        if (item.parentNode == CDirNode::kNoParent) {
            const bool made = m_index.NodeCount() == 0;
            id = m_index.Root();
            if (made) {
                PushListed(id);
            }
        } else {
            const std::size_t before = m_index.NodeCount();
            id = m_index.Child(item.parentNode, item.name, item.root->nRoot);
            if (m_index.NodeCount() != before) {
                PushListed(id);
            }
        }
        CDirNode& node = m_index.Node(id);
        node.m_bPresent = true;
        if (out.onlyRegular) {
            node.m_nOnlyRegular |= static_cast<std::uint8_t>(1u << (item.root->nRoot - 1));
        }
        node.m_pNames.Merge(std::move(out.files), m_scan.Parts());
        if (out.marks) {
            node.m_pAhead = std::move(out.marks);
        }
        if (!out.excludedDirs.empty()) {
            node.AddExcludedDirectories(item.root->nRoot, std::move(out.excludedDirs));
        }
        for (const std::string& name : out.exactSubdirs) {
            m_index.PairExactly(id, name);
        }
        for (std::string& sub : out.subdirs) {
            m_bHoldToEnd =
                m_bHoldToEnd || (m_bIgnoreCase && std::any_of(sub.begin(), sub.end(), [](char c) {
                                     return static_cast<unsigned char>(c) >= 0x80;
                                 }));
            std::string key;
            if (m_pFilter) {
                key = item.key;
                key += sub;
                key += '/';
            }
            m_pending.push_back(
                Pending{item.root, out.dir, std::move(sub), id, std::move(key), out.scope});
            std::push_heap(
                m_pending.begin(), m_pending.end(),
                [this](const Pending& a, const Pending& b) { return PendingAfter(a, b); });
        }
    }
}

bool CTreeScan::CRun::HandOn() {
    bool handed = false;
    std::optional<CDirIndex::KeyRef> mark;
    if (!m_pending.empty()) {
        mark = m_pending.front().Key();
    }
    for (const Pending* item : m_underWay) {
        if (!mark || m_index.CompareKeys(item->Key(), *mark) < 0) {
            mark = item->Key();
        }
    }
    // Where names ignore case, a directory still to list may be a node's other spelling, to be
    // merged into it: a node goes on only once it sorts before the watermark with case folded.
    // A fold that the order does not make (a name beyond ASCII) holds every node to the end.
    if (mark && m_bHoldToEnd) {
        return false;
    }
    while (!m_listed.empty() && (!mark || m_index.CompareKeys(m_index.KeyOf(m_listed.front()),
                                                              *mark, m_bIgnoreCase) < 0)) {
        std::pop_heap(m_listed.begin(), m_listed.end(),
                      [this](std::uint32_t a, std::uint32_t b) { return ListedAfter(a, b); });
        if (m_scan.m_nodeReady && !m_failure) {
            try {
                m_scan.m_nodeReady(m_listed.back());
                handed = true;
            } catch (...) {
                Fail();  // out of memory: ends the scan
            }
        }
        m_listed.pop_back();
    }
    return handed;
}

void CTreeScan::CRun::Lister() {
    Batch batch;
    bool taken = false;  // the next directories were taken as the last ones were recorded
    std::unique_lock lock(m_scan.m_mutex);
    for (;;) {
        if (!taken) {
            m_scan.m_wake.wait(
                lock, [&] { return !m_pending.empty() || m_nBusy == 0 || m_failure || Stopped(); });
            if (m_pending.empty() || m_failure || Stopped()) {
                m_scan.m_wake.notify_all();
                return;
            }
            Take(batch);
            lock.unlock();
        }
        std::uint64_t entries = 0;
        try {
            entries = List(batch);
        } catch (...) {
            lock.lock();
            Fail();
            Leave(batch);
            return;
        }
        m_scan.m_nEntriesScanned.fetch_add(entries, std::memory_order_relaxed);

        LockSoon(lock);
        Leave(batch);
        try {
            Record(batch);
        } catch (...) {
            Fail();
            return;
        }
        const bool handed = HandOn();
        // The next directories are taken under this same lock: one lock for each batch.
        taken = !m_pending.empty() && !m_failure && !Stopped();
        if (taken) {
            Take(batch);
        }
        // Listers to wake: as many as there are directories left for them, and all of them once
        // the scan is over. The directories this lister took are not theirs.
        const bool wakeAll = m_pending.size() > 1 || m_nBusy == 0;
        const bool wakeOne = !m_pending.empty();
        // The system calls go outside the lock: the closes, the wake-ups.
        lock.unlock();
        for (Listing& out : batch.listings) {
            out.dir.reset();  // the pending children hold it while they wait
            out.scope.reset();
        }
        if (handed && m_scan.m_handedOn) {
            m_scan.m_handedOn();
        }
        if (wakeAll) {
            m_scan.m_wake.notify_all();
        } else if (wakeOne) {
            m_scan.m_wake.notify_one();
        }
        if (!taken) {
            LockSoon(lock);
        }
    }
}

void CTreeScan::CRun::Finish() {
    if (!m_failure && !Stopped()) {
        std::unique_lock lock(m_scan.m_mutex);
        const bool handed = HandOn();
        lock.unlock();
        if (handed && m_scan.m_handedOn) {
            m_scan.m_handedOn();
        }
    }
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

void CTreeScan::Run(const std::vector<Root>& roots, bool traverse, CDirIndex& index) {
    m_bStopped.store(false, std::memory_order_relaxed);
    std::optional<CWorkerPool> ownPool;
    if (!m_pPool) {
        ownPool.emplace(m_bCancel);
    }
    m_pRunPool = m_pPool ? m_pPool : &*ownPool;
    CRun run(*this, roots, traverse, index);
    // The listers hand open directories to one another: they keep the process's handles.
    CWorkerPool::CCrew listers(m_pPool ? *m_pPool : *ownPool, CWorkerPool::Setup::Shared);
    for (unsigned t = 1; t < m_nThreads; ++t) {
        if (!listers.Start([&run](unsigned) { run.Lister(); })) {
            break;  // no more threads to be had: the ones there list it all
        }
    }
    run.Lister();
    listers.Join();
    run.Finish();
}

}  // namespace brindlemark
