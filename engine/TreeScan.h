#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CDirIndex.h"
#include "CWorkerPool.h"
#include "LargeListing.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

class CPathFilter;

// Lists directory trees into the directory index on a pool of threads. Each directory is listed
// once and the index is a sorted set, so neither the order of listing nor the number of threads
// changes what the index holds.
//
// Its parts: the pending heap (directories still to list, smallest key on top), the directories
// under way, the heap of nodes listed but not handed on, all under one lock (CTreeScan::CRun);
// the listers, a crew of the run's CWorkerPool, which take a batch under the lock, list it
// without, and record it under the lock again; the index (CDirIndex), which only the lock's
// holder changes. A directory's life:
//
//   pending --Take (smallest keys, a batch)--> under way --ListOne, no lock--> listed
//                                                                                 |
//                                     Record: its node made, its subdirectories pending
//                                                                                 v
//   handed on (SetNodeReady, in key order) <--the watermark passes its key-- node listed
//
// The watermark is the smallest key pending or under way; a node below it is final.
//
// The directories still to list are taken smallest key first (NameOrder.h on whole keys, as
// CDirIndex::CompareKeys compares them), over every root. The smallest key still to list or being
// listed is a watermark: a directory can only be found below one still to list, so every node whose
// key sorts before it is final, names and all. Those nodes are handed on in key order as the
// watermark passes them, so a compare can test their pairs while the rest is listed.
class CTreeScan {
public:
    // A root to list: its path (ending with '/'), the file system it is on and which root of the
    // compare it is (1 or 2: whose spelling of a name the index keeps where it ignores case).
    struct Root {
        IFileSystem* fs;
        const std::string* path;
        int nRoot = 1;
        // The root opened already (it may be null: it cannot be opened), which the scan lists
        // through; null: the scan opens it.
        const std::shared_ptr<IDirectory>* dir = nullptr;
    };

    // A scan on `nThreads` threads (the calling one included; at least one). It stops early once
    // `cancel` is set, and adds every entry it meets to `entriesScanned`.
    CTreeScan(unsigned nThreads, const std::atomic<bool>& cancel,
              std::atomic<std::uint64_t>& entriesScanned);

    // Lists each root of `roots` into `index` as its root node, and when `traverse` is set every
    // directory below, as the node of its name under its parent's. A directory
    // records "." for itself and the name of every entry that is not a directory; a directory that
    // cannot be listed records nothing. Returns early, with the index part-filled, when cancelled;
    // an exception thrown by the file system ends the scan and is thrown on.
    void Run(const std::vector<Root>& roots, bool traverse, CDirIndex& index);

    // Calls `ready` with each node that is final, in ascending key order, each once; every node
    // the scan made is handed on by the time Run returns normally. Called with the scan's lock
    // held (no other node is made meanwhile): it must be quick; what it throws ends the scan.
    void SetNodeReady(std::function<void(std::uint32_t node)> ready) {
        m_nodeReady = std::move(ready);
    }
    // Calls `handedOn` after nodes were handed on, without the scan's lock, on any of the
    // scan's threads and possibly on several at once: the place for what wakes their readers.
    void SetHandedOn(std::function<void()> handedOn) { m_handedOn = std::move(handedOn); }
    // Calls `listing(parent, name)` for each directory as its listing starts: the index node of
    // its parent and its own name (kNoParent and "" for a root), on the thread that lists it,
    // with the scan's lock held.
    void SetListingHook(std::function<void(std::uint32_t parent, std::string_view name)> listing) {
        m_listing = std::move(listing);
    }
    // A run of the names of a large listing (CListedRun).
    using ListedRun = CListedRun;
    // Calls `listed(run)` for the names of each directory of root one that holds at least
    // `from` files, a run at a time while its listing goes on, from its first name: so that
    // pairs of a large directory can be looked at before the directory is final. Only for an
    // index that does not ignore case. Called on the lister's thread without the scan's lock;
    // what it throws ends the scan. The run's marks (CListingMarks) are the caller's: the
    // directory's node keeps them (CDirNode::m_pAhead), and a name the listing saw as a regular
    // file is marked so (CListingMarks::CRun::Regular).
    void SetLargeListing(std::function<void(ListedRun&&)> listed, std::size_t from) {
        m_largeListing = std::move(listed);
        m_nLargeFrom = from;
    }
    // Makes a scan under way return soon, as a cancel does; any thread.
    void Stop();
    // Starts the listers on `pool` (else on a pool of its own); before Run.
    void SetPool(CWorkerPool& pool) { m_pPool = &pool; }

    // Leaves out every entry that `filter` excludes (null: none): an excluded file is not
    // recorded and an excluded directory is neither recorded nor listed, nor anything below it.
    // The filter must outlive the runs.
    void SetFilter(const CPathFilter* filter) { m_pFilter = filter; }

private:
    class CRun;

    const CPathFilter* m_pFilter = nullptr;
    CWorkerPool* m_pPool = nullptr;
    CWorkerPool* m_pRunPool = nullptr;  // the pool of the Run under way: m_pPool or its own
    // The runner of a large sort's or merge's parts (CNameList::PartRunner): the listers that
    // sort or merge wait for them on the run's pool.
    CNameList::PartRunner Parts() const {
        return
            [pool = m_pRunPool](std::size_t count, const std::function<void(std::size_t)>& part) {
                pool->RunParts(count, part);
            };
    }
    std::function<void(std::uint32_t)> m_nodeReady;
    std::function<void()> m_handedOn;
    std::function<void(std::uint32_t, std::string_view)> m_listing;
    std::function<void(ListedRun&&)> m_largeListing;
    std::size_t m_nLargeFrom = 0;
    std::mutex m_mutex;  // guards the index and the lists of a run
    std::condition_variable m_wake;
    std::atomic<bool> m_bStopped{false};
    unsigned m_nThreads;
    const std::atomic<bool>& m_bCancel;
    std::atomic<std::uint64_t>& m_nEntriesScanned;
};

}  // namespace brindlemark
