#include "TreeScan.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "CPathFilter.h"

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
        pending.push_back(Pending{&root, nullptr, std::string(), CDirNode::kNoParent, {}});
    }
    unsigned busy = 0;  // directories being listed, whose subdirectories may still come
    std::exception_ptr failure;
    m_bStopped.store(false, std::memory_order_relaxed);
    const auto stopped = [this] {
        return m_bCancel.load(std::memory_order_relaxed) ||
               m_bStopped.load(std::memory_order_relaxed);
    };
    const CPathFilter* filter = m_pFilter && !m_pFilter->Empty() ? m_pFilter : nullptr;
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

    auto lister = [&] {
        std::vector<std::string> subdirs;
        Pending item{};
        // Takes the smallest pending directory into `item`. With the lock held.
        const auto take = [&] {
            std::pop_heap(pending.begin(), pending.end(), pendingAfter);
            item = std::move(pending.back());
            pending.pop_back();
            ++busy;
            underWay.push_back(&item);
            if (m_listing) {
                m_listing(item.parentNode, item.name);
            }
        };
        bool taken = false;  // the next directory was taken as the last one was recorded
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

            CNameList files;
            files.SetIgnoreCase(ignoreCase);
            subdirs.clear();
            std::uint64_t entries = 0;
            bool isListed = false;
            // Every entry not a directory was a regular file, and there was one at least.
            bool onlyRegular = true;
            bool anyFile = false;
            std::shared_ptr<IDirectory> dir;
            try {
                int error = 0;
                dir = item.parent
                          ? std::shared_ptr<IDirectory>(item.parent->OpenDirectory(item.name))
                          : std::shared_ptr<IDirectory>(
                                item.root->fs->OpenRoot(*item.root->path, error));
                item.parent.reset();
                isListed = dir && dir->ListWithTypes([&](std::string_view name, bool isDirectory,
                                                         bool isRegular) {
                    if (filter && filter->ExcludedEntry(item.key, name, isDirectory)) {
                        return;
                    }
                    ++entries;
                    if (!isDirectory) {
                        onlyRegular = onlyRegular && isRegular;
                        anyFile = true;
                        files.Insert(name, item.root->nRoot);
                    } else if (traverse) {
                        subdirs.emplace_back(name);
                    }
                });
                if (isListed) {
                    // Sorted here, in parallel, so that the index only merges.
                    files.Insert(".");
                    files.SortNow();
                }
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                --busy;
                std::erase(underWay, &item);
                m_wake.notify_all();
                return;
            }
            if (!isListed) {
                subdirs.clear();  // what a listing that failed part of the way gave
                entries = 0;
            }
            m_nEntriesScanned.fetch_add(entries, std::memory_order_relaxed);

            LockSoon(lock);
            --busy;
            std::erase(underWay, &item);
            if (isListed) {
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
                if (onlyRegular && anyFile) {
                    node.m_nOnlyRegular |= static_cast<std::uint8_t>(1u << (item.root->nRoot - 1));
                }
                node.m_pNames.Merge(std::move(files));
                for (std::string& sub : subdirs) {
                    std::string key;
                    if (filter) {
                        key = item.key;
                        key += sub;
                        key += '/';
                    }
                    pending.push_back(Pending{item.root, dir, std::move(sub), id, std::move(key)});
                    std::push_heap(pending.begin(), pending.end(), pendingAfter);
                }
            }
            const bool handed = handOn();
            // The next directory is taken under this same lock: one lock a directory.
            taken = !pending.empty() && !failure && !stopped();
            if (taken) {
                take();
            }
            const bool wakeAll = subdirs.size() > 1 || busy == 0;
            const bool wakeOne = !subdirs.empty();
            // The system calls go outside the lock: a close, the wake-ups.
            lock.unlock();
            dir.reset();  // the pending children hold it while they wait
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

    std::vector<std::thread> threads;
    for (unsigned t = 1; t < m_nThreads; ++t) {
        threads.emplace_back(lister);
    }
    lister();
    for (std::thread& t : threads) {
        t.join();
    }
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
