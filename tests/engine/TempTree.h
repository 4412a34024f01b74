#pragma once

#include <cstdint>
#include <string>

namespace brindlemark::test {

// A directory tree under a fresh temporary directory, removed with everything in it at the end.
// Relative paths are written with '/'; Path gives them with the platform's separator (UTF-8 on
// Windows, as the engine takes them).
class CTempTree {
public:
    CTempTree();
    ~CTempTree();
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;

    // Removes the tree now, leaving nothing for the destructor: for a death test's child, which
    // ends without running destructors.
    void Remove();
    // The full path of `relative` (the root itself when empty).
    std::string Path(const std::string& relative = "") const;
    // Makes a directory, with its parents.
    void Dir(const std::string& relative);
    // Writes a file (parents made), with its modification time set to `mtime` Unix seconds.
    void File(const std::string& relative, const std::string& content,
              std::int64_t mtime = 1000000);
    // Sets the modification time of an entry (not following a link).
    void Touch(const std::string& relative, std::int64_t mtime, long nanoseconds = 0);
    // Sets the permission bits (on Windows: read-only when no write bit is set, else not).
    void Chmod(const std::string& relative, unsigned mode);
    // Makes a symbolic link; on Windows a file link, or a directory link when `target` ends
    // with '/'. Throws where links cannot be made.
    void Symlink(const std::string& relative, const std::string& target);
    // Makes a FIFO (Linux only; throws elsewhere).
    void Fifo(const std::string& relative);
    // Gives an entry the DOS attribute bits `bits` (ATTR_READONLY, ATTR_HIDDEN, ATTR_SYSTEM,
    // ATTR_ARCHIVE): on Linux as a user.DOSATTRIB extended attribute, on Windows as its
    // attributes. Returns false where the file system cannot keep them.
    bool Attributes(const std::string& relative, std::uint32_t bits);

private:
    std::string m_root;
};

}  // namespace brindlemark::test
