#pragma once

#include <cstdint>
#include <string>

namespace brindlemark::test {

// A directory tree under a fresh temporary directory, removed with everything in it at the end.
class CTempTree {
public:
    CTempTree();
    ~CTempTree();
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;

    // The full path of `relative` (the root itself when empty).
    std::string Path(const std::string& relative = "") const;
    // Makes a directory, with its parents.
    void Dir(const std::string& relative);
    // Writes a file (parents made), with its modification time set to `mtime` Unix seconds.
    void File(const std::string& relative, const std::string& content,
              std::int64_t mtime = 1000000);
    // Sets the modification time of an entry (not following a link).
    void Touch(const std::string& relative, std::int64_t mtime, long nanoseconds = 0);
    void Chmod(const std::string& relative, unsigned mode);
    void Symlink(const std::string& relative, const std::string& target);
    void Fifo(const std::string& relative);

private:
    std::string m_root;
};

}  // namespace brindlemark::test
