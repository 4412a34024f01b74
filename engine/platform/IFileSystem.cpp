#include "IFileSystem.h"

#include <cstring>

namespace brindlemark {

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
    ThreadsLookupMiss() = LookupMiss::Absent;
    return miss;
}

}  // namespace brindlemark
