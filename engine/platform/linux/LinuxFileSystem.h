#pragma once

#include "../IFileSystem.h"

namespace brindlemark {

// The file system through POSIX and Linux-only calls (statx, O_PATH, /proc/self/fd): lstat
// semantics (statx), DOS attributes from extended attributes, and paths of any length (reached
// relative to open directories).
class CLinuxFileSystem : public IFileSystem {
public:
    bool ListDirectory(const std::string& path,
                       const std::function<void(std::string_view, bool)>& visit) override;
    bool Lookup(const std::string& path, unsigned fields, bool follow, EntryInfo& info) override;
    std::unique_ptr<IFileReader> OpenForReading(const std::string& path, int& error) override;
};

}  // namespace brindlemark
