/*
 * Takes runs of listed names from a queue under one mutex, tests each pair on a spare worker and
 * marks those found the same. Add queues a run and wakes a worker; Idle takes the front run, hands
 * it to Test with the mutex released, then locks again to requeue or drop it by the result. Each
 * worker keeps its last opened directory in its own slot, so SetWorkers must come before Idle or
 * ReleaseWorker uses that slot.
 */
#include "AheadTests.h"

#include "CDirIndex.h"
#include "CNameList.h"
#include "CompareRequest.h"
#include "DirHandles.h"
#include "OrderedPass.h"
#include "PairComparison.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

CAheadTests::CAheadTests(const CompareRequest& request, CDirHandles& handles,
                         const std::atomic<bool>& stop, std::atomic<std::uint64_t>& bytesRead)
    : m_request(request), m_handles(handles), m_bStop(stop), m_bytesRead(bytesRead) {}

CAheadTests::~CAheadTests() = default;

void CAheadTests::SetWorkers(unsigned workers) {
    m_opened.resize(workers);
}

void CAheadTests::ReleaseWorker(unsigned worker) {
    m_opened[worker] = Opened();
}

void CAheadTests::Add(CListedRun&& run, COrderedFeed& feed) {
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [parent, name] : m_ended) {
            if (parent == run.parent && name == run.name) {
                return;
            }
        }
        m_pFeed = &feed;
        m_queue.push_back(std::move(run));
        m_nQueued.store(m_queue.size(), std::memory_order_seq_cst);
    }
    feed.WakeWorker();
}

bool CAheadTests::Idle(unsigned worker, const std::function<bool()>& itemsWaiting) {
    // Read without the lock, so a true here can be out of date by the time the lock is held; the
    // queue is checked again below.
    if (!HasWork()) {
        return false;  // mostly: no directory was large
    }
    CListedRun run;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            return false;
        }
        run = std::move(m_queue.front());
        m_queue.pop_front();
        m_nQueued.store(m_queue.size(), std::memory_order_seq_cst);
        if (!m_queue.empty()) {
            m_pFeed->WakeWorker();  // more to take: the next worker takes it
        }
    }
    const Result result = Test(run, worker, itemsWaiting);
    std::lock_guard lock(m_mutex);
    if (result.rest) {
        // Pairs in the order came meanwhile: they go first, and the rest of the run after.
        run.first = result.rest;
        m_queue.push_front(std::move(run));
    } else if (result.marked == 0) {
        // Erasing and noting the end under one lock leaves no gap: Add looks at m_ended under the
        // same lock, so no later run of this directory gets in. The erase compares run.name, so it
        // has to come before the move.
        std::erase_if(m_queue, [&run](const CListedRun& queued) {
            return queued.parent == run.parent && queued.name == run.name;
        });
        m_ended.emplace_back(run.parent, std::move(run.name));
    }
    m_nQueued.store(m_queue.size(), std::memory_order_seq_cst);
    return true;
}

CAheadTests::Result CAheadTests::Test(const CListedRun& run, unsigned worker,
                                      const std::function<bool()>& itemsWaiting) {
    Result result;
    if (m_bStop.load(std::memory_order_relaxed)) {
        // Idle takes zero marks as a reason to end the directory; a one keeps it out of m_ended,
        // and the run is just dropped.
        result.marked = 1;  // nothing learned
        return result;
    }
    Opened& last = m_opened[worker];
    // The flag tells an unused slot from a real key, as parent 0 with an empty name is also the
    // default. A side that failed to open stays null in the slot and is not tried again for the
    // next run of the same directory.
    if (!last.opened || last.parent != run.parent || last.name != run.name) {
        for (int side = 0; side < 2; ++side) {
            if (run.parent == CDirNode::kNoParent) {
                last.dir[side] = m_handles.Root(side);
            } else {
                IDirectory* const parent = m_handles.Open(side, run.parent, worker);
                last.dir[side] =
                    parent ? std::shared_ptr<IDirectory>(parent->OpenDirectory(run.name)) : nullptr;
            }
        }
        last.opened = true;
        last.parent = run.parent;
        last.name = run.name;
    }
    IDirectory* const one = last.dir[0].get();
    IDirectory* const two = last.dir[1].get();
    if (!one || !two) {
        return result;
    }
    CNameList::ForEachStored(run.first, run.last, [&](std::string_view name) {
        if (result.rest || m_bStop.load(std::memory_order_relaxed)) {
            return;
        }
        if (itemsWaiting()) {
            // This name was not tested, so the next run starts at it. With names a, b, c and items
            // waiting at b, a is tested, rest points to b, and c is passed over by the check
            // above.
            result.rest = name.data();
            return;
        }
        // Root one's listing saw the entry: a regular file is opened as it is looked up. Root
        // two's listing is not known yet, so that side is looked up first.
        PairOutcome outcome;
        TestFilePair(PairSide{one, name, false, run.run->Regular(name)}, PairSide{two, name},
                     m_request.options, m_bStop, outcome, m_request.timeTolerance, &m_bytesRead,
                     m_request.extraTests);
        // One FilesSame row must be the whole outcome: with a second row beside it, the pair stays
        // unmarked.
        if (outcome.rowCount == 1 && outcome.rows[0].text == RowText::FilesSame &&
            !outcome.different && outcome.readError == 0 && !outcome.stopped) {
            run.run->MarkSame(name);
            ++result.marked;
        }
    });
    return result;
}

}  // namespace brindlemark
