#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "OrderedPass.h"

namespace brindlemark {
namespace {

// Records the order items are applied in, the workers that tested them and the workers that
// started; asks for one more worker every time the applier would wait, as tests that wait for a
// disk do.
class CRecordingWork : public IOrderedWork {
public:
    CRecordingWork(std::size_t slots, bool wantsMore) : m_slots(slots), m_bWantsMore(wantsMore) {}

    void Test(std::size_t i, std::size_t slot, unsigned worker) override {
        Hold(i, worker);
        m_slots[slot] = i;
        std::lock_guard lock(m_mutex);
        m_workers.insert(worker);
    }
    void Apply(std::size_t i, std::size_t slot) override {
        EXPECT_EQ(m_slots[slot], i);
        m_applied.push_back(i);
    }
    void Flush() override {}
    bool WantsAnotherWorker() override { return m_bWantsMore; }
    void WorkerStarted(unsigned worker) override {
        {
            std::lock_guard lock(m_mutex);
            m_started.insert(worker);
        }
        m_changed.notify_all();
    }

    // Where a test holds item `i` on `worker` until something has happened; nowhere by default.
    virtual void Hold(std::size_t i, unsigned worker) {
        (void)i;
        (void)worker;
    }

    std::vector<std::size_t> m_applied;
    std::set<unsigned> m_workers;
    std::set<unsigned> m_started;

protected:
    std::mutex m_mutex;
    std::condition_variable m_changed;

private:
    std::vector<std::size_t> m_slots;
    bool m_bWantsMore;
};

std::vector<std::size_t> Sequence(std::size_t count) {
    std::vector<std::size_t> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i] = i;
    }
    return items;
}

// A pass allowed to grow starts more workers while its work asks for them, never more than it
// was allowed, and applies every item once, in order; one not allowed keeps its count. Item 0 is
// held until a third worker has started where one may: the applier then waits for it, which is
// when a pass grows.
TEST(OrderedPass, GrowsOnlyAsAllowedAndKeepsTheOrder) {
    struct CGrowingWork : CRecordingWork {
        CGrowingWork(std::size_t slots, bool wantsMore, unsigned awaited)
            : CRecordingWork(slots, wantsMore), m_nAwaited(awaited) {}
        void Hold(std::size_t i, unsigned) override {
            if (i == 0) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_started.size() >= m_nAwaited; });
            }
        }
        unsigned m_nAwaited;
    };
    const struct {
        unsigned allowed;
        bool wantsMore;
        unsigned least;  // workers that must have started
        unsigned most;
    } cases[] = {
        {12, true, 3, 12},
        {0, true, 2, 2},
        {12, false, 2, 2},
    };
    for (const auto& c : cases) {
        constexpr std::size_t kItems = 600;
        const std::atomic<bool> cancel{false};
        COrderedPass pass(kItems, 2, cancel);
        pass.AllowGrowth(c.allowed);
        EXPECT_EQ(pass.Workers(), std::max(c.allowed, 2u) + 1);  // the applying thread last
        CGrowingWork work(pass.Slots(), c.wantsMore, c.least);
        pass.Run(work);
        EXPECT_EQ(work.m_applied, Sequence(kItems)) << c.allowed;
        EXPECT_GE(work.m_started.size(), c.least) << c.allowed;
        EXPECT_LE(work.m_started.size(), c.most) << c.allowed;
        EXPECT_LT(*work.m_started.rbegin(), pass.Workers());
        EXPECT_LT(*work.m_workers.rbegin(), pass.Workers());
    }
}

// Claims as long as the work asks, clamped to at least one item and to the items that exist:
// every item is tested once and applied in order, whatever the runs, a run longer than the
// window included.
TEST(OrderedPass, RunsOfAnyLengthKeepTheOrder) {
    struct CRunWork : IOrderedWork {
        CRunWork(std::size_t slots, std::size_t items, std::size_t (*end)(std::size_t, std::size_t))
            : m_slots(slots), m_tests(items), m_end(end) {}
        void Test(std::size_t i, std::size_t slot, unsigned) override {
            m_tests[i].fetch_add(1, std::memory_order_relaxed);
            m_slots[slot] = i;
        }
        void Apply(std::size_t i, std::size_t slot) override {
            EXPECT_EQ(m_slots[slot], i);
            m_applied.push_back(i);
        }
        void Flush() override {}
        std::size_t RunEnd(std::size_t first, std::size_t available) override {
            return m_end(first, available);
        }
        std::vector<std::size_t> m_slots;
        std::vector<std::atomic<int>> m_tests;
        std::size_t (*m_end)(std::size_t, std::size_t);
        std::vector<std::size_t> m_applied;
    };
    const struct {
        const char* what;
        std::size_t (*end)(std::size_t, std::size_t);
    } cases[] = {
        {"one", [](std::size_t first, std::size_t) { return first + 1; }},
        {"none asked", [](std::size_t first, std::size_t) { return first; }},
        {"all there is", [](std::size_t, std::size_t available) { return available; }},
        {"past the end", [](std::size_t first, std::size_t) { return first + 100000; }},
        {"uneven", [](std::size_t first, std::size_t) { return first + 1 + first % 37; }},
    };
    constexpr std::size_t kItems = 3 * COrderedPass::kWindow;
    for (const auto& c : cases) {
        const std::atomic<bool> cancel{false};
        COrderedPass pass(kItems, 4, cancel);
        CRunWork work(pass.Slots(), kItems, c.end);
        pass.Run(work);
        EXPECT_EQ(work.m_applied, Sequence(kItems)) << c.what;
        std::size_t once = 0;
        for (const std::atomic<int>& n : work.m_tests) {
            once += n.load() == 1 ? 1 : 0;
        }
        EXPECT_EQ(once, kItems) << c.what;
    }
}

// One worker claims every item as one run; the workers with nothing to claim take items of that
// run instead of waiting for it, and the order holds. The first test is held until another
// worker has tested an item: one that waited for the run to end would hang here (the test's
// time limit ends it).
TEST(OrderedPass, IdleWorkersShareALongRun) {
    struct CLongRunWork : CRecordingWork {
        using CRecordingWork::CRecordingWork;
        std::size_t RunEnd(std::size_t, std::size_t available) override { return available; }
        void Hold(std::size_t, unsigned worker) override {
            std::unique_lock lock(m_mutex);
            if (!m_first) {
                m_first = worker;
                m_changed.wait(lock, [&] { return m_bShared; });
            } else if (*m_first != worker && !m_bShared) {
                m_bShared = true;
                m_changed.notify_all();
            }
        }
        std::optional<unsigned> m_first;
        bool m_bShared = false;
    };
    constexpr std::size_t kItems = 64;
    const std::atomic<bool> cancel{false};
    COrderedPass pass(kItems, 4, cancel);
    CLongRunWork work(pass.Slots(), false);
    pass.Run(work);
    EXPECT_EQ(work.m_applied, Sequence(kItems));
    EXPECT_GE(work.m_workers.size(), 2u);
}

// A feed that grows one item at a time, from several producers, with the workers asleep in
// between: every item is tested and applied in order, and the pass ends when the feed closes.
// A lost wake-up hangs here (the test's time limit ends it).
TEST(OrderedPass, AFeedGrowingByOnesWakesItsWorkers) {
    constexpr std::size_t kItems = 3000;
    const std::atomic<bool> cancel{false};
    COrderedFeed feed;
    COrderedPass pass(feed, 8, cancel);
    CRecordingWork work(pass.Slots(), false);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&] {
            for (std::size_t n = ++next; n <= kItems; n = ++next) {
                feed.Publish(n);
                if (n % 7 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            }
        });
    }
    std::thread closer([&] {
        for (std::thread& t : producers) {
            t.join();
        }
        feed.Publish(kItems);
        feed.Close(false);
    });
    pass.Run(work);
    closer.join();
    EXPECT_EQ(work.m_applied, Sequence(kItems));
}

// Quick items that come one at a time are tested by the thread that applies them, and wake no
// worker: every worker sleeps before the first comes, and each comes once the one before was
// applied. The items after them are not quick: they wake the workers, which test them all.
TEST(OrderedPass, QuickItemsThatComeOneAtATimeAreTestedWhereTheyAreApplied) {
    constexpr std::size_t kQuick = 50, kItems = kQuick + 100;
    struct CQuickWork : CRecordingWork {
        CQuickWork(std::size_t slots) : CRecordingWork(slots, false), m_testedBy(kItems) {}
        bool QuickToTest(std::size_t i) override { return i < kQuick; }
        void Hold(std::size_t i, unsigned worker) override { m_testedBy[i] = worker; }
        void Apply(std::size_t i, std::size_t slot) override {
            CRecordingWork::Apply(i, slot);
            m_nApplied.store(i + 1);
        }
        std::vector<unsigned> m_testedBy;
        std::atomic<std::size_t> m_nApplied{0};
    };
    const std::atomic<bool> cancel{false};
    COrderedFeed feed;
    COrderedPass pass(feed, 4, cancel);
    CQuickWork work(pass.Slots());
    std::thread producer([&] {
        while (feed.Idle().Sleeping() < 4) {
            std::this_thread::yield();
        }
        for (std::size_t n = 1; n <= kQuick; ++n) {
            feed.Publish(n, 0);
            while (work.m_nApplied.load() < n) {
                std::this_thread::yield();
            }
        }
        feed.Publish(kItems);
        feed.Close(false);
    });
    pass.Run(work);
    producer.join();
    EXPECT_EQ(work.m_applied, Sequence(kItems));
    const unsigned applier = pass.Workers() - 1;
    for (std::size_t i = 0; i < kItems; ++i) {
        EXPECT_EQ(work.m_testedBy[i] == applier, i < kQuick) << i;
    }
}

// Work besides the items: tasks handed to the pass while its feed has no item yet, done by
// workers that have none to test. The last task of each worker waits for items to come and then
// ends, as it is told to; no item is tested until every one of them was told, so none can miss
// the items it waits for (a worker that is never told hangs, and the test's time limit ends it).
class CIdleWork : public CRecordingWork {
public:
    CIdleWork(std::size_t slots, int waiting) : CRecordingWork(slots, false), m_nWaiting(waiting) {}

    void Give(int tasks, COrderedFeed& feed) {
        m_nTasks.fetch_add(tasks, std::memory_order_seq_cst);
        for (int t = 0; t < tasks; ++t) {
            feed.WakeWorker();
        }
    }
    bool Idle(unsigned, const std::function<bool()>& itemsWaiting) override {
        for (int left = m_nTasks.load(); left > 0; left = m_nTasks.load()) {
            if (m_nTasks.compare_exchange_weak(left, left - 1)) {
                ++m_nDone;
                if (left <= m_nWaiting) {
                    ++m_nAwaiting;
                    while (!itemsWaiting()) {
                        std::this_thread::yield();
                    }
                    ++m_nTold;
                }
                return true;
            }
        }
        return false;
    }
    bool HasIdleWork(unsigned) override { return m_nTasks.load(std::memory_order_seq_cst) > 0; }
    void Hold(std::size_t, unsigned) override {
        while (m_nTold.load() < m_nWaiting) {
            std::this_thread::yield();
        }
    }

    const int m_nWaiting;  // the last tasks, which wait for items
    std::atomic<int> m_nTasks{0};
    std::atomic<int> m_nDone{0};
    std::atomic<int> m_nAwaiting{0};
    std::atomic<int> m_nTold{0};
};

// Workers asleep for want of items wake for work besides them, do all of it, and are told when
// items come; the items are then applied in order as ever.
TEST(OrderedPass, WorkersWithoutItemsDoTheWorkBesideThem) {
    const std::atomic<bool> cancel{false};
    COrderedFeed feed;
    COrderedPass pass(feed, 4, cancel);
    CIdleWork work(pass.Slots(), 4);
    std::thread producer([&] {
        // Every worker asleep first: each counts itself before it sleeps.
        while (feed.Idle().Sleeping() < 4) {
            std::this_thread::yield();
        }
        work.Give(40, feed);
        while (work.m_nAwaiting.load() < 4) {
            std::this_thread::yield();
        }
        feed.Publish(100);
        feed.Close(false);
    });
    pass.Run(work);
    producer.join();
    EXPECT_EQ(work.m_nDone.load(), 40);
    EXPECT_EQ(work.m_nTold.load(), 4);
    EXPECT_EQ(work.m_applied, Sequence(100));
}

}  // namespace
}  // namespace brindlemark
