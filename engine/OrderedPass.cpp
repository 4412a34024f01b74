#include "OrderedPass.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AtomicWait.h"
#include "CompareError.h"

namespace brindlemark {

namespace {

// Items a worker claims at a time.
constexpr std::size_t kRun = 8;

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

}  // namespace

COrderedPass::COrderedPass(std::size_t count, unsigned nThreads, const std::atomic<bool>& cancel)
    : m_nCount(count),
      m_nThreads(count < 2 ? 1 : std::max(nThreads, 1u)),
      m_nSlots(m_nThreads == 1 ? std::min<std::size_t>(count, 1) : std::min(kWindow, count)),
      m_bCancel(cancel) {}

void COrderedPass::Run(IOrderedWork& work) {
    if (m_nThreads == 1) {
        RunInOrder(work);
    } else {
        RunInParallel(work);
    }
    work.Flush();
}

void COrderedPass::RunInOrder(IOrderedWork& work) {
    CFlushClock clock;
    for (std::size_t i = 0; i < m_nCount; ++i) {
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
    const std::size_t count = m_nCount;
    const std::size_t window = m_nSlots;
    const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[window]);
    for (std::size_t s = 0; s < window; ++s) {
        done[s].store(false, std::memory_order_relaxed);
    }
    std::atomic<std::size_t> nextClaim{0};
    std::atomic<std::size_t> applied{0};  // items applied so far
    std::atomic<bool> stop{false};

    // A worker claims a run of neighbouring items at a time: they are mostly of one directory,
    // whose handles it then has at hand. It marks each item done as soon as it is tested, so
    // the items are applied as they come, whatever the rest of the run still takes.
    auto run = [&](unsigned worker) {
        for (;;) {
            const std::size_t first = nextClaim.fetch_add(kRun, std::memory_order_relaxed);
            if (first >= count) {
                return;
            }
            const std::size_t last = std::min(first + kRun, count);
            for (std::size_t i = first; i < last; ++i) {
                for (std::size_t seen = applied.load(std::memory_order_acquire); i >= seen + window;
                     seen = applied.load(std::memory_order_acquire)) {
                    if (stop.load(std::memory_order_relaxed)) {
                        return;
                    }
                    AtomicWait(applied, seen, std::memory_order_acquire);
                }
                if (stop.load(std::memory_order_relaxed)) {
                    return;
                }
                const std::size_t slot = i % window;
                if (!m_bCancel.load(std::memory_order_relaxed)) {
                    work.Test(i, slot, worker);
                }
                done[slot].store(true, std::memory_order_release);
                AtomicNotifyOne(done[slot]);
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(m_nThreads);
    auto stopWorkers = [&] {
        stop.store(true, std::memory_order_relaxed);
        applied.fetch_add(window, std::memory_order_release);  // lets every waiter see `stop`
        AtomicNotifyAll(applied);
        for (std::thread& t : threads) {
            t.join();
        }
        threads.clear();
    };
    try {
        for (unsigned t = 0; t < m_nThreads; ++t) {
            threads.emplace_back(run, t);
        }
        CFlushClock clock;
        std::size_t lastNotified = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t slot = i % window;
            if (!done[slot].load(std::memory_order_acquire)) {
                // Nothing to apply until this item is tested: hand on what was applied, and let
                // the workers see every slot freed so far.
                applied.store(i, std::memory_order_release);
                AtomicNotifyAll(applied);
                lastNotified = i;
                work.Flush();
                clock.Reset();
                AtomicWait(done[slot], false, std::memory_order_acquire);
            }
            if (m_bCancel.load(std::memory_order_relaxed)) {
                throw CCompareCancelled();
            }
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
    } catch (...) {
        work.Abort();
        stopWorkers();
        throw;
    }
    stopWorkers();
}

}  // namespace brindlemark
