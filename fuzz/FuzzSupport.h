#pragma once

#include <string>
#include <string_view>

// What the fuzz targets of the snapshot reader share.
namespace brindlemark::fuzz {

// A path for this process's scratch file `name` under $TMPDIR (or /tmp), removed at exit.
std::string ScratchPath(const std::string& name);

// Writes `bytes` to `path`, replacing it; aborts when it cannot (the fuzzer's run is void then).
void WriteFile(const std::string& path, std::string_view bytes);

// The bytes of a snapshot of a small tree with every kind of entry: files, a link, a special
// file, files that could not be opened, a directory that could not be listed, nested
// directories. Recorded once per process, with `sha256` digests or xxh3-128 ones.
const std::string& BaseSnapshot(bool sha256);

// Reads the snapshot file `path` and, when it opens, goes through all it gives: every
// directory listed and every name looked up and opened, then a compare of the snapshot with
// itself. Anything that is no snapshot must be refused with a reason; nothing may crash.
void Exercise(const std::string& path);

}  // namespace brindlemark::fuzz
