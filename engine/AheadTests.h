#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LargeListing.h"

namespace brindlemark {

class CDirHandles;
class COrderedFeed;
class IDirectory;
struct CompareRequest;

// The tests run ahead in large directories: the runs of names a large listing hands on while it
// is still listed (CLargeListing), queued here and tested in the order of the listing by the
// pass's workers that have nothing else to do (IOrderedWork::Idle).
//
// Only a pair found the same is marked (CListingMarks::MarkSame): the pass then counts it, or
// gives its same row, without testing it again; any other pair is tested again in the order,
// where its rows and errors come from, as does every pair of a tree that changed in between. A
// run that marks none ends the tests ahead in its directory (against an empty folder, say), as
// the order would test all of them again. The queue is taken under a lock of its own; a run a
// worker left because pairs in the order came goes back to the queue's front.
class CAheadTests {
public:
    // Tests for the pass that reads `request`, opens through `handles`, stops on `stop` and adds
    // the bytes it reads to `bytesRead`; each must outlive this.
    CAheadTests(const CompareRequest& request, CDirHandles& handles, const std::atomic<bool>& stop,
                std::atomic<std::uint64_t>& bytesRead);
    ~CAheadTests();
    CAheadTests(const CAheadTests&) = delete;
    CAheadTests& operator=(const CAheadTests&) = delete;

    // Room for `workers` workers, numbered from 0.
    void SetWorkers(unsigned workers);
    // Lets go of what worker `worker` opened, on its own thread, before it ends.
    void ReleaseWorker(unsigned worker);

    // Queues `run` (called by the scan's listers) and wakes a worker of `feed`'s pass for it,
    // unless its directory's tests ahead ended.
    void Add(CListedRun&& run, COrderedFeed& feed);
    // Worker `worker` tests the next queued run until `itemsWaiting()`; false when none was
    // queued.
    bool Idle(unsigned worker, const std::function<bool()>& itemsWaiting);
    // True while a run is queued; any thread.
    bool HasWork() const { return m_nQueued.load(std::memory_order_seq_cst) != 0; }

private:
    // What Test did: where it left off once items were waiting (else null), and how many pairs
    // it marked.
    struct Result {
        const char* rest = nullptr;
        std::size_t marked = 0;
    };
    // The directory whose names a worker tested ahead last, on both sides; cache lines of its
    // own, as each worker writes its own.
    struct alignas(64) Opened {
        bool opened = false;
        std::uint32_t parent = 0;
        std::string name;
        std::shared_ptr<IDirectory> dir[2];
    };

    Result Test(const CListedRun& run, unsigned worker, const std::function<bool()>& itemsWaiting);

    const CompareRequest& m_request;
    CDirHandles& m_handles;
    const std::atomic<bool>& m_bStop;
    std::atomic<std::uint64_t>& m_bytesRead;
    std::vector<Opened> m_opened;  // one for each worker
    std::mutex m_mutex;
    std::deque<CListedRun> m_queue;
    std::atomic<std::size_t> m_nQueued{0};  // m_queue's size, read without the lock
    // The directories not tested ahead any more, as their parent's node and their name.
    std::vector<std::pair<std::uint32_t, std::string>> m_ended;
    COrderedFeed* m_pFeed = nullptr;  // the feed whose workers test them
};

}  // namespace brindlemark
