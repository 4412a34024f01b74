#pragma once

#include <cstdio>

namespace brindlemark {

class CCompareEngine;

// What the command line needs of the OS beyond the engine's file system: posix/CliPlatform.cpp
// and win32/CliPlatform.cpp (the build picks one).

// True when `stream` is a terminal: on Windows a console (a stream on NUL or on a file is none).
bool IsTerminal(std::FILE* stream);

// True when `stream` is a terminal that shows the SGR colour sequences (ESC [ ... m): on Linux
// any terminal; on Windows none, as a console shows them only in a mode this program leaves off.
bool ShowsColour(std::FILE* stream);

// Whether result lines end with LF alone by default: true on Linux, false on Windows, where they
// end with CR LF as the saved file's lines do.
bool LfByDefault();

// Called right after a write to `stream` failed. Where that is because the stream's reader has
// gone (a pipe whose reading end was closed, as `| head -1` closes it), ends the program at once,
// quietly, with status 141, as SIGPIPE ends it on Linux; otherwise returns. On Linux it returns:
// SIGPIPE ends the program before a write can fail so, and where SIGPIPE is ignored the failure
// (EPIPE) is reported as any other.
void EndIfReaderGone(std::FILE* stream);

// While alive, the stop signals ask `engine` to stop rather than end the process, so that the
// rows found so far are written whole: SIGINT and SIGTERM on Linux; on Windows Ctrl+C and
// Ctrl+Break (as SIGINT) and the console's closing, log-off and shut-down (as SIGTERM). The first
// one puts the default action back, so that a second of the same kind ends the process at once.
// A signal ignored on entry stays ignored. One at a time; the comparer must outlive it.
class CStopSignals {
public:
    explicit CStopSignals(CCompareEngine& engine);
    // The same, calling `stop(context)` on a stop signal; `stop` runs in the signal handler (or
    // on a thread of Windows'), so it may only use lock-free atomics.
    CStopSignals(void (*stop)(void*), void* context);
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The first stop signal received so far (SIGINT or SIGTERM), 0 while none was.
    int Signal() const;
};

}  // namespace brindlemark
