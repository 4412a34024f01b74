#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "HandleCache.h"

namespace brindlemark {

class CDirIndex;
class IDirectory;

// The open directories of a compare pass, for its workers: every entry is reached relative to an
// open handle of its directory, which is reached from its parent's, one component at a time
// from the roots, never through a link.
//
// Kept handles (on unless switched off): the directories met last, so that a directory is opened
// about once per side. Each worker first looks at the two it opened last on a side, without a
// lock; then in a cache the workers share, split by node into parts with a lock each, where the
// directories are opened outside the locks; a worker with a descriptor table of its own
// (SetPrivate) opens every directory itself, into a cache of its own, so that no handle it
// opened is ever used by another thread. Switched off, each Open opens from the root down.
class CDirHandles {
public:
    // Directories of `index`, which must outlive the handles; `keep`: whether they are kept.
    CDirHandles(const CDirIndex& index, bool keep);
    ~CDirHandles();
    CDirHandles(const CDirHandles&) = delete;
    CDirHandles& operator=(const CDirHandles&) = delete;

    // The roots' own handles (null where a root cannot be opened). Before any Open.
    void SetRoots(std::shared_ptr<IDirectory> one, std::shared_ptr<IDirectory> two);
    // The handle of root `side` (0, 1).
    const std::shared_ptr<IDirectory>& Root(int side) const { return m_sides[side].root; }
    // Room for `workers` workers, numbered from 0. Before any Open.
    void SetWorkers(unsigned workers);
    // Worker `worker` opens every directory itself from now on (its descriptor table is its own).
    void SetPrivate(unsigned worker, bool own);
    // Lets go of every handle worker `worker` holds, on its own thread, before it ends.
    void ReleaseWorker(unsigned worker);

    // The open directory of index node `id` on side `side` (0, 1), or null when it cannot be
    // reached. The handle stays valid until this worker's next-but-one Open of the same side: it
    // is held by the worker's own record, so that the pairs of one directory, tested on many
    // threads, share no count of its owners.
    IDirectory* Open(int side, std::uint32_t id, unsigned worker);

private:
    // The shared cache of a side is split by node, each part with a lock of its own: every
    // worker looks there whenever it moves to another directory.
    struct alignas(64) CacheShard {
        std::mutex mutex;
        CHandleCache open;
    };
    static constexpr std::size_t kShards = 16;
    struct Side {
        std::shared_ptr<IDirectory> root;
        CacheShard shards[kShards];

        CacheShard& Shard(std::uint32_t id) { return shards[id % kShards]; }
        // The handle of node `id` when it is kept, else null in `found`'s place: returns false.
        bool Find(std::uint32_t id, std::shared_ptr<IDirectory>& found);
    };
    // What a worker opened last, on each side; cache lines of its own, as each worker writes its
    // own often.
    struct alignas(64) Worker {
        std::uint32_t node[2][2];
        std::shared_ptr<IDirectory> dir[2][2];
        int older[2] = {0, 0};  // the entry of each side to replace next
        bool own = false;       // SetPrivate
        CHandleCache cache[2] = {CHandleCache(64), CHandleCache(64)};

        Worker();
    };

    // Walks up from node `id` to the nearest directory that `find(node, handle)` has at hand (at
    // worst the root of side `s`), then opens downwards from it, giving `keep(node, handle)` each
    // handle it opened; `nRoot` (1, 2) is the root of side `s`.
    template <class Find, class Keep>
    std::shared_ptr<IDirectory> OpenChain(const Side& s, std::uint32_t id, int nRoot, Find find,
                                          Keep keep) const;
    std::shared_ptr<IDirectory> OpenFromRoot(const Side& s, std::uint32_t id, int nRoot) const;
    std::shared_ptr<IDirectory> OpenOwn(const Side& s, CHandleCache& own, std::uint32_t id,
                                        int nRoot) const;
    std::shared_ptr<IDirectory> OpenShared(Side& s, std::uint32_t id, int nRoot) const;

    const CDirIndex& m_index;
    const bool m_bKeep;
    Side m_sides[2];
    std::vector<Worker> m_workers;
};

}  // namespace brindlemark
