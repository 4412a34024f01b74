#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>

#include "platform/IFileSystem.h"

namespace brindlemark::test {

// An in-memory file system for engine tests: entries with chosen attributes, times, sizes and
// contents, and failures wherever a test asks for them. Paths are compared after dropping
// trailing '/'. Safe for concurrent reads once built.
class CMemoryFileSystem : public IFileSystem {
public:
    struct Entry {
        EntryInfo info;
        std::string content;
        bool failList = false;  // the directory cannot be listed
        bool failOpen = false;  // the file cannot be opened ("busy")
        long readErrorAt = -1;  // reading fails with EIO once this many bytes were read
    };

    // Adds a directory (and any missing parents). Returns it for further settings.
    Entry& Dir(const std::string& path);
    // Adds a regular file with `content` (size follows) and modification time `mtime`.
    Entry& File(const std::string& path, const std::string& content = "", std::uint64_t mtime = 1);
    // The entry at `path`, which must exist.
    Entry& At(const std::string& path);
    // Removes `path` and everything below it.
    void Remove(const std::string& path);

    bool ListDirectory(const std::string& path,
                       const std::function<void(std::string_view, bool)>& visit) override;
    bool Lookup(const std::string& path, unsigned fields, bool follow, EntryInfo& info) override;
    std::unique_ptr<IFileReader> OpenForReading(const std::string& path, int& error) override;

    // How many times OpenForReading was called.
    int Opens() const { return m_nOpens.load(); }

private:
    static std::string Normal(const std::string& path);
    void EnsureParent(const std::string& path);
    std::map<std::string, Entry> m_entries;
    std::atomic<int> m_nOpens{0};
};

}  // namespace brindlemark::test
