#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brindlemark {

// Where the idle workers of a pool sleep, each on a word of its own, so that a wake-up goes to
// the worker that went to sleep last. Its caches are the warmest (the directory handles it keeps
// open, the memory it touched), and the others sleep on: a trickle of work, such as a chain of
// directories handed on one at a time, stays with one or two workers instead of going round all
// of them, each of which would first have to reach down to where the work is.
//
// A waker publishes its work first and then calls WakeOne or WakeAll; a sleeper counts itself
// and then takes a last look (Sleep's `stay`). Both sides are sequentially consistent, so either
// the last look sees the work or the waker sees the sleeper.
class CIdleWorkers {
public:
    // Room for the workers numbered below `workers`; before any of them sleeps.
    void Reserve(unsigned workers);

    // Puts worker `worker` to sleep unless `stay()` is true at the last look, which comes after it
    // was counted. Returns once it was woken, or spuriously: the caller looks again.
    void Sleep(unsigned worker, const std::function<bool()>& stay);

    // How many workers are asleep or about to be.
    unsigned Sleeping() const { return m_nSleeping.load(std::memory_order_seq_cst); }

    // Wakes the worker that went to sleep last, if one sleeps.
    void WakeOne();

    // Wakes every worker, and keeps from sleeping those that are about to.
    void WakeAll();

private:
    struct alignas(64) Word {
        std::atomic<std::uint32_t> value{0};
    };
    std::mutex m_mutex;  // guards the stack and the words' storage
    std::unique_ptr<Word[]> m_words;
    unsigned m_nWords = 0;
    std::vector<unsigned> m_stack;  // the sleeping workers, the last one to sleep at the back
    std::atomic<unsigned> m_nSleeping{0};
};

}  // namespace brindlemark
