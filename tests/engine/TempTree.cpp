/*
 * Builds and removes a scratch directory tree through std::filesystem and POSIX calls. The
 * constructor makes a uniquely named root, and the other methods place or change entries below it,
 * turning relative names into full paths through Path. Attributes reports failure as false instead
 * of throwing, and Remove ignores errors. Remove also empties m_root, which makes a second call do
 * nothing, so entries have to be made before it runs.
 */
#include "TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace brindlemark::test {

namespace fs = std::filesystem;

CTempTree::CTempTree() {
    std::string pattern = (fs::temp_directory_path() / "brindlemark-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_root = pattern;
}

CTempTree::~CTempTree() {
    Remove();
}

void CTempTree::Remove() {
    if (m_root.empty()) {
        return;
    }
    std::error_code ec;
    // Give back write permission first, so that a read-only directory does not stop the removal.
    for (auto it = fs::recursive_directory_iterator(m_root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // The permission is added before increment moves on, because that step has to open the
        // directory: mode 0000 becomes 0700 and can be listed. Links are skipped, since the change
        // would reach their target.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(m_root, ec);
    m_root.clear();
}

std::string CTempTree::Path(const std::string& relative) const {
    return relative.empty() ? m_root : m_root + "/" + relative;
}

void CTempTree::Dir(const std::string& relative) {
    fs::create_directories(Path(relative));
}

void CTempTree::File(const std::string& relative, const std::string& content, std::int64_t mtime) {
    const fs::path p = Path(relative);
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The block above has closed the stream, so no late flush can move the time once it is set.
    Touch(relative, mtime);
}

void CTempTree::Touch(const std::string& relative, std::int64_t mtime, long nanoseconds) {
    const timespec times[2] = {{static_cast<time_t>(mtime), nanoseconds},
                               {static_cast<time_t>(mtime), nanoseconds}};
    if (::utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed on " + relative);
    }
}

void CTempTree::Chmod(const std::string& relative, unsigned mode) {
    if (::chmod(Path(relative).c_str(), mode) != 0) {
        throw std::runtime_error("chmod failed on " + relative);
    }
}

void CTempTree::Symlink(const std::string& relative, const std::string& target) {
    if (::symlink(target.c_str(), Path(relative).c_str()) != 0) {
        throw std::runtime_error("symlink failed on " + relative);
    }
}

void CTempTree::Fifo(const std::string& relative) {
    if (::mkfifo(Path(relative).c_str(), 0644) != 0) {
        throw std::runtime_error("mkfifo failed on " + relative);
    }
}

bool CTempTree::Attributes(const std::string& relative, std::uint32_t bits) {
    char value[16];
    // n leaves out the terminating null, so bits 0x21 are stored as the four characters 0x21.
    const int n = std::snprintf(value, sizeof(value), "0x%x", static_cast<unsigned>(bits));
    return ::lsetxattr(Path(relative).c_str(), "user.DOSATTRIB", value, static_cast<size_t>(n),
                       0) == 0;
}

}  // namespace brindlemark::test
