/*
 * Starts worker threads in crews, joins them, and spreads the parts of one job over such a crew.
 * Start has each thread take its platform setup before its body runs; Join, which the crew's
 * destructor also calls, waits for them. RunParts builds on both: it runs parts that got no thread
 * on the calling thread, and rethrows a failure after the join.
 */
#include "CWorkerPool.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/WorkerThreads.h"

namespace brindlemark {

namespace {

thread_local bool t_ownsDescriptorTable = false;

}  // namespace

CWorkerPool::CWorkerPool(const std::atomic<bool>& cancel)
    : m_bCancel(cancel), m_nReadsWaited(ReadsThatWaited()) {}

bool CWorkerPool::ReadsWaited() {
    const std::uint64_t waited = ReadsThatWaited();
    const bool more = waited != m_nReadsWaited;
    m_nReadsWaited = waited;
    return more;
}

bool CWorkerPool::OwnsDescriptorTable() {
    return t_ownsDescriptorTable;
}

bool CWorkerPool::CCrew::Start(std::function<void(unsigned)> body) {
    const unsigned number = Size();
    try {
        // The thread gets copies of the setup and number, so it reads no member of the crew while
        // m_threads grows. Nothing here catches what the body throws: an exception leaving it ends
        // the process.
        m_threads.emplace_back([setup = m_setup, body = std::move(body), number] {
            if (setup != Setup::Shared) {
                UsePrivateCredentials();
            }
            if (setup == Setup::OwnTable) {
                t_ownsDescriptorTable = UsePrivateDescriptorTable();
            }
            body(number);
        });
    } catch (const std::system_error&) {
        return false;  // no thread to be had: the crew goes on with those it has
    }
    return true;
}

void CWorkerPool::RunParts(std::size_t count, const std::function<void(std::size_t)>& part) {
    std::mutex mutex;
    // Declared before the crew, so that it outlives the threads that write it; after the join it
    // is read without the lock.
    std::exception_ptr failure;
    const auto guarded = [&](std::size_t p) {
        try {
            part(p);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    std::vector<std::size_t> here;
    {
        CCrew crew(*this, Setup::Shared);
        for (std::size_t p = 1; p < count; ++p) {
            if (!crew.Start([&guarded, p](unsigned) { guarded(p); })) {
                here.push_back(p);
            }
        }
        guarded(0);
        for (const std::size_t p : here) {
            guarded(p);
        }
    }  // the crew is joined
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void CWorkerPool::CCrew::Join() {
    for (std::thread& t : m_threads) {
        t.join();
    }
    // A second Join, such as the destructor's, then finds no thread to join, and numbering
    // restarts at 0.
    m_threads.clear();
}

}  // namespace brindlemark
