#include "CliPlatform.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "CCompareEngine.h"
#include "ConsoleOutput.h"

namespace brindlemark {

namespace {

std::atomic<int> g_nStopSignal{0};
std::atomic<void (*)(void*)> g_pStop{nullptr};  // what a stop signal calls, with g_pContext
std::atomic<void*> g_pContext{nullptr};
// Set when the run has ended, for a handler that must not return before (the console's closing:
// the process ends as soon as the handler returns).
HANDLE g_runEnded = nullptr;

// Runs on a thread of its own that Windows starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const int signal = interrupt ? SIGINT : SIGTERM;
    int none = 0;
    if (!g_nStopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed) &&
        none == signal) {
        return FALSE;  // the second of its kind: the default action ends the process at once
    }
    if (void (*stop)(void*) = g_pStop.load(std::memory_order_relaxed)) {
        stop(g_pContext.load(std::memory_order_relaxed));
    }
    if (!interrupt && g_runEnded) {
        // Windows gives a closing console about five seconds: let the rows out meanwhile.
        ::WaitForSingleObject(g_runEnded, 4000);
    }
    return TRUE;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    if (WritesToConsole(::_fileno(stream))) {
        return true;
    }
    // _isatty is true for any character device, NUL included: only a console is a terminal.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool ShowsColour(std::FILE*) {
    return false;
}

bool LfByDefault() {
    return false;
}

void EndIfReaderGone(std::FILE* stream) {
    // The C runtime keeps the system's error of the write that failed: a pipe being closed
    // (Windows), or no longer connected (Wine).
    const unsigned long error = _doserrno;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if ((error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_BROKEN_PIPE) &&
        handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_PIPE) {
        // As a signal ends a program: no destructor, no handler, no thread waited for.
        ::TerminateProcess(::GetCurrentProcess(), 128 + 13);
    }
}

CStopSignals::CStopSignals(CCompareEngine& engine)
    : CStopSignals([](void* e) { static_cast<CCompareEngine*>(e)->RequestCancel(); }, &engine) {}

CStopSignals::CStopSignals(void (*stop)(void*), void* context) {
    g_nStopSignal.store(0, std::memory_order_relaxed);
    g_pContext.store(context, std::memory_order_relaxed);
    g_pStop.store(stop, std::memory_order_relaxed);
    g_runEnded = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CStopSignals::~CStopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_pStop.store(nullptr, std::memory_order_relaxed);
    if (g_runEnded) {
        ::SetEvent(g_runEnded);
    }
}

int CStopSignals::Signal() const {
    return g_nStopSignal.load(std::memory_order_relaxed);
}

}  // namespace brindlemark
