#include "LinuxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "../DosAttributes.h"
#include "../FileTime.h"

namespace brindlemark {

namespace {

constexpr long kNtfsMagic = 0x5346544E;  // the kernel's ntfs and ntfs3 drivers
constexpr long kFuseMagic = 0x65735546;  // ntfs-3g mounts as fuseblk

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) {
                ::close(m_fd);
            }
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Where a path is reached from: a directory and a name relative to it. Short paths are used as
// they are; a path of PATH_MAX bytes or more is walked with openat, a part at a time.
struct Location {
    Fd dir{-1};
    std::string leaf;  // relative to dir, or the whole path when dir is -1 (AT_FDCWD)
    int DirFd() const { return dir.Get() < 0 ? AT_FDCWD : dir.Get(); }
};

bool Locate(const std::string& path, Location& where) {
    if (path.size() < PATH_MAX) {
        where.leaf = path;
        return true;
    }
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.remove_suffix(1);
    }
    const std::size_t slash = p.rfind('/');
    const std::string_view dirPart =
        slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    where.leaf = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
    if (where.leaf.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::size_t pos = 0;
    if (!p.empty() && p[0] == '/') {
        const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            return false;
        }
        where.dir = Fd(root);
        pos = 1;
    }
    while (pos < dirPart.size()) {
        std::size_t end = dirPart.size();
        if (end - pos >= PATH_MAX) {
            end = dirPart.rfind('/', pos + PATH_MAX - 1);
            if (end == std::string_view::npos || end <= pos) {
                errno = ENAMETOOLONG;
                return false;
            }
        }
        const std::string part(dirPart.substr(pos, end - pos));
        const int next = ::openat(where.DirFd(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            return false;
        }
        where.dir = Fd(next);
        pos = end + 1;
    }
    return true;
}

// A path that names the location for calls that take no directory descriptor.
std::string PathFor(const Location& where) {
    if (where.dir.Get() < 0) {
        return where.leaf;
    }
    return "/proc/self/fd/" + std::to_string(where.dir.Get()) + "/" + where.leaf;
}

bool IsHiddenName(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name(path.data() + begin, end - begin);
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

bool IsNtfsDevice(std::uint32_t major, std::uint32_t minor, const std::string& path) {
    // Lookups come in long runs on one device: remember the last answer on each thread.
    thread_local std::uint64_t cachedDevice = ~std::uint64_t{0};
    thread_local bool cachedNtfs = false;
    const std::uint64_t device = (std::uint64_t{major} << 32) | minor;
    if (device != cachedDevice) {
        struct statfs fs {};
        cachedNtfs = ::statfs(path.c_str(), &fs) == 0 &&
                     (fs.f_type == kNtfsMagic || fs.f_type == kFuseMagic);
        cachedDevice = device;
    }
    return cachedNtfs;
}

std::uint32_t ReadDosBits(const std::string& path, bool ntfs, bool follow) {
    auto get = follow ? ::getxattr : ::lgetxattr;
    unsigned char value[256];
    std::uint32_t bits = 0;
    const ssize_t n = get(path.c_str(), "user.DOSATTRIB", value, sizeof(value));
    if (n > 0) {
        bits |= ParseDosAttrib(value, static_cast<std::size_t>(n));
    }
    if (ntfs) {
        const ssize_t m = get(path.c_str(), "system.ntfs_attrib_be", value, sizeof(value));
        if (m > 0) {
            bits |= ParseNtfsAttrib(value, static_cast<std::size_t>(m));
        }
    }
    return bits & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
}

std::uint64_t ReadNtfsCreationTime(const std::string& path, bool follow) {
    auto get = follow ? ::getxattr : ::lgetxattr;
    unsigned char value[8];
    if (get(path.c_str(), "system.ntfs_crtime", value, sizeof(value)) != 8) {
        return 0;
    }
    std::uint64_t t = 0;
    for (int i = 7; i >= 0; --i) {
        t = (t << 8) | value[i];
    }
    return t;
}

class CLinuxFileReader : public IFileReader {
public:
    CLinuxFileReader(int fd, const struct stat& st)
        : m_fd(fd),
          m_identity(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)),
          m_nSize(static_cast<std::uint64_t>(st.st_size)) {}
    std::pair<std::uint64_t, std::uint64_t> Identity() const override { return m_identity; }
    long Read(char* buffer, std::size_t size) override {
        // Having read as many bytes as the file had when it was opened, stop without asking the
        // kernel for its end once more. A size of 0 proves nothing: pseudo-files report it.
        if (m_nSize > 0 && m_nOffset == m_nSize) {
            return 0;
        }
        for (;;) {
            const ssize_t n = ::read(m_fd.Get(), buffer, size);
            if (n >= 0) {
                m_nOffset += static_cast<std::uint64_t>(n);
                return static_cast<long>(n);
            }
            if (errno != EINTR) {
                return -errno;
            }
        }
    }

private:
    Fd m_fd;
    std::pair<std::uint64_t, std::uint64_t> m_identity;
    std::uint64_t m_nSize;
    std::uint64_t m_nOffset = 0;
};

// A symbolic link's content: its target text.
class CLinkReader : public IFileReader {
public:
    explicit CLinkReader(std::string target) : m_target(std::move(target)) {}
    long Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, m_target.size() - m_offset);
        std::memcpy(buffer, m_target.data() + m_offset, n);
        m_offset += n;
        return static_cast<long>(n);
    }

private:
    std::string m_target;
    std::size_t m_offset = 0;
};

bool ReadLinkTarget(const Location& where, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n =
            ::readlinkat(where.DirFd(), where.leaf.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

bool CLinuxFileSystem::ListDirectory(const std::string& path,
                                     const std::function<void(std::string_view, bool)>& visit) {
    Location where;
    if (!Locate(path, where)) {
        return false;
    }
    // O_NOATIME where permitted: listing must not change the access times a compare looks at.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
    int fd = ::openat(where.DirFd(), where.leaf.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(where.DirFd(), where.leaf.c_str(), flags);
    }
    if (fd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Entries are gathered first, so that a listing that fails half-way records nothing.
    std::vector<std::pair<std::string, bool>> entries;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
            continue;
        }
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDirectory =
                ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(name, isDirectory);
    }
    ::closedir(dir);
    if (!ok) {
        return false;
    }
    for (const auto& [name, isDirectory] : entries) {
        visit(name, isDirectory);
    }
    return true;
}

bool CLinuxFileSystem::Lookup(const std::string& path, unsigned fields, bool follow,
                              EntryInfo& info) {
    Location where;
    if (path.empty() || !Locate(path, where)) {
        return false;
    }
    struct statx stx {};
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT;
    if (::statx(where.DirFd(), where.leaf.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &stx) !=
        0) {
        return false;
    }
    const mode_t mode = stx.stx_mode;
    info.kind = S_ISREG(mode)   ? EntryKind::Regular
                : S_ISDIR(mode) ? EntryKind::Directory
                : S_ISLNK(mode) ? EntryKind::Symlink
                                : EntryKind::Other;
    info.size = stx.stx_size;
    info.accessTime = UnixToFileTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    info.modificationTime = UnixToFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    info.creationTime = 0;
    info.attributes = S_ISDIR(mode) ? ATTR_DIRECTORY : 0;

    const bool needAttributes = (fields & LOOKUP_ATTRIBUTES) != 0;
    const bool haveBirth = (stx.stx_mask & STATX_BTIME) != 0 &&
                           (stx.stx_btime.tv_sec != 0 || stx.stx_btime.tv_nsec != 0);
    const bool needCreation = (fields & LOOKUP_CREATION_TIME) != 0;
    if (haveBirth) {
        info.creationTime = UnixToFileTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    }
    if (needAttributes || (needCreation && !haveBirth)) {
        const std::string named = PathFor(where);
        const bool ntfs = IsNtfsDevice(stx.stx_dev_major, stx.stx_dev_minor, named);
        if (needAttributes) {
            info.attributes |= ReadDosBits(named, ntfs, follow);
            if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
                info.attributes |= ATTR_READONLY;
            }
            if (IsHiddenName(path)) {
                info.attributes |= ATTR_HIDDEN;
            }
        }
        if (needCreation && !haveBirth && ntfs) {
            info.creationTime = ReadNtfsCreationTime(named, follow);
        }
    }
    return true;
}

std::unique_ptr<IFileReader> CLinuxFileSystem::OpenForReading(const std::string& path, int& error) {
    Location where;
    if (!Locate(path, where)) {
        error = errno;
        return nullptr;
    }
    // O_NONBLOCK keeps a FIFO or device from blocking the open; only regular files are read.
    const int base = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::openat(where.DirFd(), where.leaf.c_str(), base | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(where.DirFd(), where.leaf.c_str(), base);  // O_NOATIME needs ownership
    }
    if (fd < 0) {
        if (errno == ELOOP) {
            struct stat st {};
            std::string target;
            if (::fstatat(where.DirFd(), where.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode) && ReadLinkTarget(where, target)) {
                return std::make_unique<CLinkReader>(std::move(target));
            }
        }
        error = errno;
        return nullptr;
    }
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    // O_NONBLOCK stays: regular files on disk ignore it, and a pseudo-file that would wait for
    // data (such as a kernel message queue) fails its read instead of stopping the compare.
    if (st.st_size > (1 << 20)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return std::make_unique<CLinuxFileReader>(owned.Release(), st);
}

IFileSystem& NativeFileSystem() {
    static CLinuxFileSystem fs;
    return fs;
}

}  // namespace brindlemark
