#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "CIdleWorkers.h"
#include "CWorkerPool.h"

namespace brindlemark {

// The compare pass's scheduler. Its parts:
//   COrderedFeed   how many items exist (published by the scan as nodes become final), how many
//                  are claimed, and where idle workers sleep (CIdleWorkers);
//   COrderedPass   the window of slots, the workers' claims and steals, the applying loop;
//   IOrderedWork   what is done with an item: Test on any thread, Apply in order on one;
//   CWorkerPool    the threads (a crew for the workers) and when they may grow.
//
// An item's life (i below the published count; slot i % kWindow):
//
//   published --claim (a run, by a worker)--> claimed --Test, once i < applied + kWindow--> done
//       |                                        ^                                          |
//       +--nobody claimed it and QuickToTest: ---+ (the applying thread tests it itself)    |
//                                                                                           v
//                       slot free again <--Apply, strictly in order, on the applying thread
//
// A worker with nothing to claim steals the next items of the run furthest behind, does the
// work's Idle work, or sleeps; the applying thread flushes before it waits.

// What an ordered pass does with each item.
class IOrderedWork {
public:
    virtual ~IOrderedWork() = default;
    // Tests item `i` into slot `slot` (below COrderedPass::Slots()) on the worker numbered
    // `worker` (below COrderedPass::Workers(); one worker tests one item at a time). Called on
    // any thread, in no fixed order, never for an item whose slot is still waiting to be applied;
    // must not throw.
    virtual void Test(std::size_t i, std::size_t slot, unsigned worker) = 0;
    // Applies item `i` from the slot it was tested into: on the thread that runs the pass,
    // strictly in item order. May throw; the pass then ends and throws it on.
    virtual void Apply(std::size_t i, std::size_t slot) = 0;
    // Hands on what has been applied so far; same thread as Apply. May throw.
    virtual void Flush() = 0;
    // Called when the pass ends early, before it waits for the tests under way: they should
    // give up soon.
    virtual void Abort() {}
    // Asked on the applying thread before it waits for an item still being tested: true when
    // the tests have been waiting for something other than the processors (a disk), so that
    // one more worker would keep more of it busy. The pass then starts one, up to the most it
    // was allowed (COrderedPass::AllowGrowth).
    virtual bool WantsAnotherWorker() { return false; }
    // Where a worker's claim of the items from `first` on ends (one past its last item), when
    // the items below `available` exist: a run of neighbouring items that one thread tests best,
    // though workers with nothing else to do take items of it too. Between first + 1 and
    // `available`; called on any thread, often. By default the next few items.
    virtual std::size_t RunEnd(std::size_t first, std::size_t available) {
        return std::min(first + kDefaultRun, available);
    }
    // The items a claim takes by default.
    static constexpr std::size_t kDefaultRun = 8;
    // Work that is no item, for worker `worker` while it has no item to test: true when it did
    // some, false when there is none. It should end soon once `itemsWaiting()` is true: items
    // came that no worker has claimed yet. Any worker thread; must not throw.
    virtual bool Idle(unsigned worker, const std::function<bool()>& itemsWaiting) {
        (void)worker;
        (void)itemsWaiting;
        return false;
    }
    // True when Idle has work for worker `worker`: its last look before it sleeps. Whoever
    // gives Idle work makes this true first and then wakes a worker (COrderedFeed::WakeWorker).
    virtual bool HasIdleWork(unsigned worker) {
        (void)worker;
        return false;
    }
    // True when item `i` is quick to test (it reads no file's content): the thread that applies
    // then tests it itself where no worker has claimed it yet, instead of waking one and
    // waiting for it. On the applying thread, for an item that exists.
    virtual bool QuickToTest(std::size_t i) {
        (void)i;
        return false;
    }
    // Called on each worker thread as it starts and as it stops (the last call it makes); not
    // for the applying thread, which tests as the last worker (COrderedPass::Workers).
    virtual void WorkerStarted(unsigned worker) { (void)worker; }
    virtual void WorkerStopping(unsigned worker) { (void)worker; }
};

// The count of a pass's items while they are still being made: the producer publishes how many
// exist so far, then that no more come; the pass reads it from any thread.
class COrderedFeed {
public:
    // Set once no more items come.
    static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;
    // Set when the feed ended early (the producer failed or was stopped): the pass then ends
    // with CCompareCancelled once it has applied what was published.
    static constexpr std::uint64_t kAborted = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kCountMask = kAborted - 1;

    COrderedFeed() = default;
    // A feed of `count` items that is closed already (a pass over a list made beforehand).
    explicit COrderedFeed(std::size_t count) : m_state(count | kClosed) {}

    // Publishes that items 0 to `count` - 1 exist; a count below one published already changes
    // nothing. What was written for them before the call is seen by the threads that test and
    // apply them. Any thread, several at once. `wakeFor` (at most `count`): the items from it on
    // are quick to test (IOrderedWork::QuickToTest), and wake no worker while one is awake.
    void Publish(std::size_t count, std::size_t wakeFor);
    void Publish(std::size_t count) { Publish(count, count); }
    // Publishes that no more items come; `aborted`: the producer ended early.
    void Close(bool aborted);

    std::atomic<std::uint64_t>& State() { return m_state; }

    // Where the workers of a pass sleep while there is nothing to claim: woken one at a time,
    // the last to sleep first, when items come, and all at once when the feed closes. One woken
    // worker wakes the next while items are left, so a feed that grows a few items at a time
    // wakes a few threads, not all.
    CIdleWorkers& Idle() { return m_idle; }
    // How many items the workers have claimed, and how many workers run: written by the pass.
    std::atomic<std::size_t>& Claimed() { return m_claimed; }
    // The most `wakeFor` published.
    std::size_t WakeFor() const { return m_wakeFor.load(std::memory_order_relaxed); }
    std::atomic<std::uint32_t>& Running() { return m_running; }
    // Wakes a sleeping worker where none is awake, or where more of the first `count` items are
    // unclaimed than the workers awake take in one claim each: a trickle of items (a chain of
    // directories, each handed on alone) stays with the few workers at hand, whose handles
    // reach it, and a flood wakes them all. Any thread.
    void WakeIfBehind(std::size_t count);
    // Wakes one sleeping worker, if one sleeps.
    void WakeWorker() { m_idle.WakeOne(); }
    // Wakes every sleeping worker.
    void WakeAllWorkers() { m_idle.WakeAll(); }

private:
    std::atomic<std::uint64_t> m_state{0};
    CIdleWorkers m_idle;
    std::atomic<std::uint32_t> m_running{0};
    std::atomic<std::size_t> m_claimed{0};
    std::atomic<std::size_t> m_wakeFor{0};
};

// Tests items ahead on worker threads within a window of slots and applies them strictly in
// order on the calling thread, so that what Apply sees is what a sequential pass would give
// whatever the number of threads. One flush rule: Flush is called before the calling thread waits
// for an item still being tested, at least every 100 ms while items are applied, and once at the
// end of the pass.
class COrderedPass {
public:
    // A pass over `count` items on `nThreads` worker threads (0 or 1: all on the calling thread),
    // stopped with CCompareCancelled as soon as `cancel` is set.
    COrderedPass(std::size_t count, unsigned nThreads, const std::atomic<bool>& cancel);
    // A pass over the items of `feed` as they are published, until it is closed; the items are
    // applied as soon as they are tested, in order, so applying starts before the last item
    // exists. The feed must outlive the pass.
    COrderedPass(COrderedFeed& feed, unsigned nThreads, const std::atomic<bool>& cancel);

    // Lets a pass on several threads grow to `maxThreads` workers, one at a time, while the
    // work WantsAnotherWorker. Before Workers() is read.
    void AllowGrowth(unsigned maxThreads) {
        if (m_nThreads > 1) {
            m_nMaxThreads = std::max(maxThreads, m_nThreads);
        }
    }

    // Starts the workers on `pool` (else on a pool of its own), each taking `setup` as it starts.
    // Before Run.
    void SetPool(CWorkerPool& pool, CWorkerPool::Setup setup) {
        m_pPool = &pool;
        m_setup = setup;
    }

    // How many slots the work must hold.
    std::size_t Slots() const { return m_nSlots; }
    // How many workers may test items, numbered from 0. In a pass on several threads the
    // thread that applies tests quick items too, as the last of them.
    unsigned Workers() const { return m_nThreads > 1 ? m_nMaxThreads + 1 : m_nMaxThreads; }

    // Runs the pass. Throws CCompareCancelled when cancelled before the last item was applied,
    // or what Apply or Flush threw; every worker has stopped by the time it returns or throws.
    void Run(IOrderedWork& work);

    // Items a worker may test ahead of the next item to apply: wide enough that a large file
    // being read holds up no worker (bench/README.md, tuning).
    static constexpr std::size_t kWindow = 4096;

private:
    class CParallelRun;

    void RunInOrder(IOrderedWork& work);
    void RunInParallel(IOrderedWork& work);

    COrderedFeed m_ownFeed;
    COrderedFeed& m_feed;
    unsigned m_nThreads;     // the workers a pass starts with
    unsigned m_nMaxThreads;  // and the most it may grow to
    std::size_t m_nSlots;
    const std::atomic<bool>& m_bCancel;
    CWorkerPool* m_pPool = nullptr;
    CWorkerPool::Setup m_setup = CWorkerPool::Setup::Shared;
};

}  // namespace brindlemark
