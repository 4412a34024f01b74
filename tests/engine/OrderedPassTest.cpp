#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "OrderedPass.h"

namespace brindlemark {
namespace {

// Records the order items are applied in and the workers that tested them; asks for one more
// worker every time the applier would wait, as tests that wait for a disk do.
class CRecordingWork : public IOrderedWork {
public:
    CRecordingWork(std::size_t slots, bool wantsMore) : m_slots(slots), m_bWantsMore(wantsMore) {}

    void Test(std::size_t i, std::size_t slot, unsigned worker) override {
        // Slow enough that the applier waits for most items; spun, since some platforms' short
        // sleeps return at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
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

    std::vector<std::size_t> m_applied;
    std::set<unsigned> m_workers;

private:
    std::vector<std::size_t> m_slots;
    bool m_bWantsMore;
    std::mutex m_mutex;
};

std::vector<std::size_t> Sequence(std::size_t count) {
    std::vector<std::size_t> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i] = i;
    }
    return items;
}

// A pass allowed to grow starts more workers while its work asks for them, never more than it
// was allowed, and applies every item once, in order; one not allowed keeps its count.
TEST(OrderedPass, GrowsOnlyAsAllowedAndKeepsTheOrder) {
    const struct {
        unsigned allowed;
        bool wantsMore;
        unsigned least;  // workers that must have tested an item
        unsigned most;
    } cases[] = {
        {12, true, 3, 12},
        {0, true, 1, 2},
        {12, false, 1, 2},
    };
    for (const auto& c : cases) {
        constexpr std::size_t kItems = 600;
        const std::atomic<bool> cancel{false};
        COrderedPass pass(kItems, 2, cancel);
        pass.AllowGrowth(c.allowed);
        EXPECT_EQ(pass.Workers(), std::max(c.allowed, 2u));
        CRecordingWork work(pass.Slots(), c.wantsMore);
        pass.Run(work);
        EXPECT_EQ(work.m_applied, Sequence(kItems)) << c.allowed;
        EXPECT_GE(work.m_workers.size(), c.least) << c.allowed;
        EXPECT_LE(work.m_workers.size(), c.most) << c.allowed;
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

// One worker claims every item as one run of slow items; the workers with nothing to claim take
// items of that run instead of waiting for it, and the order holds.
TEST(OrderedPass, IdleWorkersShareALongRun) {
    struct CLongRunWork : CRecordingWork {
        using CRecordingWork::CRecordingWork;
        std::size_t RunEnd(std::size_t, std::size_t available) override { return available; }
    };
    constexpr std::size_t kItems = 64;  // 200 us each: 13 ms on one worker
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

// Work besides the items: tasks handed to the pass while its feed has no item yet, done by
// workers that have none to test. A task waits for items to come and then ends, as it is told
// to.
class CIdleWork : public CRecordingWork {
public:
    explicit CIdleWork(std::size_t slots) : CRecordingWork(slots, false) {}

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
                // The last task waits until items come: it must be told.
                if (left == 1) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!itemsWaiting() && std::chrono::steady_clock::now() < until) {
                        std::this_thread::yield();
                    }
                    m_bToldOfItems = itemsWaiting();
                }
                return true;
            }
        }
        return false;
    }
    bool HasIdleWork(unsigned) override { return m_nTasks.load(std::memory_order_seq_cst) > 0; }

    std::atomic<int> m_nTasks{0};
    std::atomic<int> m_nDone{0};
    std::atomic<bool> m_bToldOfItems{false};
};

// Workers asleep for want of items wake for work besides them, do all of it, and are told when
// items come; the items are then applied in order as ever.
TEST(OrderedPass, WorkersWithoutItemsDoTheWorkBesideThem) {
    const std::atomic<bool> cancel{false};
    COrderedFeed feed;
    COrderedPass pass(feed, 4, cancel);
    CIdleWork work(pass.Slots());
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the workers are asleep
        work.Give(40, feed);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (work.m_nDone.load() < 40 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        feed.Publish(100);
        feed.Close(false);
    });
    pass.Run(work);
    producer.join();
    EXPECT_EQ(work.m_nDone.load(), 40);
    EXPECT_TRUE(work.m_bToldOfItems.load());
    EXPECT_EQ(work.m_applied, Sequence(100));
}

}  // namespace
}  // namespace brindlemark
