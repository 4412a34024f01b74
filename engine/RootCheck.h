#pragma once

#include <string>

namespace brindlemark {

class IFileSystem;

// Checks that `path` names a directory that a compare can take for a root, following a symbolic
// link as a root is followed. Returns 0 when it does, else an errno value: ENOTDIR when the path
// exists but is no directory, else the reason it could not be looked up (ENOENT when there is no
// such entry or `fs` gives no reason, EACCES, ELOOP, ENAMETOOLONG...).
int CheckRoot(IFileSystem& fs, const std::string& path);

}  // namespace brindlemark
