#pragma once

#include <cstdio>
#include <string>

#include "CompareOptions.h"

namespace brindlemark {

class IFileSystem;

// Runs `brindlemark-cli snapshot [OPTIONS] ROOT FILE`; `argv[0]` is "snapshot". Records the
// tree under ROOT, read from `fs`, into the snapshot file FILE (on the machine's file system),
// with progress on `err` when asked for or when `err` is a terminal. Returns 0 when the file
// was written (with a line on `err` when a stop signal came after it was); 2 for a usage error
// or a snapshot that could not be made (the message on `err`: a root that is no directory, a
// file that cannot be read, a target that cannot be written or is no regular file); 128 plus
// the signal's number when SIGINT or SIGTERM stopped it before FILE was replaced. Only a
// complete snapshot is ever left under the name FILE. `out` gets the help only.
int RunSnapshotCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                       IFileSystem& fs);

}  // namespace brindlemark
