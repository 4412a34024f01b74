#include "RootCheck.h"

#include <cerrno>

#include "platform/IFileSystem.h"

namespace brindlemark {

int CheckRoot(IFileSystem& fs, const std::string& path) {
    EntryInfo info;
    errno = 0;
    if (!fs.Lookup(path, 0, true, info)) {
        // The native lookup leaves the system's reason in errno; others may leave none.
        return errno != 0 ? errno : ENOENT;
    }
    return info.kind == EntryKind::Directory ? 0 : ENOTDIR;
}

}  // namespace brindlemark
