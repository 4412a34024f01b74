/*
 * Holds the interfaces' default behaviour, and a per-thread note of why a lookup missed, which
 * stays until taken or overwritten.
 */
#include "IFileSystem.h"

#include <cstring>

namespace brindlemark {

std::unique_ptr<IDirectory> IDirectory::OpenDescendant(const std::vector<std::string_view>& names) {
    std::unique_ptr<IDirectory> dir;
    IDirectory* at = this;
    for (const std::string_view name : names) {
        // The old parent is freed only after its child was opened through it, so `at` stays valid
        // during the call.
        dir = at->OpenDirectory(name);
        if (!dir) {
            return nullptr;
        }
        at = dir.get();
    }
    return dir;
}

std::string IFileSystem::RootText(std::string_view path) const {
    std::string root(path);
    if (root.empty() || root.back() != Separator()) {
        root.push_back(Separator());
    }
    return root;
}

std::string IFileSystem::ErrorText(int error) const {
    return std::strerror(error);
}

namespace {

LookupMiss& ThreadsLookupMiss() {
    thread_local LookupMiss miss = LookupMiss::Absent;
    return miss;
}

}  // namespace

void NoteLookupMiss(LookupMiss miss) {
    ThreadsLookupMiss() = miss;
}

LookupMiss TakeLookupMiss() {
    const LookupMiss miss = ThreadsLookupMiss();
    // Resetting keeps this reason from being reported for a later miss that notes none.
    ThreadsLookupMiss() = LookupMiss::Absent;
    return miss;
}

}  // namespace brindlemark
