#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AtomicWait.h"

namespace brindlemark {
namespace {

// Two threads hand a turn back and forth many times, each sleeping until the other's store: a
// wait that loses one wake-up sleeps for ever here (the test's time limit ends it).
TEST(AtomicWait, PingPongNeverLosesAWakeUp) {
    constexpr int kRounds = 20000;
    std::atomic<int> turn{0};
    std::thread other([&] {
        for (int i = 1; i < 2 * kRounds; i += 2) {
            for (int seen = turn.load(std::memory_order_acquire); seen != i;
                 seen = turn.load(std::memory_order_acquire)) {
                AtomicWait(turn, seen, std::memory_order_acquire);
            }
            turn.store(i + 1, std::memory_order_release);
            AtomicNotifyOne(turn);
        }
    });
    for (int i = 0; i < 2 * kRounds; i += 2) {
        for (int seen = turn.load(std::memory_order_acquire); seen != i;
             seen = turn.load(std::memory_order_acquire)) {
            AtomicWait(turn, seen, std::memory_order_acquire);
        }
        turn.store(i + 1, std::memory_order_release);
        AtomicNotifyOne(turn);
    }
    other.join();
    EXPECT_EQ(turn.load(), 2 * kRounds);
}

// One store and one notify-all wake every thread that sleeps on a counter, round after round;
// each round ends when every waiter has answered.
TEST(AtomicWait, NotifyAllWakesEveryWaiter) {
    constexpr int kRounds = 2000;
    constexpr int kWaiters = 6;
    std::atomic<int> round{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        waiters.emplace_back([&] {
            for (int seen = 0; seen < kRounds; ++seen) {
                while (round.load(std::memory_order_acquire) == seen) {
                    AtomicWait(round, seen, std::memory_order_acquire);
                }
                answers.fetch_add(1, std::memory_order_release);
                AtomicNotifyOne(answers);
            }
        });
    }
    for (int r = 1; r <= kRounds; ++r) {
        round.store(r, std::memory_order_release);
        AtomicNotifyAll(round);
        for (int seen = answers.load(std::memory_order_acquire); seen < r * kWaiters;
             seen = answers.load(std::memory_order_acquire)) {
            AtomicWait(answers, seen, std::memory_order_acquire);
        }
    }
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(answers.load(), kRounds * kWaiters);
}

}  // namespace
}  // namespace brindlemark
