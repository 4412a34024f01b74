/*
 * Leads SIGINT and SIGTERM to a stop function through process-wide atomics, since a plain signal
 * handler is given no context. The constructor fills them before it installs the handler, and the
 * destructor puts the earlier actions back before it clears the function.
 */
#include "CSignalStop.h"

#include <signal.h>

#include <atomic>

namespace brindlemark {

namespace {

using StopFunction = void (*)(void*);

std::atomic<int> g_nSignal{0};
std::atomic<StopFunction> g_pStop{nullptr};
std::atomic<void*> g_pContext{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<StopFunction>::is_always_lock_free &&
                  std::atomic<void*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

void OnSignal(int signal) {
    int none = 0;
    // Succeeds from 0 alone: when SIGTERM follows SIGINT, SIGINT stays recorded, though stop is
    // called again.
    g_nSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    if (const StopFunction stop = g_pStop.load(std::memory_order_relaxed)) {
        stop(g_pContext.load(std::memory_order_relaxed));
    }
}

}  // namespace

CSignalStop::CSignalStop(void (*stop)(void*), void* context) {
    g_nSignal.store(0, std::memory_order_relaxed);
    g_pContext.store(context, std::memory_order_relaxed);
    g_pStop.store(stop, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        // The present action is read first. An ignored signal leaves the flag false, and the
        // destructor then does not touch it.
        m_bInstalled[i] = ::sigaction(kSignals[i], nullptr, &m_previous[i]) == 0 &&
                          m_previous[i].sa_handler != SIG_IGN &&
                          ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

CSignalStop::~CSignalStop() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (m_bInstalled[i]) {
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    g_pStop.store(nullptr, std::memory_order_relaxed);
}

int CSignalStop::Signal() const {
    return g_nSignal.load(std::memory_order_relaxed);
}

}  // namespace brindlemark
