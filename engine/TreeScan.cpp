#include "TreeScan.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "CPathFilter.h"

namespace brindlemark {

CTreeScan::CTreeScan(unsigned nThreads, const std::atomic<bool>& cancel,
                     std::atomic<std::uint64_t>& entriesScanned)
    : m_nThreads(nThreads == 0 ? 1 : nThreads),
      m_bCancel(cancel),
      m_nEntriesScanned(entriesScanned) {}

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
    };
    std::vector<Pending> pending;
    for (const Root& root : roots) {
        pending.push_back(Pending{&root, nullptr, std::string(), CDirNode::kNoParent, {}});
    }
    std::mutex mutex;
    std::condition_variable wake;
    unsigned busy = 0;  // directories being listed, whose subdirectories may still come
    std::exception_ptr failure;
    const auto cancelled = [this] { return m_bCancel.load(std::memory_order_relaxed); };
    // Patterns match paths below the roots: only then does a directory carry its key.
    const bool filtered = m_pFilter && !m_pFilter->Empty();

    auto lister = [&] {
        std::vector<std::string> files, subdirs;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock,
                      [&] { return !pending.empty() || busy == 0 || failure || cancelled(); });
            if (pending.empty() || failure || cancelled()) {
                wake.notify_all();
                return;
            }
            Pending item = std::move(pending.back());
            pending.pop_back();
            ++busy;
            lock.unlock();

            files.clear();
            subdirs.clear();
            std::uint64_t entries = 0;
            bool listed = false;
            std::shared_ptr<IDirectory> dir;
            try {
                int error = 0;
                dir = item.parent
                          ? std::shared_ptr<IDirectory>(item.parent->OpenDirectory(item.name))
                          : std::shared_ptr<IDirectory>(
                                item.root->fs->OpenRoot(*item.root->path, error));
                item.parent.reset();
                const CPathFilter* filter = m_pFilter && !m_pFilter->Empty() ? m_pFilter : nullptr;
                listed = dir && dir->List([&](std::string_view name, bool isDirectory) {
                    if (filter && filter->ExcludedEntry(item.key, name, isDirectory)) {
                        return;
                    }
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
                // A directory gets its node once it was listed: one that cannot be listed
                // records nothing.
                const std::uint32_t id =
                    item.parentNode == CDirNode::kNoParent
                        ? index.Root()
                        : index.Child(item.parentNode, item.name, item.root->nRoot);
                CDirNode& node = index.Node(id);
                node.m_bPresent = true;
                for (const std::string& file : files) {
                    node.m_pNames.Insert(file, item.root->nRoot);
                }
                node.m_pNames.Insert(".");
                for (std::string& sub : subdirs) {
                    std::string key;
                    if (filtered) {
                        key = item.key;
                        key += sub;
                        key += '/';
                    }
                    pending.push_back(Pending{item.root, dir, std::move(sub), id, std::move(key)});
                }
            }
            dir.reset();  // the pending children hold it while they wait
            if (subdirs.size() > 1 || busy == 0) {
                wake.notify_all();
            } else if (!subdirs.empty()) {
                wake.notify_one();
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
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace brindlemark
