#include "OrderedPass.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "AtomicWait.h"
#include "CompareError.h"

namespace brindlemark {

namespace {

// How long applied items may wait in a buffering sink while the pass goes on.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);

// The interval part of the flush rule, looked at every `every` items.
class CFlushClock {
public:
    void Reset() { m_last = std::chrono::steady_clock::now(); }
    bool Due(std::size_t i, std::size_t every) {
        if ((i & (every - 1)) != 0) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < kFlushInterval) {
            return false;
        }
        m_last = now;
        return true;
    }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// No item.
constexpr std::size_t kNone = SIZE_MAX;

// The run of items a worker is testing, which idle workers take items from too: the next item
// in the high bits of the word, how many are left in the low ones. Its worker sets a new run
// only once the last one is empty, so a stale word never takes an item.
struct alignas(64) ClaimedRun {
    static constexpr unsigned kLeftBits = 16;
    static constexpr std::uint64_t kLeftMask = (std::uint64_t{1} << kLeftBits) - 1;
    std::atomic<std::uint64_t> word{0};
};

}  // namespace

void COrderedFeed::Publish(std::size_t count, std::size_t wakeFor) {
    for (std::size_t seen = m_wakeFor.load(std::memory_order_relaxed);
         seen < wakeFor &&
         !m_wakeFor.compare_exchange_weak(seen, wakeFor, std::memory_order_relaxed);) {
    }
    std::uint64_t state = m_state.load(std::memory_order_relaxed);
    do {
        if ((state & kCountMask) >= count) {
            return;
        }
    } while (!m_state.compare_exchange_weak(state, (state & ~kCountMask) | count,
                                            std::memory_order_seq_cst, std::memory_order_relaxed));
    AtomicNotifyAll(m_state);  // the thread that applies
    WakeIfBehind(wakeFor);
}

void COrderedFeed::WakeIfBehind(std::size_t count) {
    // Seq_cst against a worker that counts itself asleep and then looks at the state: a worker
    // not counted yet sees the items before it sleeps, so one awake worker is enough to take
    // them. Quick items wake none: the thread that applies tests those nobody claimed.
    const unsigned sleeping = m_idle.Sleeping();
    const std::size_t unclaimed =
        count - std::min(count, m_claimed.load(std::memory_order_relaxed));
    if (sleeping == 0 || unclaimed == 0) {
        return;
    }
    const unsigned running = m_running.load(std::memory_order_seq_cst);
    const unsigned awake = running > sleeping ? running - sleeping : 0;
    if (awake == 0 || unclaimed > IOrderedWork::kDefaultRun * awake) {
        WakeWorker();
    }
}

void COrderedFeed::Close(bool aborted) {
    m_state.fetch_or(kClosed | (aborted ? kAborted : 0), std::memory_order_seq_cst);
    AtomicNotifyAll(m_state);
    WakeAllWorkers();
}

COrderedPass::COrderedPass(std::size_t count, unsigned nThreads, const std::atomic<bool>& cancel)
    : m_ownFeed(count),
      m_feed(m_ownFeed),
      m_nThreads(count < 2 ? 1 : std::max(nThreads, 1u)),
      m_nMaxThreads(m_nThreads),
      m_nSlots(m_nThreads == 1 ? std::min<std::size_t>(count, 1) : std::min(kWindow, count)),
      m_bCancel(cancel) {}

COrderedPass::COrderedPass(COrderedFeed& feed, unsigned nThreads, const std::atomic<bool>& cancel)
    : m_feed(feed),
      m_nThreads(std::max(nThreads, 1u)),
      m_nMaxThreads(m_nThreads),
      m_nSlots(m_nThreads == 1 ? 1 : kWindow),
      m_bCancel(cancel) {}

void COrderedPass::Run(IOrderedWork& work) {
    if (m_nThreads == 1) {
        RunInOrder(work);
    } else {
        RunInParallel(work);
    }
    work.Flush();
}

namespace {

// Waits until item `i` exists in `feed` or the feed is closed; returns false when it is closed
// without it, and throws CCompareCancelled when the feed was aborted or `cancel` is set. Hands
// on what was applied before it sleeps.
bool AwaitItem(std::atomic<std::uint64_t>& feed, std::size_t i, const std::atomic<bool>& cancel,
               IOrderedWork& work, const std::function<void()>& beforeSleep) {
    for (;;) {
        const std::uint64_t state = feed.load(std::memory_order_acquire);
        if (i < (state & COrderedFeed::kCountMask)) {
            return true;
        }
        if ((state & COrderedFeed::kAborted) != 0 || cancel.load(std::memory_order_relaxed)) {
            throw CCompareCancelled();
        }
        if ((state & COrderedFeed::kClosed) != 0) {
            return false;
        }
        if (beforeSleep) {
            beforeSleep();
        }
        work.Flush();
        AtomicWait(feed, state, std::memory_order_acquire);
    }
}

}  // namespace

void COrderedPass::RunInOrder(IOrderedWork& work) {
    CFlushClock clock;
    std::atomic<std::uint64_t>& feed = m_feed.State();
    for (std::size_t i = 0; AwaitItem(feed, i, m_bCancel, work, nullptr); ++i) {
        if (m_bCancel.load(std::memory_order_relaxed)) {
            throw CCompareCancelled();
        }
        if (clock.Due(i, 64)) {
            work.Flush();
        }
        work.Test(i, 0, 0);
        work.Apply(i, 0);
    }
}

// One pass on several threads: the window's slots, the claims, the workers' failure, and the two
// sides that share them: the workers (Worker and the steps below it), which claim, test and
// sleep, and the applying thread (Apply), which applies in order, tests a quick item nobody
// claimed, grows the crew and flushes. Claims and completions are atomics: no lock is shared per
// item, and a waiting thread is woken only when there is something for it (AtomicWait.h).
class COrderedPass::CParallelRun {
public:
    CParallelRun(COrderedPass& pass, IOrderedWork& work);
    ~CParallelRun() { m_crew.Join(); }
    // Starts the workers and applies every item; false, having done nothing, where no worker
    // could be started. Every worker has stopped by the time it returns or throws.
    bool Run();

private:
    // The workers' side.
    // A worker's life: the work's start, its claims and tests, the work's end. What the start or
    // the end throws (out of memory) ends the pass as a test's would; the worker tests its items
    // all the same, so that none is left waiting.
    void Worker(unsigned worker);
    // Claims runs of neighbouring items and tests them, helps with other runs, does idle work or
    // sleeps, until the feed is closed or the pass stops.
    void ClaimAndTest(unsigned worker);
    // Takes the next item of `run`; kNone when it is empty.
    static std::size_t TakeFrom(ClaimedRun& run);
    // Takes an item of another worker's run, from the one furthest behind; kNone when no run has
    // items left.
    std::size_t Steal(unsigned worker);
    // Tests item `i` once it is inside the window; false when the pass stopped meanwhile.
    bool Test(std::size_t i, unsigned worker);
    // Counted first, then a last look: a feed that grows meanwhile sees the count.
    void Sleep(unsigned worker);
    // Keeps what a worker's test or work besides the items threw (out of memory): the applying
    // thread throws it on at the next item, as the tested item holds no answer.
    void Failed();

    // The applying thread's side.
    // Applies every item in order; `canGrow`: the crew may take one more worker.
    void Apply(bool canGrow);
    // Tests item `i`, a quick one that no worker claimed, here.
    void TestHere(std::size_t i, std::size_t slot);
    // Lets the workers see every slot freed up to item `i`.
    void FreeSlots(std::size_t i);
    void ThrowWorkerFailure();
    // Ends the workers' waits and joins them.
    void StopWorkers();

    CWorkerPool& PoolFor(COrderedPass& pass) {
        if (!pass.m_pPool) {
            m_ownPool.emplace(pass.m_bCancel);
            return *m_ownPool;
        }
        return *pass.m_pPool;
    }

    COrderedPass& m_pass;
    IOrderedWork& m_work;
    const std::size_t m_nWindow;
    std::atomic<std::uint64_t>& m_feed;
    const std::unique_ptr<std::atomic<bool>[]> m_done;  // a slot's item was tested
    std::atomic<std::size_t>& m_nextClaim;
    std::atomic<std::size_t> m_applied{0};  // items applied so far (in bunches)
    std::size_t m_nLastNotified = 0;        // what the applying thread told the workers last
    std::atomic<bool> m_bStop{false};
    std::mutex m_failureMutex;
    std::exception_ptr m_workerFailure;
    std::atomic<bool> m_bWorkerFailed{false};
    CIdleWorkers& m_idle;
    // A worker claims a run of neighbouring items at a time: they are mostly of one directory,
    // whose handles it then has at hand. It takes them from its run one by one and marks each
    // done as soon as it is tested, so the items are applied as they come. A worker with nothing
    // new to claim takes the next items of the run furthest behind: a run of large files is
    // shared out instead of holding up every item after it.
    const std::unique_ptr<ClaimedRun[]> m_runs;
    const std::function<bool()> m_itemsWaiting;  // items came that no worker has claimed yet
    CFlushClock m_clock;
    std::optional<CWorkerPool> m_ownPool;  // where the pass was given none
    CWorkerPool::CCrew m_crew;
};

COrderedPass::CParallelRun::CParallelRun(COrderedPass& pass, IOrderedWork& work)
    : m_pass(pass),
      m_work(work),
      m_nWindow(pass.m_nSlots),
      m_feed(pass.m_feed.State()),
      m_done(new std::atomic<bool>[pass.m_nSlots]),
      m_nextClaim(pass.m_feed.Claimed()),
      m_idle(pass.m_feed.Idle()),
      m_runs(new ClaimedRun[pass.m_nMaxThreads]),
      m_itemsWaiting([this] {
          return m_nextClaim.load(std::memory_order_relaxed) <
                 (m_feed.load(std::memory_order_acquire) & COrderedFeed::kCountMask);
      }),
      m_crew(PoolFor(pass), pass.m_pPool ? pass.m_setup : CWorkerPool::Setup::Shared) {
    for (std::size_t s = 0; s < m_nWindow; ++s) {
        m_done[s].store(false, std::memory_order_relaxed);
    }
    m_nextClaim.store(0, std::memory_order_relaxed);
    m_idle.Reserve(pass.m_nMaxThreads);
}

void COrderedPass::CParallelRun::Failed() {
    {
        std::lock_guard lock(m_failureMutex);
        if (!m_workerFailure) {
            m_workerFailure = std::current_exception();
        }
    }
    m_bWorkerFailed.store(true, std::memory_order_release);
}

std::size_t COrderedPass::CParallelRun::TakeFrom(ClaimedRun& run) {
    std::uint64_t word = run.word.load(std::memory_order_acquire);
    while ((word & ClaimedRun::kLeftMask) != 0) {
        // One item fewer left, and the next one after it.
        if (run.word.compare_exchange_weak(word, word + ClaimedRun::kLeftMask,
                                           std::memory_order_acquire)) {
            return static_cast<std::size_t>(word >> ClaimedRun::kLeftBits);
        }
    }
    return kNone;
}

std::size_t COrderedPass::CParallelRun::Steal(unsigned worker) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        unsigned best = worker;
        std::uint64_t bestNext = UINT64_MAX;
        for (unsigned w = 0; w < m_pass.m_nMaxThreads; ++w) {
            const std::uint64_t word = m_runs[w].word.load(std::memory_order_relaxed);
            if (w != worker && (word & ClaimedRun::kLeftMask) != 0 &&
                (word >> ClaimedRun::kLeftBits) < bestNext) {
                best = w;
                bestNext = word >> ClaimedRun::kLeftBits;
            }
        }
        if (best == worker) {
            return kNone;
        }
        if (const std::size_t i = TakeFrom(m_runs[best]); i != kNone) {
            return i;
        }
    }
    return kNone;
}

bool COrderedPass::CParallelRun::Test(std::size_t i, unsigned worker) {
    for (std::size_t seen = m_applied.load(std::memory_order_acquire); i >= seen + m_nWindow;
         seen = m_applied.load(std::memory_order_acquire)) {
        if (m_bStop.load(std::memory_order_relaxed)) {
            return false;
        }
        AtomicWait(m_applied, seen, std::memory_order_acquire);
    }
    if (m_bStop.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::size_t slot = i % m_nWindow;
    if (!m_pass.m_bCancel.load(std::memory_order_relaxed)) {
        try {
            m_work.Test(i, slot, worker);
        } catch (...) {
            Failed();
        }
    }
    m_done[slot].store(true, std::memory_order_release);
    AtomicNotifyOne(m_done[slot]);
    return true;
}

void COrderedPass::CParallelRun::Sleep(unsigned worker) {
    m_idle.Sleep(worker, [&] {
        const std::uint64_t last = m_feed.load(std::memory_order_seq_cst);
        return m_nextClaim.load(std::memory_order_relaxed) < (last & COrderedFeed::kCountMask) ||
               (last & (COrderedFeed::kClosed | COrderedFeed::kAborted)) != 0 ||
               m_bStop.load(std::memory_order_relaxed) || m_work.HasIdleWork(worker);
    });
}

void COrderedPass::CParallelRun::ClaimAndTest(unsigned worker) {
    ClaimedRun& own = m_runs[worker];
    for (;;) {
        for (std::size_t i = TakeFrom(own); i != kNone; i = TakeFrom(own)) {
            if (!Test(i, worker)) {
                return;
            }
        }
        std::size_t first = m_nextClaim.load(std::memory_order_relaxed);
        const std::uint64_t state = m_feed.load(std::memory_order_acquire);
        const std::size_t available = state & COrderedFeed::kCountMask;
        const std::size_t freed = m_applied.load(std::memory_order_acquire);
        if (first < available && first < freed + m_nWindow) {
            const std::size_t last =
                std::min(std::clamp(m_work.RunEnd(first, available), first + 1, available),
                         first + ClaimedRun::kLeftMask);
            if (!m_nextClaim.compare_exchange_weak(first, last, std::memory_order_relaxed)) {
                continue;
            }
            // Published after the items' own acquire: a worker that takes one sees them.
            own.word.store((std::uint64_t{first} << ClaimedRun::kLeftBits) | (last - first),
                           std::memory_order_release);
            if (last < available) {
                // More to claim than the workers awake take: the next one takes it.
                m_pass.m_feed.WakeIfBehind(std::min(available, m_pass.m_feed.WakeFor()));
            }
            continue;
        }
        // Nothing new to claim, or only past the window: help with the runs under way.
        if (const std::size_t i = Steal(worker); i != kNone) {
            if (!Test(i, worker)) {
                return;
            }
            continue;
        }
        if (m_bStop.load(std::memory_order_relaxed)) {
            return;
        }
        if (first < available) {
            AtomicWait(m_applied, freed, std::memory_order_acquire);  // until slots are freed
            continue;
        }
        if ((state & (COrderedFeed::kClosed | COrderedFeed::kAborted)) != 0) {
            return;
        }
        bool idleWork = false;
        try {
            idleWork = m_work.Idle(worker, m_itemsWaiting);
        } catch (...) {
            Failed();
        }
        if (!idleWork) {
            Sleep(worker);
        }
    }
}

void COrderedPass::CParallelRun::Worker(unsigned worker) {
    m_pass.m_feed.Running().fetch_add(1, std::memory_order_seq_cst);
    try {
        m_work.WorkerStarted(worker);
    } catch (...) {
        Failed();
    }
    ClaimAndTest(worker);
    try {
        m_work.WorkerStopping(worker);
    } catch (...) {
        Failed();
    }
    m_pass.m_feed.Running().fetch_sub(1, std::memory_order_seq_cst);
}

void COrderedPass::CParallelRun::TestHere(std::size_t i, std::size_t slot) {
    std::size_t expected = i;
    if (!m_nextClaim.compare_exchange_strong(expected, i + 1, std::memory_order_relaxed)) {
        return;  // a worker claimed it meanwhile
    }
    if (!m_pass.m_bCancel.load(std::memory_order_relaxed)) {
        try {
            m_work.Test(i, slot, m_pass.m_nMaxThreads);
        } catch (...) {
            Failed();
        }
    }
    m_done[slot].store(true, std::memory_order_relaxed);
}

void COrderedPass::CParallelRun::FreeSlots(std::size_t i) {
    m_applied.store(i, std::memory_order_release);
    AtomicNotifyAll(m_applied);
    m_nLastNotified = i;
}

void COrderedPass::CParallelRun::ThrowWorkerFailure() {
    if (m_bWorkerFailed.load(std::memory_order_acquire)) {
        std::lock_guard lock(m_failureMutex);
        std::rethrow_exception(m_workerFailure);
    }
}

void COrderedPass::CParallelRun::Apply(bool canGrow) {
    std::size_t i = 0;
    const std::function<void()> beforeSleep = [&] {
        FreeSlots(i);
        m_clock.Reset();
    };
    for (; AwaitItem(m_feed, i, m_pass.m_bCancel, m_work, beforeSleep); ++i) {
        const std::size_t slot = i % m_nWindow;
        // A quick item that no worker has claimed is tested here: a trickle of them (a chain of
        // directories, handed on one at a time) then wakes no worker at all.
        if (!m_done[slot].load(std::memory_order_acquire) &&
            m_nextClaim.load(std::memory_order_relaxed) == i && m_work.QuickToTest(i)) {
            TestHere(i, slot);
        }
        if (!m_done[slot].load(std::memory_order_acquire)) {
            // Nothing to apply until this item is tested: hand on what was applied, and let the
            // workers see every slot freed so far. Tests that wait for a disk get one more
            // worker beside them.
            if (canGrow && m_crew.Size() < m_pass.m_nMaxThreads && m_work.WantsAnotherWorker()) {
                canGrow = m_crew.Start([this](unsigned worker) { Worker(worker); });
            }
            FreeSlots(i);
            m_clock.Reset();
            m_work.Flush();
            AtomicWait(m_done[slot], false, std::memory_order_acquire);
        }
        if (m_pass.m_bCancel.load(std::memory_order_relaxed)) {
            throw CCompareCancelled();
        }
        ThrowWorkerFailure();
        m_work.Apply(i, slot);
        m_done[slot].store(false, std::memory_order_relaxed);
        // Wake waiting workers in bunches, not once per item.
        if (i + 1 - m_nLastNotified >= m_nWindow / 4) {
            m_applied.store(i + 1, std::memory_order_release);
            AtomicNotifyAll(m_applied);
            m_nLastNotified = i + 1;
        }
        if (m_clock.Due(i, 64)) {
            m_work.Flush();
        }
    }
    ThrowWorkerFailure();
}

void COrderedPass::CParallelRun::StopWorkers() {
    m_bStop.store(true, std::memory_order_relaxed);
    m_applied.fetch_add(m_nWindow, std::memory_order_release);  // lets every waiter see the stop
    AtomicNotifyAll(m_applied);
    // Workers waiting for items: wake them as well. The flag only ends the waits of this pass,
    // which is over.
    m_feed.fetch_or(COrderedFeed::kAborted, std::memory_order_release);
    AtomicNotifyAll(m_feed);
    m_pass.m_feed.WakeAllWorkers();
    m_crew.Join();
}

bool COrderedPass::CParallelRun::Run() {
    // A worker the process or the system cannot give is one fewer: the pass goes on with those
    // it has, and on the calling thread alone where it has none.
    bool canGrow = true;
    for (unsigned t = 0; t < m_pass.m_nThreads; ++t) {
        if (!m_crew.Start([this](unsigned worker) { Worker(worker); })) {
            canGrow = false;
            break;
        }
    }
    if (m_crew.Size() == 0) {
        return false;
    }
    try {
        Apply(canGrow);
    } catch (...) {
        m_work.Abort();
        StopWorkers();
        throw;
    }
    StopWorkers();
    return true;
}

void COrderedPass::RunInParallel(IOrderedWork& work) {
    CParallelRun run(*this, work);
    if (!run.Run()) {
        RunInOrder(work);
    }
}

}  // namespace brindlemark
