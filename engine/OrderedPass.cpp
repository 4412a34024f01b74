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

void COrderedPass::RunInParallel(IOrderedWork& work) {
    // Workers claim items in order and test them at most a window ahead of the next item to
    // apply. Claims and completions are atomics: no lock is shared per item, and a waiting thread
    // is woken only when there is something for it (AtomicWait.h: how it sleeps meanwhile).
    const std::size_t window = m_nSlots;
    std::atomic<std::uint64_t>& feed = m_feed.State();
    const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[window]);
    for (std::size_t s = 0; s < window; ++s) {
        done[s].store(false, std::memory_order_relaxed);
    }
    std::atomic<std::size_t>& nextClaim = m_feed.Claimed();
    nextClaim.store(0, std::memory_order_relaxed);
    std::atomic<std::size_t> applied{0};  // items applied so far
    std::atomic<bool> stop{false};
    // What a worker's test or work besides the items threw (out of memory): the applying thread
    // throws it on at the next item, as the tested item holds no answer.
    std::mutex failureMutex;
    std::exception_ptr workerFailure;
    std::atomic<bool> workerFailed{false};
    const auto failed = [&] {
        {
            std::lock_guard lock(failureMutex);
            if (!workerFailure) {
                workerFailure = std::current_exception();
            }
        }
        workerFailed.store(true, std::memory_order_release);
    };

    // A worker claims a run of neighbouring items at a time: they are mostly of one directory,
    // whose handles it then has at hand. It takes them from its run one by one and marks each
    // done as soon as it is tested, so the items are applied as they come. A worker with nothing
    // new to claim takes the next items of the run furthest behind: a run of large files is
    // shared out instead of holding up every item after it.
    CIdleWorkers& idle = m_feed.Idle();
    idle.Reserve(m_nMaxThreads);
    const std::unique_ptr<ClaimedRun[]> runs(new ClaimedRun[m_nMaxThreads]);
    // Takes the next item of `run`; kNone when it is empty.
    const auto takeFrom = [](ClaimedRun& run) {
        std::uint64_t word = run.word.load(std::memory_order_acquire);
        while ((word & ClaimedRun::kLeftMask) != 0) {
            // One item fewer left, and the next one after it.
            if (run.word.compare_exchange_weak(word, word + ClaimedRun::kLeftMask,
                                               std::memory_order_acquire)) {
                return static_cast<std::size_t>(word >> ClaimedRun::kLeftBits);
            }
        }
        return kNone;
    };
    // Takes an item of another worker's run, from the one furthest behind; kNone when no run has
    // items left.
    const auto steal = [&](unsigned worker) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            unsigned best = worker;
            std::uint64_t bestNext = UINT64_MAX;
            for (unsigned w = 0; w < m_nMaxThreads; ++w) {
                const std::uint64_t word = runs[w].word.load(std::memory_order_relaxed);
                if (w != worker && (word & ClaimedRun::kLeftMask) != 0 &&
                    (word >> ClaimedRun::kLeftBits) < bestNext) {
                    best = w;
                    bestNext = word >> ClaimedRun::kLeftBits;
                }
            }
            if (best == worker) {
                return kNone;
            }
            if (const std::size_t i = takeFrom(runs[best]); i != kNone) {
                return i;
            }
        }
        return kNone;
    };
    // Tests item `i` once it is inside the window; false when the pass stopped meanwhile.
    const auto test = [&](std::size_t i, unsigned worker) {
        for (std::size_t seen = applied.load(std::memory_order_acquire); i >= seen + window;
             seen = applied.load(std::memory_order_acquire)) {
            if (stop.load(std::memory_order_relaxed)) {
                return false;
            }
            AtomicWait(applied, seen, std::memory_order_acquire);
        }
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
        const std::size_t slot = i % window;
        if (!m_bCancel.load(std::memory_order_relaxed)) {
            try {
                work.Test(i, slot, worker);
            } catch (...) {
                failed();
            }
        }
        done[slot].store(true, std::memory_order_release);
        AtomicNotifyOne(done[slot]);
        return true;
    };
    const std::function<bool()> itemsWaiting = [&] {
        return nextClaim.load(std::memory_order_relaxed) <
               (feed.load(std::memory_order_acquire) & COrderedFeed::kCountMask);
    };
    auto claimAndTest = [&](unsigned worker) {
        ClaimedRun& own = runs[worker];
        for (;;) {
            for (std::size_t i = takeFrom(own); i != kNone; i = takeFrom(own)) {
                if (!test(i, worker)) {
                    return;
                }
            }
            std::size_t first = nextClaim.load(std::memory_order_relaxed);
            std::uint64_t state = feed.load(std::memory_order_acquire);
            std::size_t available = state & COrderedFeed::kCountMask;
            const std::size_t freed = applied.load(std::memory_order_acquire);
            if (first < available && first < freed + window) {
                const std::size_t last =
                    std::min(std::clamp(work.RunEnd(first, available), first + 1, available),
                             first + ClaimedRun::kLeftMask);
                if (!nextClaim.compare_exchange_weak(first, last, std::memory_order_relaxed)) {
                    continue;
                }
                // Published after the items' own acquire: a worker that takes one sees them.
                own.word.store((std::uint64_t{first} << ClaimedRun::kLeftBits) | (last - first),
                               std::memory_order_release);
                if (last < available) {
                    // More to claim than the workers awake take: the next one takes it.
                    m_feed.WakeIfBehind(std::min(available, m_feed.WakeFor()));
                }
                continue;
            }
            // Nothing new to claim, or only past the window: help with the runs under way.
            if (const std::size_t i = steal(worker); i != kNone) {
                if (!test(i, worker)) {
                    return;
                }
                continue;
            }
            if (stop.load(std::memory_order_relaxed)) {
                return;
            }
            if (first < available) {
                AtomicWait(applied, freed, std::memory_order_acquire);  // until slots are freed
                continue;
            }
            if ((state & (COrderedFeed::kClosed | COrderedFeed::kAborted)) != 0) {
                return;
            }
            bool idleWork = false;
            try {
                idleWork = work.Idle(worker, itemsWaiting);
            } catch (...) {
                failed();
            }
            if (idleWork) {
                continue;
            }
            // Counted first, then a last look: a feed that grows meanwhile sees the count.
            idle.Sleep(worker, [&] {
                const std::uint64_t last = feed.load(std::memory_order_seq_cst);
                return nextClaim.load(std::memory_order_relaxed) <
                           (last & COrderedFeed::kCountMask) ||
                       (last & (COrderedFeed::kClosed | COrderedFeed::kAborted)) != 0 ||
                       stop.load(std::memory_order_relaxed) || work.HasIdleWork(worker);
            });
        }
    };
    // What the start or the end of a worker throws (out of memory) ends the pass as a test's
    // would; the worker tests its items all the same, so that none is left waiting.
    auto run = [&](unsigned worker) {
        m_feed.Running().fetch_add(1, std::memory_order_seq_cst);
        try {
            work.WorkerStarted(worker);
        } catch (...) {
            failed();
        }
        claimAndTest(worker);
        try {
            work.WorkerStopping(worker);
        } catch (...) {
            failed();
        }
        m_feed.Running().fetch_sub(1, std::memory_order_seq_cst);
    };
    std::optional<CWorkerPool> ownPool;
    if (!m_pPool) {
        ownPool.emplace(m_bCancel);
    }
    CWorkerPool::CCrew crew(m_pPool ? *m_pPool : *ownPool,
                            m_pPool ? m_setup : CWorkerPool::Setup::Shared);
    auto stopWorkers = [&] {
        stop.store(true, std::memory_order_relaxed);
        applied.fetch_add(window, std::memory_order_release);  // lets every waiter see `stop`
        AtomicNotifyAll(applied);
        // Workers waiting for items: wake them as well. The flag only ends the waits of this
        // pass, which is over.
        feed.fetch_or(COrderedFeed::kAborted, std::memory_order_release);
        AtomicNotifyAll(feed);
        m_feed.WakeAllWorkers();
        crew.Join();
    };
    const auto throwWorkerFailure = [&] {
        if (workerFailed.load(std::memory_order_acquire)) {
            std::lock_guard lock(failureMutex);
            std::rethrow_exception(workerFailure);
        }
    };
    // A worker the process or the system cannot give is one fewer: the pass goes on with those
    // it has, and on this thread alone where it has none.
    bool canGrow = true;
    for (unsigned t = 0; t < m_nThreads; ++t) {
        if (!crew.Start(run)) {
            canGrow = false;
            break;
        }
    }
    if (crew.Size() == 0) {
        RunInOrder(work);
        return;
    }
    try {
        CFlushClock clock;
        std::size_t lastNotified = 0;
        std::size_t i = 0;
        const std::function<void()> freeSlots = [&] {
            applied.store(i, std::memory_order_release);
            AtomicNotifyAll(applied);
            lastNotified = i;
            clock.Reset();
        };
        for (; AwaitItem(feed, i, m_bCancel, work, freeSlots); ++i) {
            const std::size_t slot = i % window;
            // A quick item that no worker has claimed is tested here: a trickle of them (a
            // chain of directories, handed on one at a time) then wakes no worker at all.
            if (!done[slot].load(std::memory_order_acquire) &&
                nextClaim.load(std::memory_order_relaxed) == i && work.QuickToTest(i)) {
                std::size_t expected = i;
                if (nextClaim.compare_exchange_strong(expected, i + 1, std::memory_order_relaxed)) {
                    if (!m_bCancel.load(std::memory_order_relaxed)) {
                        try {
                            work.Test(i, slot, m_nMaxThreads);
                        } catch (...) {
                            failed();
                        }
                    }
                    done[slot].store(true, std::memory_order_relaxed);
                }
            }
            if (!done[slot].load(std::memory_order_acquire)) {
                // Nothing to apply until this item is tested: hand on what was applied, and let
                // the workers see every slot freed so far. Tests that wait for a disk get one
                // more worker beside them.
                if (canGrow && crew.Size() < m_nMaxThreads && work.WantsAnotherWorker()) {
                    canGrow = crew.Start(run);
                }
                freeSlots();
                work.Flush();
                AtomicWait(done[slot], false, std::memory_order_acquire);
            }
            if (m_bCancel.load(std::memory_order_relaxed)) {
                throw CCompareCancelled();
            }
            throwWorkerFailure();
            work.Apply(i, slot);
            done[slot].store(false, std::memory_order_relaxed);
            // Wake waiting workers in bunches, not once per item.
            if (i + 1 - lastNotified >= window / 4) {
                applied.store(i + 1, std::memory_order_release);
                AtomicNotifyAll(applied);
                lastNotified = i + 1;
            }
            if (clock.Due(i, 64)) {
                work.Flush();
            }
        }
        throwWorkerFailure();
    } catch (...) {
        work.Abort();
        stopWorkers();
        throw;
    }
    stopWorkers();
}

}  // namespace brindlemark
