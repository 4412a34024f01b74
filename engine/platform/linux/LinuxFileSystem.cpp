#include "LinuxFileSystem.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "../DosAttributes.h"
#include "../FileTime.h"
#include "../LinkReader.h"
#include "../WorkerThreads.h"
#include "DescriptorTable.h"

namespace brindlemark {

namespace {

constexpr long kNtfsMagic = 0x5346544E;  // the kernel's ntfs and ntfs3 drivers
constexpr long kFuseMagic = 0x65735546;  // ntfs-3g mounts as fuseblk

// A file descriptor closed when it goes out of scope, on a thread whose descriptor table holds
// it (CDescriptorTable checks that in a checked build).
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {
        if (m_fd >= 0) {
            m_origin = CDescriptorTable::Opened();
        }
    }
    ~Fd() { Close(); }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd), m_origin(other.m_origin) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.m_fd;
            m_origin = other.m_origin;
            other.m_fd = -1;
        }
        return *this;
    }
    int Get() const {
        if (m_fd >= 0) {
            CDescriptorTable::Check(m_fd, m_origin, "used");
        }
        return m_fd;
    }
    int Release() {
        const int fd = Get();
        m_fd = -1;
        return fd;
    }

private:
    void Close() {
        if (m_fd >= 0) {
            CDescriptorTable::Check(m_fd, m_origin, "closed");
            ::close(m_fd);
        }
    }

    int m_fd;
    CDescriptorTable::Origin m_origin;
};

// The name of an open directory's child for the calls that take no directory descriptor:
// resolved through the descriptor itself, so a renamed or swapped parent changes nothing. The
// calling thread's own entry, not the process's: threads that all go through /proc/self contend
// for the one task they share.
std::string ChildPath(int dirFd, std::string_view name) {
    std::string path = "/proc/thread-self/fd/" + std::to_string(dirFd);
    if (!name.empty()) {
        path += '/';
        path += name;
    }
    return path;
}

// True for a name that stands for one entry of its directory.
bool IsChildName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsHiddenName(std::string_view name) {
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// The last component of a path text, without trailing separators.
std::string_view LastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// True when the device `major`:`minor` of the entry `name` of the open directory `dirFd` holds an
// NTFS file system.
// An open file `fileFd` (-1: none) stands for the entry where there is one.
bool IsNtfsDevice(std::uint32_t major, std::uint32_t minor, int dirFd, const std::string& name,
                  int fileFd) {
    // Lookups come in long runs on one device: remember the last answer on each thread.
    thread_local std::uint64_t cachedDevice = ~std::uint64_t{0};
    thread_local bool cachedNtfs = false;
    const std::uint64_t device = (std::uint64_t{major} << 32) | minor;
    if (device != cachedDevice) {
        struct statfs fs {};
        const int got =
            fileFd >= 0 ? ::fstatfs(fileFd, &fs) : ::statfs(ChildPath(dirFd, name).c_str(), &fs);
        cachedNtfs = got == 0 && (fs.f_type == kNtfsMagic || fs.f_type == kFuseMagic);
        cachedDevice = device;
    }
    return cachedNtfs;
}

// Where an entry's extended attributes are read: the child `name` of the open directory `dirFd`
// (its own link, if it is one, not followed), or the directory itself when `name` is empty; or,
// when `fileFd` is not -1, the file open there, which is that child.
struct XattrPlace {
    int dirFd;
    const std::string& name;
    int fileFd = -1;
};

// getxattrat(2) (Linux 6.13), which reads a child's attribute relative to its directory's
// descriptor. The C library of the day has no wrapper for it.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
struct XattrArgs {
    alignas(8) std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};
std::atomic<bool> g_noGetxattrat{false};

// Reads the attribute `attr` of the entry at `place` into `value`. Returns its size, or -1.
ssize_t GetXattr(const XattrPlace& place, const char* attr, unsigned char* value,
                 std::size_t size) {
    if (place.fileFd >= 0) {
        return ::fgetxattr(place.fileFd, attr, value, size);
    }
    if (!place.name.empty() && !g_noGetxattrat.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size),
                       0};
        const long n = ::syscall(SYS_getxattrat, place.dirFd, place.name.c_str(),
                                 AT_SYMLINK_NOFOLLOW, attr, &args, sizeof(args));
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return n;
        }
        // An older kernel, or a sandbox that refuses calls it does not know: the path through
        // /proc from now on.
        g_noGetxattrat.store(true, std::memory_order_relaxed);
    }
    // A child is named through the directory's descriptor and its own link is not followed;
    // the directory itself is its descriptor's entry.
    const std::string path = ChildPath(place.dirFd, place.name);
    return place.name.empty() ? ::getxattr(path.c_str(), attr, value, size)
                              : ::lgetxattr(path.c_str(), attr, value, size);
}

// listxattrat(2) (Linux 6.13), which lists a child's attributes relative to its directory's
// descriptor.
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif
std::atomic<bool> g_noListxattrat{false};

// Lists the names of the attributes of the entry at `place` into `list` (size 0: only their
// length). Returns the length, or -1.
ssize_t ListXattr(const XattrPlace& place, char* list, std::size_t size) {
    if (place.fileFd >= 0) {
        return ::flistxattr(place.fileFd, list, size);
    }
    if (!place.name.empty() && !g_noListxattrat.load(std::memory_order_relaxed)) {
        const long n = ::syscall(SYS_listxattrat, place.dirFd, place.name.c_str(),
                                 AT_SYMLINK_NOFOLLOW, list, size);
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return n;
        }
        g_noListxattrat.store(true, std::memory_order_relaxed);
    }
    const std::string path = ChildPath(place.dirFd, place.name);
    return place.name.empty() ? ::listxattr(path.c_str(), list, size)
                              : ::llistxattr(path.c_str(), list, size);
}

// The names of the attributes of the entry at `place` into `names`, each ended by a NUL (none:
// empty). A list that grows while it is read is read again. False when it cannot be had, with
// errno telling why.
bool ListXattrNames(const XattrPlace& place, std::vector<char>& names) {
    for (;;) {
        const ssize_t n = ListXattr(place, nullptr, 0);
        if (n <= 0) {
            names.clear();
            return n == 0;
        }
        names.resize(static_cast<std::size_t>(n));
        const ssize_t got = ListXattr(place, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

// True when `names` (ListXattrNames) holds an ACL's attribute.
bool ListsAcl(const std::vector<char>& names) {
    for (std::size_t pos = 0; pos < names.size();) {
        const std::string_view name(names.data() + pos);
        pos += name.size() + 1;
        if (name == "system.posix_acl_access" || name == "system.posix_acl_default") {
            return true;
        }
    }
    return false;
}

// Whether an entry whose attributes could not be listed (errno) may still hold an ACL: not
// where the file system has no attributes or the entry is gone.
bool MayHoldAclUnlisted() {
    return errno != ENOTSUP && errno != ENOENT;
}

// Every extended attribute of the entry at `place` but the DOS attributes' and the ACLs', in
// the form of EntryInfo::xattrs. An attribute that goes away while it is read is left out; one
// that grows is read again. Sets `aclListed` when the listing named an ACL, or could not be had.
std::string ReadXattrs(const XattrPlace& place, bool& aclListed) {
    std::vector<char> names;
    if (!ListXattrNames(place, names)) {
        aclListed = MayHoldAclUnlisted();
        return {};
    }
    aclListed = ListsAcl(names);
    std::vector<std::string_view> sorted;
    for (std::size_t pos = 0; pos < names.size();) {
        const std::string_view name(names.data() + pos);
        pos += name.size() + 1;
        if (!name.empty() && name != "user.DOSATTRIB" && name != "system.posix_acl_access" &&
            name != "system.posix_acl_default") {
            sorted.push_back(name);
        }
    }
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    std::vector<unsigned char> value;
    for (const std::string_view name : sorted) {
        const std::string attr(name);
        for (;;) {
            const ssize_t n = GetXattr(place, attr.c_str(), nullptr, 0);
            if (n < 0) {
                break;
            }
            value.resize(static_cast<std::size_t>(n));
            const ssize_t got = GetXattr(place, attr.c_str(), value.data(), value.size());
            if (got >= 0) {
                EncodeXattr(out, name,
                            std::string_view(reinterpret_cast<const char*>(value.data()),
                                             static_cast<std::size_t>(got)));
                break;
            }
            if (errno != ERANGE) {
                break;
            }
        }
    }
    return out;
}

std::uint32_t ReadDosBits(const XattrPlace& place, bool ntfs) {
    unsigned char value[256];
    std::uint32_t bits = 0;
    const ssize_t n = GetXattr(place, "user.DOSATTRIB", value, sizeof(value));
    if (n > 0) {
        bits |= ParseDosAttrib(value, static_cast<std::size_t>(n));
    }
    if (ntfs) {
        const ssize_t m = GetXattr(place, "system.ntfs_attrib_be", value, sizeof(value));
        if (m > 0) {
            bits |= ParseNtfsAttrib(value, static_cast<std::size_t>(m));
        }
    }
    return bits & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
}

std::uint64_t ReadNtfsCreationTime(const XattrPlace& place) {
    unsigned char value[8];
    if (GetXattr(place, "system.ntfs_crtime", value, sizeof(value)) != 8) {
        return 0;
    }
    std::uint64_t t = 0;
    for (int i = 7; i >= 0; --i) {
        t = (t << 8) | value[i];
    }
    return t;
}

// Reads that found their data not in the page cache, over every reader of the process.
std::atomic<std::uint64_t> g_readsThatWaited{0};

// The first failure of the process or the system met since it was last cleared
// (CLinuxFileSystem::SystemFailure): the limits on descriptors are the process's and the
// system's, and memory the kernel's, so one record serves every file system object.
std::atomic<int> g_systemFailure{0};

// Records `error`, the errno of a failed call, when it is no answer about an entry but a
// failure of the process or the system; returns it, so that a caller may set errno back.
int NoteFailure(int error) {
    if (error == EMFILE || error == ENFILE || error == ENOMEM) {
        int none = 0;
        g_systemFailure.compare_exchange_strong(none, error, std::memory_order_release,
                                                std::memory_order_relaxed);
    }
    return error;
}
// The entries of `acl` as "tag:id:rwx" texts, sorted (the id empty for the owner, the owning
// group, the mask and the others), joined by ','.
std::string AclEntries(acl_t acl) {
    std::vector<std::string> entries;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t perms = nullptr;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) {
            continue;
        }
        std::string text;
        const auto qualifier = [&] {
            void* id = acl_get_qualifier(entry);
            if (id) {
                text += std::to_string(*static_cast<const id_t*>(id));
                acl_free(id);
            }
        };
        switch (tag) {
            case ACL_USER_OBJ:
                text = "u:";
                break;
            case ACL_USER:
                text = "u:";
                qualifier();
                break;
            case ACL_GROUP_OBJ:
                text = "g:";
                break;
            case ACL_GROUP:
                text = "g:";
                qualifier();
                break;
            case ACL_MASK:
                text = "m:";
                break;
            case ACL_OTHER:
                text = "o:";
                break;
            default:
                text = "?:";
                break;
        }
        text += ':';
        text += acl_get_perm(perms, ACL_READ) == 1 ? 'r' : '-';
        text += acl_get_perm(perms, ACL_WRITE) == 1 ? 'w' : '-';
        text += acl_get_perm(perms, ACL_EXECUTE) == 1 ? 'x' : '-';
        entries.push_back(std::move(text));
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& e : entries) {
        if (!out.empty()) {
            out += ',';
        }
        out += e;
    }
    return out;
}

// False when the entry at `place` lists no ACL among its extended attributes, as every file
// system that stores POSIX ACLs does for one that has them: one listing instead of an open and
// two reads of the ACLs. True where it cannot tell.
bool MayHoldAcl(const XattrPlace& place) {
    std::vector<char> names;
    return ListXattrNames(place, names) ? ListsAcl(names) : MayHoldAclUnlisted();
}

// The ACLs of the entry at `place` in the form of EntryInfo::acl, where it `mayHold` one
// (MayHoldAcl). Read through a descriptor of the entry itself (a path through /proc to it), so
// that no link is followed; a link has none.
std::string ReadAcl(const XattrPlace& place, EntryKind kind, bool mayHold) {
    if (kind == EntryKind::Symlink || !mayHold) {
        return {};
    }
    int fd = place.fileFd;
    Fd opened;
    if (fd < 0 && !place.name.empty()) {
        opened = Fd(::openat(place.dirFd, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (opened.Get() < 0) {
            NoteFailure(errno);
            return {};
        }
        fd = opened.Get();
    } else if (fd < 0) {
        fd = place.dirFd;
    }
    const std::string path = "/proc/thread-self/fd/" + std::to_string(fd);
    std::string out;
    if (acl_t access = acl_get_file(path.c_str(), ACL_TYPE_ACCESS)) {
        // An ACL of the three entries the permission bits hold says nothing more than they do.
        if (acl_equiv_mode(access, nullptr) != 0) {
            out = AclEntries(access);
        }
        acl_free(access);
    }
    if (kind == EntryKind::Directory) {
        if (acl_t defaults = acl_get_file(path.c_str(), ACL_TYPE_DEFAULT)) {
            const std::string entries = AclEntries(defaults);
            if (!entries.empty()) {
                out += '|';
                out += entries;
            }
            acl_free(defaults);
        }
    }
    return out;
}

// The device of the last file whose file system would not tell whether a read would wait: its
// other files are not asked. All ones for none.
std::atomic<std::uint64_t> g_noProbeDevice{~std::uint64_t{0}};

class CLinuxFileReader : public IFileReader {
public:
    CLinuxFileReader(int fd, std::uint64_t device, std::uint64_t inode, std::uint64_t size,
                     bool keepsAccessTime)
        : m_fd(fd),
          m_identity(device, inode),
          m_nSize(size),
          m_bProbe(m_identity.first != g_noProbeDevice.load(std::memory_order_relaxed)),
          m_bKeepsAccessTime(keepsAccessTime) {}
    std::pair<std::uint64_t, std::uint64_t> Identity() const override { return m_identity; }
    bool KeepsAccessTime() const override { return m_bKeepsAccessTime; }
    long Read(char* buffer, std::size_t size) override {
        // Having read as many bytes as the file had when it was opened, stop without asking the
        // kernel for its end once more. A size of 0 proves nothing: pseudo-files report it.
        if (m_nSize > 0 && m_nOffset == m_nSize) {
            return 0;
        }
        for (;;) {
            const ssize_t n = m_bProbe ? Probe(buffer, size) : ::read(m_fd.Get(), buffer, size);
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
    // A read asked first not to wait: data that is not in memory is counted, then read the
    // ordinary way, as is everything from a file that cannot tell.
    ssize_t Probe(char* buffer, std::size_t size) {
        iovec part{buffer, size};
        const ssize_t n = ::preadv2(m_fd.Get(), &part, 1, -1, RWF_NOWAIT);
        if (n >= 0 || errno == EINTR) {
            return n;
        }
        if (errno == EAGAIN) {
            g_readsThatWaited.fetch_add(1, std::memory_order_relaxed);
        } else {
            m_bProbe = false;  // EOPNOTSUPP, or an error the ordinary read gives again
            if (errno == EOPNOTSUPP) {
                g_noProbeDevice.store(m_identity.first, std::memory_order_relaxed);
            }
        }
        return ::read(m_fd.Get(), buffer, size);
    }

    Fd m_fd;
    std::pair<std::uint64_t, std::uint64_t> m_identity;
    std::uint64_t m_nSize;
    std::uint64_t m_nOffset = 0;
    bool m_bProbe;            // reads ask first whether the data is in memory
    bool m_bKeepsAccessTime;  // opened with O_NOATIME
};

bool ReadLinkTarget(int dirFd, const std::string& name, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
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

EntryKind KindOf(mode_t mode) {
    return S_ISREG(mode)   ? EntryKind::Regular
           : S_ISDIR(mode) ? EntryKind::Directory
           : S_ISLNK(mode) ? EntryKind::Symlink
                           : EntryKind::Other;
}

// openat with `flags`, plus O_NOATIME where that is permitted (it needs ownership): reading what
// was opened then leaves the access time a compare looks at as it was. `kept`, where given, tells
// whether it was.
int OpenKeepingAccessTime(int dirFd, const char* name, int flags, bool* kept = nullptr) {
    int fd = ::openat(dirFd, name, flags | O_NOATIME);
    if (kept) {
        *kept = fd >= 0;
    }
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(dirFd, name, flags);
    }
    if (fd < 0) {
        errno = NoteFailure(errno);
    }
    return fd;
}

// Opens the child `name` of the open directory `dirFd` (AT_FDCWD and a path text for a root) as
// a directory that can be listed: read-only, and without changing its access time where that is
// permitted (O_NOATIME needs ownership). One that may be entered but not read gets a descriptor
// that only reaches its children. `follow`: symbolic links are followed (a root only).
int OpenDirectoryAt(int dirFd, const char* name, bool follow, bool& listable) {
    int fd = OpenKeepingAccessTime(
        dirFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    listable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            NoteFailure(errno);
            errno = EACCES;
        }
    }
    return fd;
}

// Whether openat2 can be used: false once the kernel (older than 5.6) or a sandbox refused it.
std::atomic<bool> g_openat2{true};

// openat2 of the relative `path` from `dirFd` with `flags`, crossing no symbolic link on the way
// (nor at its end); -1 and errno on failure. Where the system has no openat2, errno is ENOSYS
// and g_openat2 is cleared.
int OpenWithoutLinks(int dirFd, const std::string& path, std::uint64_t flags) {
    struct open_how how {};
    how.flags = flags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof(how));
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) {
        g_openat2.store(false, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return static_cast<int>(fd);
}

// The reader of the regular file open at `owned`, which it takes: `size` bytes, on `device`.
// A large file is read from start to end, and the kernel is told so.
std::unique_ptr<IFileReader> ReaderOf(Fd& owned, std::uint64_t device, std::uint64_t inode,
                                      std::uint64_t size, bool keepsAccessTime) {
    if (size > (1 << 20)) {
        ::posix_fadvise(owned.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return std::make_unique<CLinuxFileReader>(owned.Release(), device, inode, size,
                                              keepsAccessTime);
}

// Opens the child `name` of the open directory `dirFd` for reading its content, not following a
// link, without changing its access time where that is permitted (O_NOATIME needs ownership).
// O_NONBLOCK keeps a FIFO or device from blocking the open; only regular files are read.
int OpenFileAt(int dirFd, const std::string& name, bool* keptAccessTime = nullptr) {
    return OpenKeepingAccessTime(dirFd, name.c_str(),
                                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                                 keptAccessTime);
}

// An open directory: a descriptor through which every child is reached, and which is listed
// itself when it was opened for reading.
class CLinuxDirectory : public IDirectory {
public:
    CLinuxDirectory(int fd, std::string_view name, bool listable)
        : m_fd(fd), m_name(name), m_bListable(listable) {}

    bool List(const std::function<void(std::string_view, bool)>& visit) override {
        return ListWithTypes(
            [&](std::string_view name, bool isDirectory, bool) { visit(name, isDirectory); });
    }
    bool ListWithTypes(const std::function<void(std::string_view, bool, bool)>& visit) override;
    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override;
    std::unique_ptr<IDirectory> OpenDescendant(const std::vector<std::string_view>& names) override;
    bool Lookup(std::string_view name, unsigned fields, EntryInfo& info) override;
    bool LookupSelf(unsigned fields, EntryInfo& info) override;
    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override;
    std::unique_ptr<IFileReader> LookupAndOpen(std::string_view name, unsigned fields,
                                               EntryInfo& info, bool& found) override;

private:
    // statx of the child `name`, or of the directory itself when `name` is empty.
    bool Stat(const std::string& name, unsigned fields, EntryInfo& info);
    // Fills `info` from `stx`, what statx gave of the entry that `place` reads attributes of;
    // `name` is its name (for the hidden attribute).
    static void Describe(const struct statx& stx, unsigned fields, const XattrPlace& place,
                         std::string_view name, EntryInfo& info);

    Fd m_fd;
    std::string m_name;      // the last component of its path, for the hidden attribute
    bool m_bListable;        // m_fd was opened for reading, not only to reach the children
    std::mutex m_listMutex;  // a listing moves m_fd's offset
};

bool CLinuxDirectory::ListWithTypes(
    const std::function<void(std::string_view, bool, bool)>& visit) {
    if (!m_bListable) {
        return false;
    }
    // The descriptor is read itself: a listing costs no open of its own. Its offset is shared by
    // every listing of this handle, so they take turns, each from the start.
    std::lock_guard lock(m_listMutex);
    const int fd = m_fd.Get();
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        NoteFailure(errno);
        return false;
    }
    // Entries are handed on as they are read, not gathered first: a large directory then costs
    // its caller's copy of the names and no second one. A listing that fails half-way returns
    // false, and the caller drops what it was given.
    alignas(8) char buffer[32768];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            NoteFailure(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        for (long pos = 0; pos < n;) {
            struct Dirent64 {
                std::uint64_t ino;
                std::int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Dirent64*>(buffer + pos);
            pos += entry->reclen;
            const char* name = entry->name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
                continue;
            }
            bool isDirectory = entry->type == DT_DIR;
            bool isRegular = entry->type == DT_REG;
            if (entry->type == DT_UNKNOWN) {
                struct stat st {};
                const bool known = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                if (!known) {
                    NoteFailure(errno);
                }
                isDirectory = known && S_ISDIR(st.st_mode);
                isRegular = known && S_ISREG(st.st_mode);
            }
            visit(std::string_view(name), isDirectory, isRegular);
        }
    }
}

std::unique_ptr<IDirectory> CLinuxDirectory::OpenDirectory(std::string_view name) {
    if (!IsChildName(name)) {
        return nullptr;
    }
    const std::string child(name);
    bool listable = false;
    const int fd = OpenDirectoryAt(m_fd.Get(), child.c_str(), false, listable);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<CLinuxDirectory>(fd, name, listable);
}

std::unique_ptr<IDirectory> CLinuxDirectory::OpenDescendant(
    const std::vector<std::string_view>& names) {
    if (names.size() < 2 || !g_openat2.load(std::memory_order_relaxed)) {
        return IDirectory::OpenDescendant(names);
    }
    for (const std::string_view name : names) {
        if (!IsChildName(name)) {
            return nullptr;
        }
    }
    // The names as relative paths of up to PATH_MAX bytes, each walked by the kernel in one
    // call that crosses no symbolic link: a directory many levels down costs a call or two, not
    // an open and a close for each level. The directories on the way are opened only to go on
    // from; the last one as OpenDirectory opens it.
    Fd reached;
    bool listable = false;
    std::string path;
    for (std::size_t i = 0; i < names.size();) {
        path.clear();
        for (; i < names.size() && path.size() + names[i].size() + 1 < PATH_MAX; ++i) {
            if (!path.empty()) {
                path += '/';
            }
            path += names[i];
        }
        const int at = reached.Get() >= 0 ? reached.Get() : m_fd.Get();
        int fd;
        if (i < names.size()) {
            fd = OpenWithoutLinks(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        } else {
            const std::uint64_t flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
            fd = OpenWithoutLinks(at, path, flags | O_NOATIME);
            if (fd < 0 && errno == EPERM) {
                fd = OpenWithoutLinks(at, path, flags);
            }
            listable = fd >= 0;
            if (fd < 0 && errno == EACCES) {
                fd = OpenWithoutLinks(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
        }
        if (fd < 0) {
            if (errno == ENOSYS || errno == EPERM) {
                // No openat2 here, or a sandbox that refuses it: one name at a time.
                return IDirectory::OpenDescendant(names);
            }
            NoteFailure(errno);
            return nullptr;
        }
        reached = Fd(fd);
    }
    return std::make_unique<CLinuxDirectory>(reached.Release(), names.back(), listable);
}

bool CLinuxDirectory::Lookup(std::string_view name, unsigned fields, EntryInfo& info) {
    return IsChildName(name) && Stat(std::string(name), fields, info);
}

bool CLinuxDirectory::LookupSelf(unsigned fields, EntryInfo& info) {
    return Stat(std::string(), fields, info);
}

bool CLinuxDirectory::Stat(const std::string& name, unsigned fields, EntryInfo& info) {
    const bool self = name.empty();
    struct statx stx {};
    const int flags = (self ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT;
    if (::statx(m_fd.Get(), name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        // Only "no such entry" says it is not there: a component that is no directory, or a
        // name too long to be one, too. Anything else is an entry that cannot be reached.
        const int error = NoteFailure(errno);
        NoteLookupMiss(error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG
                           ? LookupMiss::Absent
                           : LookupMiss::Unreachable);
        return false;
    }
    Describe(stx, fields, XattrPlace{m_fd.Get(), name},
             self ? std::string_view(m_name) : std::string_view(name), info);
    return true;
}

void CLinuxDirectory::Describe(const struct statx& stx, unsigned fields, const XattrPlace& place,
                               std::string_view name, EntryInfo& info) {
    const mode_t mode = stx.stx_mode;
    info.kind = KindOf(mode);
    info.size = stx.stx_size;
    info.accessTime = UnixToFileTime(stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec);
    info.modificationTime = UnixToFileTime(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    info.creationTime = 0;
    info.inode = stx.stx_ino;
    info.changeTime = UnixToFileTime(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
    info.attributes = S_ISDIR(mode) ? ATTR_DIRECTORY : 0;
    if (fields & LOOKUP_OWNERSHIP) {
        info.mode = mode & 07777;
        info.owner = stx.stx_uid;
        info.group = stx.stx_gid;
    }
    info.xattrs.clear();
    bool aclListed = true;
    if (fields & LOOKUP_XATTRS) {
        info.xattrs = ReadXattrs(place, aclListed);
    }
    info.acl.clear();
    if (fields & LOOKUP_ACL) {
        // The listing of the attributes tells whether there is an ACL to read at all.
        info.acl =
            ReadAcl(place, info.kind, (fields & LOOKUP_XATTRS) ? aclListed : MayHoldAcl(place));
    }

    const bool needAttributes = (fields & LOOKUP_ATTRIBUTES) != 0;
    const bool haveBirth = (stx.stx_mask & STATX_BTIME) != 0 &&
                           (stx.stx_btime.tv_sec != 0 || stx.stx_btime.tv_nsec != 0);
    const bool needCreation = (fields & LOOKUP_CREATION_TIME) != 0;
    if (haveBirth) {
        info.creationTime = UnixToFileTime(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    }
    if (needAttributes || (needCreation && !haveBirth)) {
        const bool ntfs = IsNtfsDevice(stx.stx_dev_major, stx.stx_dev_minor, place.dirFd,
                                       place.name, place.fileFd);
        if (needAttributes) {
            info.attributes |= ReadDosBits(place, ntfs);
            if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
                info.attributes |= ATTR_READONLY;
            }
            if (IsHiddenName(name)) {
                info.attributes |= ATTR_HIDDEN;
            }
        }
        if (needCreation && !haveBirth && ntfs) {
            info.creationTime = ReadNtfsCreationTime(place);
        }
    }
}

std::unique_ptr<IFileReader> CLinuxDirectory::OpenForReading(std::string_view name, int& error) {
    if (!IsChildName(name)) {
        error = ENOENT;
        return nullptr;
    }
    const std::string child(name);
    bool keptAccessTime = false;
    const int fd = OpenFileAt(m_fd.Get(), child, &keptAccessTime);
    if (fd < 0) {
        if (errno == ELOOP) {
            struct stat st {};
            std::string target;
            if (::fstatat(m_fd.Get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode) && ReadLinkTarget(m_fd.Get(), child, target)) {
                return std::make_unique<CLinkReader>(std::move(target));
            }
        }
        error = errno;
        return nullptr;
    }
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = NoteFailure(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    // O_NONBLOCK stays: regular files on disk ignore it, and a pseudo-file that would wait for
    // data (such as a kernel message queue) fails its read instead of stopping the compare.
    return ReaderOf(owned, static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                    keptAccessTime);
}

std::unique_ptr<IFileReader> CLinuxDirectory::LookupAndOpen(std::string_view name, unsigned fields,
                                                            EntryInfo& info, bool& found) {
    if (!IsChildName(name)) {
        found = false;
        return nullptr;
    }
    // The listing saw a regular file: it is opened first and looked up through what was opened,
    // one reach of the name instead of three (statx, the attribute, the open). Anything else
    // there now, or an open that fails, takes the ordinary way: look up, then open what may be.
    const std::string child(name);
    bool keptAccessTime = false;
    Fd owned(OpenFileAt(m_fd.Get(), child, &keptAccessTime));
    if (owned.Get() < 0 && errno == ENOENT) {
        found = false;  // no entry of that name: nothing to look up either
        return nullptr;
    }
    struct statx stx {};
    if (owned.Get() < 0 ||
        ::statx(owned.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0 ||
        !S_ISREG(stx.stx_mode)) {
        owned = Fd();
        return IDirectory::LookupAndOpen(name, fields, info, found);
    }
    Describe(stx, fields, XattrPlace{m_fd.Get(), child, owned.Get()}, name, info);
    found = true;
    return ReaderOf(owned, makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino, stx.stx_size,
                    keptAccessTime);
}

// Opens a path text as a directory, following links: a path of PATH_MAX bytes or more is
// walked a part at a time.
int OpenPathAsDirectory(const std::string& path, bool& listable) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (path.size() < PATH_MAX) {
        return OpenDirectoryAt(AT_FDCWD, path.c_str(), true, listable);
    }
    Fd dir(path[0] == '/' ? ::open("/", kFlags) : ::open(".", kFlags));
    std::size_t pos = path[0] == '/' ? 1 : 0;
    while (dir.Get() >= 0 && pos < path.size()) {
        std::size_t end = path.size();
        if (end - pos >= PATH_MAX) {
            end = path.rfind('/', pos + PATH_MAX - 1);
            if (end == std::string::npos || end <= pos) {
                errno = ENAMETOOLONG;
                return -1;
            }
        }
        const std::string part = path.substr(pos, end - pos);
        if (end == path.size()) {
            return OpenDirectoryAt(dir.Get(), part.c_str(), true, listable);
        }
        dir = Fd(::openat(dir.Get(), part.c_str(), kFlags));
        pos = end + 1;
    }
    if (dir.Get() < 0) {
        return -1;
    }
    return OpenDirectoryAt(dir.Get(), ".", true, listable);
}

}  // namespace

std::unique_ptr<IDirectory> CLinuxFileSystem::OpenRoot(const std::string& path, int& error) {
    if (path.empty()) {
        error = ENOENT;
        return nullptr;
    }
    bool listable = false;
    const int fd = OpenPathAsDirectory(path, listable);
    if (fd < 0) {
        error = NoteFailure(errno);
        return nullptr;
    }
    return std::make_unique<CLinuxDirectory>(fd, LastComponent(path), listable);
}

int CLinuxFileSystem::SystemFailure() const {
    return g_systemFailure.load(std::memory_order_acquire);
}

void CLinuxFileSystem::ClearSystemFailure() {
    g_systemFailure.store(0, std::memory_order_relaxed);
}

unsigned CLinuxFileSystem::KnownLookupFields() const {
    return LOOKUP_OWNERSHIP | LOOKUP_XATTRS | LOOKUP_ACL;
}

std::uint64_t ReadsThatWaited() {
    return g_readsThatWaited.load(std::memory_order_relaxed);
}

IFileSystem& NativeFileSystem() {
    static CLinuxFileSystem fs;
    return fs;
}

}  // namespace brindlemark
