#pragma once

#include <cstdio>

namespace brindlemark {

class IFileSystem;

// Runs `brindlemark-cli verify [OPTIONS] SNAPSHOT [ROOT]`; `argv[0]` is "verify". Compares the
// tree under ROOT (by default the root the snapshot recorded), read from `fs`, with the snapshot
// on the tests it recorded, with its exclude patterns and with moves detected, and writes on
// `out` what changed since: a report, or with --format jsonl one JSON object a finding.
// Returns 0 when nothing changed, 1 when something did, 3 when a file's content changed while
// its size and modification time did not (possible corruption; whatever else was found), 2 on a
// usage error, a snapshot or root that cannot be read, a file that cannot be opened or read or
// output that cannot be written, and 128 plus the signal's number after SIGINT or SIGTERM.
int RunVerifyCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                     IFileSystem& fs);

}  // namespace brindlemark
