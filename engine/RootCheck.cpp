/*
 * Tries a root by opening it and reports the outcome as an errno value.
 */
#include "RootCheck.h"

#include <cerrno>

#include "platform/IFileSystem.h"

namespace brindlemark {

int CheckRoot(IFileSystem& fs, const std::string& path) {
    int error = 0;
    if (!fs.OpenRoot(path, error)) {
        // A failure that left error at 0 would otherwise read as success.
        return error != 0 ? error : ENOENT;
    }
    return 0;
}

}  // namespace brindlemark
