#pragma once

#include <string>

#include "platform/IFileSystem.h"

namespace brindlemark {

// Where the command line is built without snapshots (BRINDLEMARK_SNAPSHOTS off, as the Windows
// build is), what it says of a snapshot file given as a root and of the snapshot command.
inline constexpr const char* kNoSnapshots =
    "this build of brindlemark-cli has no snapshots (it was made without SQLite)";

// True when `path` names a file of `fs` that begins as an SQLite database does, as a snapshot
// file does: a root that is no directory and most likely a snapshot.
bool LooksLikeSnapshotFile(IFileSystem& fs, const std::string& path);

}  // namespace brindlemark
