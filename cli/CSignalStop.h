#pragma once

#include <array>
#include <csignal>

namespace brindlemark {

// While alive, SIGINT and SIGTERM call `stop(context)` instead of ending the process, so that a
// long command can stop cleanly. The first such signal puts the default action back
// (SA_RESETHAND), so that a second of the same kind ends the process at once; a signal ignored
// on entry stays ignored. `stop` runs in the signal handler: it may only use lock-free atomics.
// One at a time.
//
// (CliApp.cpp has the same for the compare, bound to the comparer; the two can become one.)
class CSignalStop {
public:
    CSignalStop(void (*stop)(void*), void* context);
    ~CSignalStop();
    CSignalStop(const CSignalStop&) = delete;
    CSignalStop& operator=(const CSignalStop&) = delete;

    // The first stop signal received so far, 0 while none was.
    int Signal() const;

private:
    static constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
    std::array<struct sigaction, 2> m_previous{};
    std::array<bool, 2> m_bInstalled{};
};

}  // namespace brindlemark
