#include "CliPlatform.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "CCompareEngine.h"

namespace brindlemark {

namespace {

// The first stop signal of the run under way (0: none), and the comparer it stops.
std::atomic<int> g_nStopSignal{0};
std::atomic<void (*)(void*)> g_pStop{nullptr};  // what a stop signal calls, with g_pContext
std::atomic<void*> g_pContext{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
// What the signals did before the run (SA_RESETHAND puts the default action back after the
// first one).
std::array<struct sigaction, 2> g_previous{};
std::array<bool, 2> g_bInstalled{};

// Async-signal-safe: lock-free atomics only (RequestCancel is one relaxed store).
void OnStopSignal(int signal) {
    int none = 0;
    g_nStopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    if (void (*stop)(void*) = g_pStop.load(std::memory_order_relaxed)) {
        stop(g_pContext.load(std::memory_order_relaxed));
    }
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

bool ShowsColour(std::FILE* stream) {
    return IsTerminal(stream);
}

bool LfByDefault() {
    return true;
}

void EndIfReaderGone(std::FILE*) {}

CStopSignals::CStopSignals(CCompareEngine& engine)
    : CStopSignals([](void* e) { static_cast<CCompareEngine*>(e)->RequestCancel(); }, &engine) {}

CStopSignals::CStopSignals(void (*stop)(void*), void* context) {
    g_nStopSignal.store(0, std::memory_order_relaxed);
    g_pContext.store(context, std::memory_order_relaxed);
    g_pStop.store(stop, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        g_bInstalled[i] = ::sigaction(kSignals[i], nullptr, &g_previous[i]) == 0 &&
                          g_previous[i].sa_handler != SIG_IGN &&
                          ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

CStopSignals::~CStopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (g_bInstalled[i]) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        }
    }
    g_pStop.store(nullptr, std::memory_order_relaxed);
}

int CStopSignals::Signal() const {
    return g_nStopSignal.load(std::memory_order_relaxed);
}

}  // namespace brindlemark
