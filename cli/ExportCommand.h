#pragma once

#include <cstdio>

namespace brindlemark {

// Runs `brindlemark-cli export --format sha256sum SNAPSHOT`; `argv[0]` is "export". Writes on
// `out` the snapshot's files as the checksum list that sha256sum writes (its lines, its escaping
// of a name that holds a backslash, a newline or a carriage return), paths relative to the
// recorded root, so that `sha256sum -c` run there checks the tree. Returns 0 when every file was
// listed; 1 when some were left out (each named on `err`: it could not be read when it was
// recorded); 2 on a usage error, a snapshot that cannot be read or holds digests of another
// kind than SHA-256, or output that cannot be written.
int RunExportCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace brindlemark
