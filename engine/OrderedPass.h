#pragma once

#include <atomic>
#include <cstddef>

namespace brindlemark {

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

    // How many slots the work must hold.
    std::size_t Slots() const { return m_nSlots; }
    // How many workers test items, numbered from 0.
    unsigned Workers() const { return m_nThreads; }

    // Runs the pass. Throws CCompareCancelled when cancelled before the last item was applied,
    // or what Apply or Flush threw; every worker has stopped by the time it returns or throws.
    void Run(IOrderedWork& work);

    // Items a worker may test ahead of the next item to apply.
    static constexpr std::size_t kWindow = 1024;

private:
    void RunInOrder(IOrderedWork& work);
    void RunInParallel(IOrderedWork& work);

    std::size_t m_nCount;
    unsigned m_nThreads;
    std::size_t m_nSlots;
    const std::atomic<bool>& m_bCancel;
};

}  // namespace brindlemark
