#include "TreeScan.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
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
#include "Threads.h"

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

// The most directories a lister takes at a time. Each hand-over of the scan's lock moves it and
// the heaps under it to another processor, and may wake a lister that slept: on 15 processors
// the Linux tree listed and compared in 0.27 s taking 8 at a time against 0.30 s taking one.
constexpr std::size_t kBatch = 8;

// Runs the parts of a large sort or merge of names (CNameList::PartRunner) each on a thread of
// its own where one can be had: the lister that sorts or merges waits for them meanwhile.
void RunPartsApart(std::size_t count, const std::function<void(std::size_t)>& part) {
    std::vector<std::future<void>> parts;
    for (std::size_t p = 1; p < count; ++p) {
        RunApartOrHere(parts, [&part, p] { part(p); });
    }
    part(0);
    for (std::future<void>& done : parts) {
        done.get();
    }
}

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

void CTreeScan::Run(const std::vector<Root>& roots, bool traverse, CDirIndex& index) {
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
    // Keys are compared through the index, never made: a key is as long as the tree is deep.
    const auto pendingAfter = [&index](const Pending& a, const Pending& b) {
        return index.CompareKeys(a.Key(), b.Key()) > 0;
    };
    const auto listedAfter = [&index](std::uint32_t a, std::uint32_t b) {
        return index.CompareKeys(index.KeyOf(a), index.KeyOf(b)) > 0;
    };
    std::vector<Pending> pending;          // a heap, smallest key on top
    std::vector<std::uint32_t> listed;     // nodes listed on some root, not handed on; a heap too
    std::vector<const Pending*> underWay;  // the directories being listed
    for (const Root& root : roots) {
        pending.push_back(Pending{&root, nullptr, std::string(), CDirNode::kNoParent, {}, {}});
    }
    unsigned busy = 0;  // directories being listed, whose subdirectories may still come
    std::exception_ptr failure;
    m_bStopped.store(false, std::memory_order_relaxed);
    const auto stopped = [this] {
        return m_bCancel.load(std::memory_order_relaxed) ||
               m_bStopped.load(std::memory_order_relaxed);
    };
    // Per-directory pattern files apply to their own tree: each root's listing of a
    // directory reads that root's file.
    const std::string* perDirectory = m_pFilter && !m_pFilter->PerDirectoryFile().empty()
                                          ? &m_pFilter->PerDirectoryFile()
                                          : nullptr;
    const CPathFilter* filter =
        m_pFilter && (!m_pFilter->Empty() || perDirectory) ? m_pFilter : nullptr;
    const bool ignoreCase = index.IgnoresCase();

    // Hands on, in key order, the listed nodes that no directory still to list can sort before.
    // With the lock held.
    const auto handOn = [&] {
        bool handed = false;
        std::optional<CDirIndex::KeyRef> mark;
        if (!pending.empty()) {
            mark = pending.front().Key();
        }
        for (const Pending* item : underWay) {
            if (!mark || index.CompareKeys(item->Key(), *mark) < 0) {
                mark = item->Key();
            }
        }
        while (!listed.empty() &&
               (!mark || index.CompareKeys(index.KeyOf(listed.front()), *mark) < 0)) {
            std::pop_heap(listed.begin(), listed.end(), listedAfter);
            if (m_nodeReady && !failure) {
                try {
                    m_nodeReady(listed.back());
                    handed = true;
                } catch (...) {
                    failure = std::current_exception();  // out of memory: ends the scan
                    m_wake.notify_all();
                }
            }
            listed.pop_back();
        }
        return handed;
    };

    // What a lister found in one directory, kept until it records them all.
    struct Listing {
        CNameList files;
        std::vector<std::string> subdirs;
        // Where names ignore case, subdirectories whose names differ only in case: each is
        // the directory of exactly its name (CDirIndex::PairExactly).
        std::vector<std::string> exactSubdirs;
        std::shared_ptr<IDirectory> dir;
        std::shared_ptr<const CPatternScope> scope;  // the pattern files that apply below
        std::shared_ptr<const CListingMarks> marks;  // of a large listing's names
        std::vector<std::string> excludedDirs;       // the subdirectories the filter left out
        bool isListed = false;
        // Every entry not a directory was a regular file, and there was one at least.
        bool onlyRegular = false;
    };
    auto lister = [&] {
        // The directories taken, smallest key first. Room for a whole batch from the start:
        // `underWay` points at them, so they never move.
        std::vector<Pending> items;
        items.reserve(kBatch);
        std::vector<Listing> listings;
        // Takes the smallest pending directories into `items`: a few at a time while there are
        // many, so that their records share one lock, but no more than an even share. With the
        // lock held.
        const auto take = [&] {
            const std::size_t share = pending.size() / m_nThreads;
            const std::size_t n = std::clamp<std::size_t>(share, 1, kBatch);
            items.clear();
            for (std::size_t k = 0; k < n; ++k) {
                std::pop_heap(pending.begin(), pending.end(), pendingAfter);
                items.push_back(std::move(pending.back()));
                pending.pop_back();
            }
            busy += static_cast<unsigned>(n);
            for (const Pending& item : items) {
                underWay.push_back(&item);
                if (m_listing) {
                    m_listing(item.parentNode, item.name);
                }
            }
        };
        const auto leave = [&] {
            for (const Pending& item : items) {
                std::erase(underWay, &item);
            }
            busy -= static_cast<unsigned>(items.size());
        };
        bool taken = false;  // the next directories were taken as the last ones were recorded
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!taken) {
                m_wake.wait(lock,
                            [&] { return !pending.empty() || busy == 0 || failure || stopped(); });
                if (pending.empty() || failure || stopped()) {
                    m_wake.notify_all();
                    return;
                }
                take();
                lock.unlock();
            }

            listings.resize(items.size());
            std::uint64_t entries = 0;
            try {
                for (std::size_t k = 0; k < items.size(); ++k) {
                    Pending& item = items[k];
                    Listing& out = listings[k];
                    out.files = CNameList();
                    out.files.SetIgnoreCase(ignoreCase);
                    out.subdirs.clear();
                    out.onlyRegular = true;
                    out.isListed = false;
                    out.marks.reset();
                    out.excludedDirs.clear();
                    if (stopped()) {
                        item.parent.reset();
                        continue;  // the rest of the batch is not listed: a stop ends it
                    }
                    bool anyFile = false;
                    std::uint64_t found = 0;
                    int error = 0;
                    CLargeListing large(
                        ignoreCase || item.root->nRoot != 1 ? nullptr : &m_largeListing,
                        m_nLargeFrom, item.parentNode, item.name, out.files);
                    out.dir =
                        item.parent
                            ? std::shared_ptr<IDirectory>(item.parent->OpenDirectory(item.name))
                        : item.root->dir ? *item.root->dir
                                         : std::shared_ptr<IDirectory>(
                                               item.root->fs->OpenRoot(*item.root->path, error));
                    item.parent.reset();
                    // The command's own patterns decide first, then the pattern files from
                    // the deepest up, as git orders its command line and its ignore files.
                    out.scope =
                        perDirectory && out.dir
                            ? ReadPatternScope(*out.dir, *item.root->fs, *item.root->path, item.key,
                                               *perDirectory, ignoreCase, item.scope)
                            : item.scope;
                    const auto excluded = [&](std::string_view name, bool isDirectory) {
                        if (!filter) {
                            return false;
                        }
                        CPathMatch match = filter->Decide(item.key, name, isDirectory);
                        if (match.verdict == CPathMatch::Verdict::None) {
                            match = DecideInScopes(out.scope.get(), item.key, name, isDirectory);
                        }
                        return match.verdict == CPathMatch::Verdict::Excluded;
                    };
                    out.isListed =
                        out.dir && out.dir->ListWithTypes([&](std::string_view name,
                                                              bool isDirectory, bool isRegular) {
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
                            } else if (traverse) {
                                out.subdirs.emplace_back(name);
                            }
                        });
                    if (out.isListed) {
                        out.marks = large.Finish();
                        // Sorted here, in parallel, so that the index only merges.
                        out.files.Insert(".");
                        out.files.SortNow(RunPartsApart);
                        out.onlyRegular = out.onlyRegular && anyFile;
                        entries += found;
                        out.exactSubdirs.clear();
                        if (ignoreCase && out.subdirs.size() > 1) {
                            std::vector<std::string_view> sorted(out.subdirs.begin(),
                                                                 out.subdirs.end());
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
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                leave();
                m_wake.notify_all();
                return;
            }
            m_nEntriesScanned.fetch_add(entries, std::memory_order_relaxed);

            LockSoon(lock);
            leave();
            // Recording allocates (nodes, names, the heaps): out of memory ends the scan as a
            // listing that threw does, with the lock held.
            try {
                for (std::size_t k = 0; k < items.size(); ++k) {
                    Pending& item = items[k];
                    Listing& out = listings[k];
                    if (!out.isListed) {
                        continue;
                    }
                    // A directory gets its node once it was listed: one that cannot be listed
                    // records nothing.
                    std::uint32_t id;
                    if (item.parentNode == CDirNode::kNoParent) {
                        const bool made = index.NodeCount() == 0;
                        id = index.Root();
                        if (made) {
                            listed.push_back(id);
                            std::push_heap(listed.begin(), listed.end(), listedAfter);
                        }
                    } else {
                        const std::size_t before = index.NodeCount();
                        id = index.Child(item.parentNode, item.name, item.root->nRoot);
                        if (index.NodeCount() != before) {
                            listed.push_back(id);
                            std::push_heap(listed.begin(), listed.end(), listedAfter);
                        }
                    }
                    CDirNode& node = index.Node(id);
                    node.m_bPresent = true;
                    if (out.onlyRegular) {
                        node.m_nOnlyRegular |=
                            static_cast<std::uint8_t>(1u << (item.root->nRoot - 1));
                    }
                    node.m_pNames.Merge(std::move(out.files), RunPartsApart);
                    if (out.marks) {
                        node.m_pAhead = std::move(out.marks);
                    }
                    if (!out.excludedDirs.empty()) {
                        node.AddExcludedDirectories(item.root->nRoot, std::move(out.excludedDirs));
                    }
                    for (const std::string& name : out.exactSubdirs) {
                        index.PairExactly(id, name);
                    }
                    for (std::string& sub : out.subdirs) {
                        std::string key;
                        if (filter) {
                            key = item.key;
                            key += sub;
                            key += '/';
                        }
                        pending.push_back(Pending{item.root, out.dir, std::move(sub), id,
                                                  std::move(key), out.scope});
                        std::push_heap(pending.begin(), pending.end(), pendingAfter);
                    }
                }
            } catch (...) {
                failure = std::current_exception();
                m_wake.notify_all();
                return;
            }
            const bool handed = handOn();
            // The next directories are taken under this same lock: one lock for each batch.
            taken = !pending.empty() && !failure && !stopped();
            if (taken) {
                take();
            }
            // Listers to wake: as many as there are directories left for them, and all of
            // them once the scan is over. The directories this lister took are not theirs.
            const bool wakeAll = pending.size() > 1 || busy == 0;
            const bool wakeOne = !pending.empty();
            // The system calls go outside the lock: the closes, the wake-ups.
            lock.unlock();
            for (Listing& out : listings) {
                out.dir.reset();  // the pending children hold it while they wait
                out.scope.reset();
            }
            if (handed && m_handedOn) {
                m_handedOn();
            }
            if (wakeAll) {
                m_wake.notify_all();
            } else if (wakeOne) {
                m_wake.notify_one();
            }
            if (!taken) {
                LockSoon(lock);
            }
        }
    };

    std::optional<CWorkerPool> ownPool;
    if (!m_pPool) {
        ownPool.emplace(m_bCancel);
    }
    // The listers hand open directories to one another: they keep the process's handles.
    CWorkerPool::CCrew listers(m_pPool ? *m_pPool : *ownPool, CWorkerPool::Setup::Shared);
    for (unsigned t = 1; t < m_nThreads; ++t) {
        if (!listers.Start([&lister](unsigned) { lister(); })) {
            break;  // no more threads to be had: the ones there list it all
        }
    }
    lister();
    listers.Join();
    if (!failure && !stopped()) {
        std::unique_lock lock(m_mutex);
        const bool handed = handOn();
        lock.unlock();
        if (handed && m_handedOn) {
            m_handedOn();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace brindlemark
