#pragma once

#include "../IFileSystem.h"

namespace brindlemark {

// The file system through POSIX and Linux-only calls (statx, O_PATH, /proc/self/fd): every entry
// inside a tree reached relative to an open descriptor of its parent, links never followed there,
// DOS attributes from extended attributes, and paths of any length.
class CLinuxFileSystem : public IFileSystem {
public:
    std::unique_ptr<IDirectory> OpenRoot(const std::string& path, int& error) override;
    int SystemFailure() const override;
    void ClearSystemFailure() override;
    bool HandlesAreDescriptors() const override { return true; }
    unsigned KnownLookupFields() const override;
};

}  // namespace brindlemark
