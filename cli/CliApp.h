#pragma once

#include <cstdio>

namespace brindlemark {

class IFileSystem;

// Runs the command-line front end with `argv` over `fs`, printing rows to `out` and messages
// to `err`. Returns the exit status: 0 when no pair was different, 1 when one was, 2 for a
// usage error, a root that is not a directory, a run ended by a read error or output that could
// not be written, 128 plus the signal's number when SIGINT or SIGTERM stopped the run. While it
// compares, those two signals are caught (process-wide) to stop it; one run at a time.
int RunCli(int argc, const char* const* argv, std::FILE* out, std::FILE* err, IFileSystem& fs);

}  // namespace brindlemark
