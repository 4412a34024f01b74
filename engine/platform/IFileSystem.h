#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlemark {

// Attribute bits of an entry, as the compare tests them.
inline constexpr std::uint32_t ATTR_READONLY = 0x1;
inline constexpr std::uint32_t ATTR_HIDDEN = 0x2;
inline constexpr std::uint32_t ATTR_SYSTEM = 0x4;
inline constexpr std::uint32_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint32_t ATTR_ARCHIVE = 0x20;

enum class EntryKind : std::uint8_t { Regular, Directory, Symlink, Other };

// How a digest of a file's content was taken (ContentHash.h). Snapshots hold XXH3-128 or
// SHA-256; checksum lists also MD5, and 64-byte digests that are SHA-512 or BLAKE2b-512 (sha512sum
// and b2sum write them alike).
enum class HashAlgorithm : std::uint8_t { Xxh3_128 = 1, Sha256 = 2, Md5 = 3, Sha512OrBlake2b = 4 };

// What a lookup reports of one entry. Times are 100 ns counts since 1601-01-01 (0: unknown).
struct EntryInfo {
    EntryKind kind = EntryKind::Other;
    std::uint32_t attributes = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint64_t size = 0;
    // The inode number and the time of the inode's last change (ctime), where the file system
    // keeps them (0: unknown): a file whose size, modification time, change time and inode are
    // all as they were holds, short of corruption, the content it held.
    std::uint64_t inode = 0;
    std::uint64_t changeTime = 0;
    // The file system records no size (a checksum list): the size test leaves the entry out.
    bool sizeUnknown = false;
    // LOOKUP_OWNERSHIP: the permission bits with set-user-ID, set-group-ID and sticky (07777),
    // and the numeric owner and group.
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // LOOKUP_XATTRS: every extended attribute but user.DOSATTRIB and the ACLs' own, sorted by
    // name, each as its name, a NUL, its value's length in 4 bytes (least significant first) and
    // its value (EncodeXattr). Empty for none.
    std::string xattrs;
    // LOOKUP_ACL: the POSIX ACLs as entries, in a canonical text: the access ACL's entries where
    // it holds more than the permission bits do (a named user or group, a mask), then "|" and the
    // default ACL's entries; each entry "tag:id:rwx", sorted. Empty for neither.
    std::string acl;
};

// Appends one extended attribute to `out` in the form of EntryInfo::xattrs.
inline void EncodeXattr(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += '\0';
    const auto n = static_cast<std::uint32_t>(value.size());
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    out += value;
}

// What a lookup must fill in beyond kind, size, access and modification time.
enum LookupField : unsigned {
    LOOKUP_ATTRIBUTES = 0x1,     // read-only, hidden, system, archive
    LOOKUP_CREATION_TIME = 0x2,  // creationTime
    LOOKUP_OWNERSHIP = 0x4,      // mode, owner, group
    LOOKUP_XATTRS = 0x8,         // xattrs
    LOOKUP_ACL = 0x10,           // acl
    // Not a field: the entry named exactly `name`, byte for byte, never one whose name differs
    // from it only in case (where names ignore case, for a folder that holds both).
    LOOKUP_EXACT_NAME = 0x20,
};

// An open entry whose content is read from start to end.
class IFileReader {
public:
    virtual ~IFileReader() = default;
    // Reads up to `size` bytes into `buffer`. Returns the count read (0 only at the end), or
    // minus the file system's error code (IFileSystem::ErrorText) on a read error.
    virtual long Read(char* buffer, std::size_t size) = 0;
    // What the open entry is, as a device and inode number pair, when the file system can tell;
    // two readers with the same identity read the same bytes. {0, 0} when unknown.
    virtual std::pair<std::uint64_t, std::uint64_t> Identity() const { return {0, 0}; }
    // True when reading leaves the entry's access time as it was (the file was opened so that it
    // does); false where it may move it on, or where that is unknown.
    virtual bool KeepsAccessTime() const { return false; }
    // For an entry whose content was recorded as a digest instead of kept (a file of a
    // snapshot): sets `algorithm` and `digest` (the digest's bytes) and returns true; Read then
    // gives no bytes. False for a reader whose Read gives the content.
    virtual bool RecordedDigest(HashAlgorithm& algorithm, std::string& digest) const {
        (void)algorithm;
        (void)digest;
        return false;
    }
};

// An open directory: a root the user named, or a directory inside a tree reached from its
// parent. Every child is reached relative to the open directory, by its name alone, and a
// symbolic link is never followed, so that a tree that changes while it is read (a directory
// swapped for a link) can never lead outside it. The directory stays the one that was opened
// even when its name is later given to something else. Every operation may be called from
// several threads at once.
class IDirectory {
public:
    virtual ~IDirectory() = default;

    // Calls `visit(name, isDirectory)` for every entry but "." and "..". A directory is
    // recognised without following symbolic links. Returns false when the directory cannot be
    // listed, or its listing failed part of the way: the caller then drops whatever it was
    // given, which may be nothing or some of the entries.
    virtual bool List(const std::function<void(std::string_view, bool)>& visit) = 0;

    // As List, and tells of each entry that is not a directory whether the listing saw a regular
    // file: `visit(name, isDirectory, isRegular)`, isRegular false where it cannot tell.
    virtual bool ListWithTypes(const std::function<void(std::string_view, bool, bool)>& visit) {
        return List(
            [&](std::string_view name, bool isDirectory) { visit(name, isDirectory, false); });
    }

    // Opens the child `name` as a directory. Null when it is no directory (a symbolic link, even
    // to a directory, is none), is gone, or cannot be opened.
    virtual std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) = 0;

    // Opens the directory reached from this one through `names`, each a directory in the one
    // before, as OpenDirectory would one name after the other: null where any of them cannot be
    // opened. A file system may reach them in fewer steps than one for each (by default it takes
    // one for each); `names` is not empty.
    virtual std::unique_ptr<IDirectory> OpenDescendant(const std::vector<std::string_view>& names);

    // Looks up the child `name` itself (a symbolic link is not followed) and fills `info` with at
    // least the `fields` asked for. Returns false when there is no such entry or it cannot be
    // reached.
    virtual bool Lookup(std::string_view name, unsigned fields, EntryInfo& info) = 0;

    // Looks up the open directory itself, as Lookup does a child.
    virtual bool LookupSelf(unsigned fields, EntryInfo& info) = 0;

    // Opens the child `name` for reading its content: a regular file's bytes, or a symbolic
    // link's target text. Anything else cannot be opened. Never blocks on a FIFO or device.
    // Returns null and sets `error` (the file system's error code) on failure.
    virtual std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) = 0;

    // Looks up the child `name` as Lookup does and opens it for reading as OpenForReading does,
    // for a name the listing saw as a regular file. `found`: Lookup's answer; null when not found
    // or when it cannot be read. A file system may open first and look up through what it
    // opened, so that the lookup and the open cost one reach of the entry; it opens nothing that
    // OpenForReading would not.
    virtual std::unique_ptr<IFileReader> LookupAndOpen(std::string_view name, unsigned fields,
                                                       EntryInfo& info, bool& found) {
        found = Lookup(name, fields, info);
        if (!found || (info.kind != EntryKind::Regular && info.kind != EntryKind::Symlink)) {
            return nullptr;
        }
        int error = 0;
        return OpenForReading(name, error);
    }
};

// Why the calling thread's last lookup that found nothing found nothing: the entry is not there
// (the default, and what a layer that cannot tell says), or it is there but could not be looked
// up (no permission to reach it, an I/O error). A layer records a miss as it happens
// (NoteLookupMiss); the comparer takes it (TakeLookupMiss) right after a lookup returned false,
// on the same thread, which also resets it.
enum class LookupMiss : std::uint8_t { Absent, Unreachable };
void NoteLookupMiss(LookupMiss miss);
LookupMiss TakeLookupMiss();

// The engine's only way to the operating system. Error codes are the file system's own: errno
// values on Linux (and in the tests' file systems), Win32 error codes on Windows; ErrorText
// gives their text.
class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // Opens the directory at the path text `path`, as the user named it: symbolic links are
    // followed here, and only here. Returns null and sets `error` on failure (ENOTDIR, or
    // ERROR_DIRECTORY on Windows, when it exists but is no directory).
    virtual std::unique_ptr<IDirectory> OpenRoot(const std::string& path, int& error) = 0;

    // The separator of the path texts of this file system: '/', or '\\' on Windows.
    virtual char Separator() const { return '/'; }

    // `path`, a root as the user named it, as the comparer stores it: ending with the separator,
    // which is added when it is missing. The Windows layer also writes each '/' as '\\' and takes
    // a bare drive ("C:") for the drive's root.
    virtual std::string RootText(std::string_view path) const;

    // True when two names that differ only in letter case name one entry, as on Windows (compared
    // as CompareNamesIgnoringCase in NameOrder.h does); false when only byte-equal names do.
    virtual bool NamesIgnoreCase() const { return false; }

    // True where its handles are descriptors of the process's table (Linux): a worker whose
    // table is its own (UsePrivateDescriptorTable in WorkerThreads.h) may then use only those it
    // opened itself, and those opened before the copy. False by default.
    virtual bool HandlesAreDescriptors() const { return false; }
    // False for a file system whose directories and readers hold no handle of the system (or
    // only handles opened before any thread took a table of its own): they are usable on every
    // thread, whatever table it has.
    virtual bool HoldsSystemHandles() const { return true; }

    // The first failure of the process or the system, not of any entry, that an operation met
    // since ClearSystemFailure: on Linux EMFILE, ENFILE and ENOMEM. The operation answered as
    // for an entry that is not there or cannot be read, which is then not to be trusted: the
    // comparer ends its run with it. 0 when none. Any thread.
    virtual int SystemFailure() const { return 0; }
    // Forgets the failure SystemFailure holds, as a run starts.
    virtual void ClearSystemFailure() {}

    // Which of LOOKUP_OWNERSHIP, LOOKUP_XATTRS and LOOKUP_ACL this file system can fill in;
    // a lookup leaves the others at their defaults. None by default.
    virtual unsigned KnownLookupFields() const { return 0; }

    // The text of the error code `error` that this file system reported (strerror for an errno
    // value; the system's message and the number for a Win32 code).
    virtual std::string ErrorText(int error) const;
};

// The file system of the machine the program runs on.
IFileSystem& NativeFileSystem();

}  // namespace brindlemark
