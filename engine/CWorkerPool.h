#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace brindlemark {

// The threads of a run. The scan's listers and the pass's workers are started here, each group a
// crew (CCrew) joined on its own. The pool owns what they have in common: what each worker takes
// from the platform as it starts (credentials and a descriptor table of its own, WorkerThreads.h),
// the stop that ends the run early, and when a crew grows (reads that wait for a disk). It owns
// no item, order or index: the scan and the pass hand it the body each worker runs and keep
// those themselves.
class CWorkerPool {
public:
    // What a crew's workers take from the platform as they start.
    enum class Setup {
        Shared,          // nothing: any of them may use any handle (the scan's listers do)
        OwnCredentials,  // a copy of their credentials
        OwnTable,        // that, and a descriptor table of their own where the platform has one
    };

    // A pool whose stop is also `cancel`, which is set from outside.
    explicit CWorkerPool(const std::atomic<bool>& cancel);

    // True once the run was cancelled (its stop). Any thread.
    bool Stopped() const { return m_bCancel.load(std::memory_order_relaxed); }

    // True when reads waited for a disk since the last call (ReadsThatWaited): one more worker
    // would keep more of it busy. One thread asks (the thread that applies a pass).
    bool ReadsWaited();

    // True on a worker that holds a descriptor table of its own, and so must open every handle it
    // uses itself; false on any other thread.
    static bool OwnsDescriptorTable();

    // Runs `part(0)` to `part(count - 1)`, each once: part 0 on the calling thread, the others on
    // a crew of their own (Setup::Shared), or here where no thread can be had; returns once all
    // have returned, throwing what the first part that failed threw. The parts of one job that
    // are only faster apart, such as a large sort.
    void RunParts(std::size_t count, const std::function<void(std::size_t)>& part);

    // Workers started one at a time, each running its body once, and joined together.
    class CCrew {
    public:
        CCrew(CWorkerPool& pool, Setup setup) : m_pool(pool), m_setup(setup) {}
        ~CCrew() { Join(); }
        CCrew(const CCrew&) = delete;
        CCrew& operator=(const CCrew&) = delete;

        // Starts worker number Size() running `body(number)`; false, having started nothing,
        // where the process or the system gives no more threads.
        bool Start(std::function<void(unsigned)> body);
        unsigned Size() const { return static_cast<unsigned>(m_threads.size()); }
        // Waits for every worker started so far.
        void Join();
        CWorkerPool& Pool() const { return m_pool; }

    private:
        CWorkerPool& m_pool;
        Setup m_setup;
        std::vector<std::thread> m_threads;
    };

private:
    const std::atomic<bool>& m_bCancel;
    std::uint64_t m_nReadsWaited;  // what ReadsWaited saw last, or what earlier runs counted
};

}  // namespace brindlemark
