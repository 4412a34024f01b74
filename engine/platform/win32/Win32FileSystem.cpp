#include "Win32FileSystem.h"

// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "../LinkReader.h"
#include "../Utf8.h"
#include "WideText.h"
#include "Win32Path.h"

namespace brindlemark {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kOpenOptions =
    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
constexpr std::uint32_t kAttributeMask =
    ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE;

// A handle closed when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (m_h) {
            ::CloseHandle(m_h);
        }
    }
    Handle(Handle&& other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (m_h) {
                ::CloseHandle(m_h);
            }
            m_h = other.m_h;
            other.m_h = nullptr;
        }
        return *this;
    }
    HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HANDLE m_h;
};

int ErrorOf(NTSTATUS status) {
    return static_cast<int>(::RtlNtStatusToDosError(status));
}

int LastError() {
    return static_cast<int>(::GetLastError());
}

// Opens the child `name` of the open directory `dir` (or `dir` itself again when `name` is empty)
// by name alone, as NT does below a root directory: no Win32 path parsing, so that "NUL", "CON"
// and names ending in a dot or a space are the entries of those names, and no reparse point is
// followed. Names are compared ignoring case, as Windows does.
NTSTATUS OpenRelative(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG share,
                      ULONG options, Handle& out) {
    if (!dir) {
        out = Handle();
        return static_cast<NTSTATUS>(0xC0000008L);  // STATUS_INVALID_HANDLE: no directory
    }
    if (name.size() * sizeof(wchar_t) > 0xFFFE) {
        return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                                           share, FILE_OPEN, options | kOpenOptions, nullptr, 0);
    out = Handle(status >= 0 ? h : nullptr);
    return status;
}

// As OpenRelative, asking for FILE_WRITE_ATTRIBUTES as well where that is granted, so that the
// access time can be kept (KeepAccessTime); without it where it is not.
NTSTATUS OpenRelativeKeepingAccessTime(HANDLE dir, std::wstring_view name, ACCESS_MASK access,
                                       ULONG share, ULONG options, Handle& out) {
    NTSTATUS status = OpenRelative(dir, name, access | FILE_WRITE_ATTRIBUTES, share, options, out);
    if (status < 0 && ErrorOf(status) == ERROR_ACCESS_DENIED) {
        status = OpenRelative(dir, name, access, share, options, out);
    }
    return status;
}

// Tells the file system not to change the access time through `h` (what it permits: the handle
// needs FILE_WRITE_ATTRIBUTES), so that listing and reading do not change what a compare tests.
void KeepAccessTime(HANDLE h) {
    FILETIME keep{0xFFFFFFFF, 0xFFFFFFFF};
    ::SetFileTime(h, nullptr, &keep, nullptr);
}

// Whether an entry with these attributes and this reparse tag is a link: a symbolic link, a
// junction or another name surrogate. A reparse point whose tag is not known (0: a listing that
// does not tell, as Wine's) counts as a link too, so that it is never walked into.
bool IsLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The reparse data of a symbolic link or a junction, as FSCTL_GET_REPARSE_POINT gives it.
struct ReparseHeader {
    DWORD tag;
    USHORT dataLength;
    USHORT reserved;
};
struct NameOffsets {
    USHORT substituteOffset;
    USHORT substituteLength;
    USHORT printOffset;
    USHORT printLength;
};
constexpr DWORD kTagLxSymlink = 0xA000001D;  // a link that WSL made: a version, then UTF-8

// The target text of the link open as `h`, from its reparse data: the name it shows (the print
// name), or the name the system substitutes when there is no print name; for a link of another
// kind, its reparse data as they are. False when the data cannot be read.
bool ReadLinkTarget(HANDLE h, std::string& target, int& error) {
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &got, nullptr) ||
        got < sizeof(ReparseHeader)) {
        error = LastError();
        return false;
    }
    ReparseHeader header;
    std::memcpy(&header, buffer.data(), sizeof(header));
    const unsigned char* data = buffer.data() + sizeof(header);
    const std::size_t size = std::min<std::size_t>(header.dataLength, got - sizeof(header));
    const bool symlink = header.tag == IO_REPARSE_TAG_SYMLINK;
    if (symlink || header.tag == IO_REPARSE_TAG_MOUNT_POINT) {
        NameOffsets names{};
        const std::size_t pathStart = sizeof(NameOffsets) + (symlink ? sizeof(ULONG) : 0);
        if (size >= pathStart) {
            std::memcpy(&names, data, sizeof(names));
            const auto name = [&](USHORT offset, USHORT length) {
                if (pathStart + offset + length > size) {
                    return std::wstring();
                }
                std::wstring text(length / sizeof(wchar_t), L'\0');
                std::memcpy(text.data(), data + pathStart + offset, text.size() * sizeof(wchar_t));
                return text;
            };
            std::wstring text = name(names.printOffset, names.printLength);
            if (text.empty()) {
                text = name(names.substituteOffset, names.substituteLength);
            }
            target = Utf8FromWide(text);
            return true;
        }
    } else if (header.tag == kTagLxSymlink && size >= sizeof(ULONG)) {
        target.assign(reinterpret_cast<const char*>(data) + sizeof(ULONG), size - sizeof(ULONG));
        return true;
    }
    target.assign(reinterpret_cast<const char*>(data), size);
    return true;
}

extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR unit);

std::uint64_t TimeValue(const LARGE_INTEGER& t) {
    return static_cast<std::uint64_t>(t.QuadPart);
}

// The kind of an entry with these attributes and this reparse tag.
EntryKind KindOf(DWORD attributes, DWORD tag) {
    return IsLink(attributes, tag)                   ? EntryKind::Symlink
           : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory
           : (attributes & FILE_ATTRIBUTE_DEVICE)    ? EntryKind::Other
                                                     : EntryKind::Regular;
}

// What a lookup reports of the open entry `h`. Three small queries rather than
// GetFileInformationByHandle, which also asks for the volume's serial number: a lookup needs
// none, and Wine answers that query slowly.
bool InfoOf(HANDLE h, EntryInfo& info) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard))) {
        return false;
    }
    DWORD tag = 0;
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tagInfo{};
        if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tagInfo, sizeof(tagInfo))) {
            tag = tagInfo.ReparseTag;
        }
    }
    info.kind = KindOf(basic.FileAttributes, tag);
    info.attributes = basic.FileAttributes & kAttributeMask;
    info.creationTime = TimeValue(basic.CreationTime);
    info.accessTime = TimeValue(basic.LastAccessTime);
    info.modificationTime = TimeValue(basic.LastWriteTime);
    info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    if (info.kind == EntryKind::Symlink) {
        // As a link's content is its target text, so is its size that text's length.
        std::string target;
        int error = 0;
        info.size = ReadLinkTarget(h, target, error) ? target.size() : 0;
    }
    return true;
}

// Calls `visit` with each record of the listing of the directory open as `dir`, "." and ".."
// included. The position of an enumeration belongs to the handle: the caller lists through one
// handle on one thread at a time (every other use of the handle may go on meanwhile). False when
// the directory cannot be listed or the listing failed part of the way.
template <class Visit>
bool ReadListing(HANDLE dir, Visit visit) {
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));  // aligned as the records need
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;;
         kind = FileFullDirectoryInfo) {
        if (!::GetFileInformationByHandleEx(dir, kind, bytes, size)) {
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        }
        for (std::size_t offset = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(bytes + offset);
            visit(*entry,
                  std::wstring_view(entry->FileName, entry->FileNameLength / sizeof(wchar_t)));
            if (entry->NextEntryOffset == 0) {
                break;
            }
            offset += entry->NextEntryOffset;
        }
    }
}

// The UTF-16 code units of the WTF-8 `name` one by one, each in upper case as the system's
// table maps names that differ only in case: what a directory that ignores case matches.
class CFoldedUnits {
public:
    explicit CFoldedUnits(std::string_view name) : m_name(name) {}
    // The next unit into `unit`; false at the end.
    bool Next(wchar_t& unit) {
        if (m_trail != 0) {
            unit = m_trail;
            m_trail = 0;
            return true;
        }
        if (m_at >= m_name.size()) {
            return false;
        }
        std::uint32_t cp = 0;
        if (!DecodeUtf8(m_name, m_at, cp)) {
            cp = 0xFFFD;  // as WideFromUtf8 reads such a byte
            ++m_at;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit = static_cast<wchar_t>(0xD800 | (cp >> 10));
            m_trail = static_cast<wchar_t>(0xDC00 | (cp & 0x3FF));
        } else if (cp < 0x80) {
            unit = static_cast<wchar_t>(cp >= 'a' && cp <= 'z' ? cp - ('a' - 'A') : cp);
        } else {
            unit = RtlUpcaseUnicodeChar(static_cast<wchar_t>(cp));
        }
        return true;
    }

private:
    std::string_view m_name;
    std::size_t m_at = 0;
    wchar_t m_trail = 0;
};

// A hash of `name` under the match that ignores case (FNV-1a over its folded units).
std::uint64_t FoldedHash(std::string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    CFoldedUnits units(name);
    for (wchar_t unit; units.Next(unit);) {
        hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001B3ull;
    }
    return hash;
}

// Whether `a` and `b` name one entry of a directory that ignores case.
bool FoldedEqual(std::string_view a, std::string_view b) {
    CFoldedUnits one(a), two(b);
    for (;;) {
        wchar_t x = 0, y = 0;
        const bool more = one.Next(x);
        if (more != two.Next(y) || x != y) {
            return false;
        }
        if (!more) {
            return true;
        }
    }
}

// A directory's listing, kept for the lookups of its children. A directory lists every entry
// with its attributes, its three times and its size, which is all a lookup reports (a link's
// size aside), so that each child is looked up without being opened; and an entry whose name
// Windows cannot open (one written from another system, holding ':', '\\', '?', '*' or a control
// character) is found as it was listed. Looking up allocates nothing: many threads look up at
// once.
class CListing {
public:
    // Records the entry `name` with what its listing record says.
    void Add(const FILE_FULL_DIR_INFO& record, std::wstring_view name) {
        // For a reparse point, the field of the extended attributes' size holds its tag.
        const DWORD tag =
            (record.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? record.EaSize : 0;
        Entry entry;
        entry.name = Utf8FromWide(name);
        entry.info.kind = KindOf(record.FileAttributes, tag);
        entry.info.attributes = record.FileAttributes & kAttributeMask;
        entry.info.creationTime = TimeValue(record.CreationTime);
        entry.info.accessTime = TimeValue(record.LastAccessTime);
        entry.info.modificationTime = TimeValue(record.LastWriteTime);
        entry.info.size = static_cast<std::uint64_t>(record.EndOfFile.QuadPart);
        m_byName.emplace(FoldedHash(entry.name), static_cast<std::uint32_t>(m_entries.size()));
        m_entries.push_back(std::move(entry));
    }
    // What the listing said of `name`: the entry of exactly that name where there is one (a
    // folder that tells case apart may hold names that differ only in it), else, unless
    // `exact`, one whose name equals it ignoring case; null when it listed neither.
    const EntryInfo* Find(std::string_view name, bool exact) const {
        const auto [first, last] = m_byName.equal_range(FoldedHash(name));
        const EntryInfo* found = nullptr;
        for (auto it = first; it != last; ++it) {
            const Entry& entry = m_entries[it->second];
            if (entry.name == name) {
                return &entry.info;
            }
            if (!exact && !found && FoldedEqual(entry.name, name)) {
                found = &entry.info;
            }
        }
        return found;
    }

    // An entry as it was listed.
    struct Listed {
        std::string name;
        EntryInfo info;
    };
    // Every entry, in the order listed.
    const std::vector<Listed>& Entries() const { return m_entries; }

private:
    using Entry = Listed;
    struct SameHash {
        std::size_t operator()(std::uint64_t hash) const { return static_cast<std::size_t>(hash); }
    };
    std::vector<Entry> m_entries;
    std::unordered_multimap<std::uint64_t, std::uint32_t, SameHash> m_byName;
};

// Looks the child `name` of the directory open as `dir` up by opening it for its attributes
// alone: no share mode stands in the way, and the entry is not read.
bool LookupByOpening(HANDLE dir, std::string_view name, EntryInfo& info) {
    const std::wstring child = WideFromUtf8(name);
    if (!IsWin32ChildName(child)) {
        return false;
    }
    Handle h;
    if (OpenRelative(dir, child, FILE_READ_ATTRIBUTES, kShareAll, 0, h) < 0) {
        return false;
    }
    return InfoOf(h.Get(), info);
}

class CWin32FileReader : public IFileReader {
public:
    explicit CWin32FileReader(Handle h) : m_h(std::move(h)) {}
    std::pair<std::uint64_t, std::uint64_t> Identity() const override {
        // Asked for only where two files' contents are compared, so not at the open.
        FILE_ID_INFO id{};
        if (!::GetFileInformationByHandleEx(m_h.Get(), FileIdInfo, &id, sizeof(id))) {
            return {0, 0};
        }
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, id.FileId.Identifier, sizeof(low));
        std::memcpy(&high, id.FileId.Identifier + sizeof(low), sizeof(high));
        // A 128-bit file id in the place of an inode number: its high half (zero on NTFS) mixed
        // in, so that two ids that differ there stay apart.
        const std::uint64_t file = low ^ (high * 0x9E3779B97F4A7C15ull);
        return {id.VolumeSerialNumber, file};
    }
    long Read(char* buffer, std::size_t size) override {
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!::ReadFile(m_h.Get(), buffer, ask, &got, nullptr)) {
            const int error = LastError();
            return error == ERROR_HANDLE_EOF ? 0 : -error;
        }
        return static_cast<long>(got);
    }

private:
    Handle m_h;
};

// Opens the child `name` of the directory open as `parent` as a directory, never a link to one
// (opened as itself, a link to a directory is still a directory handle: no link is a directory
// of the tree). An empty handle when it cannot.
Handle OpenChildDirectory(HANDLE parent, const std::wstring& name) {
    Handle h;
    if (OpenRelativeKeepingAccessTime(parent, name,
                                      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      kShareAll, FILE_DIRECTORY_FILE, h) < 0) {
        return Handle();
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
        IsLink(tag.FileAttributes, tag.ReparseTag)) {
        return Handle();
    }
    return h;
}

// The handle of an open directory. One whose parent's listing told that it is a directory is
// opened only at its first use (a compare whose lookups the listings answer uses none), relative
// to its parent's handle, which it keeps until then.
class CDirHandle {
public:
    explicit CDirHandle(Handle h) : m_h(std::move(h)), m_bOpened(true) {}
    CDirHandle(std::shared_ptr<CDirHandle> parent, std::wstring name)
        : m_parent(std::move(parent)), m_name(std::move(name)) {}

    // The handle; null when the directory cannot be opened (any more).
    HANDLE Get() {
        if (!m_bOpened.load(std::memory_order_acquire)) {
            std::lock_guard lock(m_mutex);
            if (!m_bOpened.load(std::memory_order_relaxed)) {
                m_h = OpenChildDirectory(m_parent->Get(), m_name);
                m_parent.reset();
                m_bOpened.store(true, std::memory_order_release);
            }
        }
        return m_h.Get();
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<CDirHandle> m_parent;
    std::wstring m_name;
    Handle m_h;
    std::atomic<bool> m_bOpened{false};
};

// The listing of one directory for lookups, shared by the handles of that directory opened from
// one parent by one name, and those of its children by their names: read once, by the first
// listing or lookup through any of them. A compare's scan and its pass share their roots' open
// directories, so the pass looks its entries up in what the scan's listings told, and lists
// nothing again. The slots of a tree are kept as long as its root's handle is.
struct CListingSlot {
    std::mutex mutex;
    std::atomic<bool> read{false};
    std::unique_ptr<CListing> listing;  // null when the directory cannot be listed
    std::mutex childrenMutex;
    // The slots of the children opened as directories, by the name they were opened by.
    std::unordered_map<std::string, std::shared_ptr<CListingSlot>> children;
};

// An open directory: a handle through which every child is reached.

class CWin32Directory : public IDirectory {
public:
    CWin32Directory(std::shared_ptr<CDirHandle> h, std::shared_ptr<CListingSlot> slot)
        : m_h(std::move(h)), m_slot(std::move(slot)) {}

    bool List(const std::function<void(std::string_view, bool)>& visit) override;
    bool ListWithTypes(const std::function<void(std::string_view, bool, bool)>& visit) override;
    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override;
    bool Lookup(std::string_view name, unsigned fields, EntryInfo& info) override;
    bool LookupSelf(unsigned fields, EntryInfo& info) override;
    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override;

private:
    // The directory's listing for lookups, read at the first of them; null when it cannot be
    // listed.
    const CListing* Listing();
    // Reads the listing through m_h, calling `visit` for each record but "." and "..", with
    // m_enumerationMutex held.
    template <class Visit>
    bool ReadOwnListing(Visit visit);

    std::shared_ptr<CDirHandle> m_h;
    std::mutex m_enumerationMutex;   // one enumeration through m_h at a time
    bool m_bAccessTimeKept = false;  // KeepAccessTime was called, under m_enumerationMutex
    std::shared_ptr<CListingSlot> m_slot;
};

template <class Visit>
bool CWin32Directory::ReadOwnListing(Visit visit) {
    if (!m_bAccessTimeKept) {
        KeepAccessTime(m_h->Get());  // only a listing changes it
        m_bAccessTimeKept = true;
    }
    const HANDLE h = m_h->Get();
    return h && ReadListing(h, [&](const FILE_FULL_DIR_INFO& record, std::wstring_view name) {
               if (name != L"." && name != L"..") {
                   visit(record, name);
               }
           });
}

bool CWin32Directory::List(const std::function<void(std::string_view, bool)>& visit) {
    return ListWithTypes(
        [&](std::string_view name, bool isDirectory, bool) { visit(name, isDirectory); });
}

bool CWin32Directory::ListWithTypes(
    const std::function<void(std::string_view, bool, bool)>& visit) {
    // Entries are gathered first, so that a listing that fails half-way records nothing; they
    // are the listing the lookups answer from too, where none was read yet.
    auto listing = std::make_unique<CListing>();
    std::unique_lock lock(m_enumerationMutex);
    const bool listed = ReadOwnListing([&](const FILE_FULL_DIR_INFO& record,
                                           std::wstring_view name) { listing->Add(record, name); });
    lock.unlock();
    if (!listed) {
        return false;
    }
    for (const CListing::Listed& entry : listing->Entries()) {
        visit(entry.name, entry.info.kind == EntryKind::Directory,
              entry.info.kind == EntryKind::Regular);
    }
    CListingSlot& slot = *m_slot;
    if (!slot.read.load(std::memory_order_acquire)) {
        std::lock_guard slotLock(slot.mutex);
        if (!slot.read.load(std::memory_order_relaxed)) {
            slot.listing = std::move(listing);
            slot.read.store(true, std::memory_order_release);
        }
    }
    return true;
}

const CListing* CWin32Directory::Listing() {
    CListingSlot& slot = *m_slot;
    if (!slot.read.load(std::memory_order_acquire)) {
        std::lock_guard lock(slot.mutex);
        if (!slot.read.load(std::memory_order_relaxed)) {
            auto listing = std::make_unique<CListing>();
            std::lock_guard enumeration(m_enumerationMutex);
            if (ReadOwnListing([&](const FILE_FULL_DIR_INFO& record, std::wstring_view name) {
                    listing->Add(record, name);
                })) {
                slot.listing = std::move(listing);
            }
            slot.read.store(true, std::memory_order_release);
        }
    }
    return slot.listing.get();
}

std::unique_ptr<IDirectory> CWin32Directory::OpenDirectory(std::string_view name) {
    std::wstring child = WideFromUtf8(name);
    if (!IsWin32ChildName(child)) {
        return nullptr;
    }
    // Where this directory's listing was read and holds a directory of exactly that name, the
    // child's handle waits for its first use.
    std::shared_ptr<CDirHandle> h;
    if (m_slot->read.load(std::memory_order_acquire) && m_slot->listing) {
        if (const EntryInfo* listed = m_slot->listing->Find(name, true);
            listed && listed->kind == EntryKind::Directory) {
            h = std::make_shared<CDirHandle>(m_h, std::move(child));
        }
    }
    if (!h) {
        Handle opened = OpenChildDirectory(m_h->Get(), child);
        if (!opened) {
            return nullptr;
        }
        h = std::make_shared<CDirHandle>(std::move(opened));
    }
    std::shared_ptr<CListingSlot> slot;
    {
        std::lock_guard lock(m_slot->childrenMutex);
        std::shared_ptr<CListingSlot>& kept = m_slot->children[std::string(name)];
        if (!kept) {
            kept = std::make_shared<CListingSlot>();
        }
        slot = kept;
    }
    return std::make_unique<CWin32Directory>(std::move(h), std::move(slot));
}

bool CWin32Directory::Lookup(std::string_view name, unsigned fields, EntryInfo& info) {
    const bool exact = (fields & LOOKUP_EXACT_NAME) != 0;
    if (const CListing* listing = Listing()) {
        if (const EntryInfo* listed = listing->Find(name, exact)) {
            info = *listed;
            if (info.kind != EntryKind::Symlink) {
                return true;
            }
            // A link's size is the length of its target text, which only its reparse data
            // give: it is opened below. Should that fail, the listing's answer stands.
            if (EntryInfo opened; LookupByOpening(m_h->Get(), name, opened)) {
                info = opened;
            }
            return true;
        }
        if (exact) {
            // An open would take another spelling for this one: the listing answers alone.
            return false;
        }
    }
    // Not listed, or the directory cannot be listed: an entry made since, or one that an open
    // finds and the listing's fold of case did not.
    return LookupByOpening(m_h->Get(), name, info);
}

bool CWin32Directory::LookupSelf(unsigned, EntryInfo& info) {
    const HANDLE h = m_h->Get();
    return h && InfoOf(h, info);
}

std::unique_ptr<IFileReader> CWin32Directory::OpenForReading(std::string_view name, int& error) {
    const std::wstring child = WideFromUtf8(name);
    if (!IsWin32ChildName(child)) {
        error = ERROR_INVALID_NAME;
        return nullptr;
    }
    // Shared with every other reader and writer, as a busy file allows: a file that someone
    // holds without sharing fails here (ERROR_SHARING_VIOLATION) and is reported as busy.
    Handle h;
    const NTSTATUS status =
        OpenRelativeKeepingAccessTime(m_h->Get(), child, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                      kShareAll, FILE_SEQUENTIAL_ONLY, h);
    if (status < 0) {
        error = ErrorOf(status);
        return nullptr;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        error = LastError();
        return nullptr;
    }
    if (IsLink(tag.FileAttributes, tag.ReparseTag)) {
        std::string target;
        if (!ReadLinkTarget(h.Get(), target, error)) {
            return nullptr;
        }
        return std::make_unique<CLinkReader>(std::move(target));
    }
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        error = ERROR_DIRECTORY;
        return nullptr;
    }
    KeepAccessTime(h.Get());
    return std::make_unique<CWin32FileReader>(std::move(h));
}

}  // namespace

std::string CWin32FileSystem::RootText(std::string_view path) const {
    return Win32RootText(path);
}

std::string CWin32FileSystem::ErrorText(int error) const {
    return Win32ErrorText(static_cast<unsigned long>(error));
}

std::unique_ptr<IDirectory> CWin32FileSystem::OpenRoot(const std::string& path, int& error) {
    if (path.empty()) {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::wstring text = WideFromUtf8(path);
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.size() == 2 && text[1] == L':') {
        text.push_back(L'\\');  // a bare drive is its root, as the comparer stores it
    }
    std::wstring full;
    if (text.starts_with(L"\\\\?\\")) {
        full = text;
    } else {
        // As Windows reads a path the user typed: relative to the current directory, "." and
        // ".." resolved; then in the form that has no length limit.
        DWORD n = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
        for (; n > 0;) {
            full.resize(n);
            const DWORD got = ::GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
            if (got < n) {
                full.resize(got);
                break;
            }
            n = got;
        }
        if (n == 0 || full.empty()) {
            error = LastError();
            return nullptr;
        }
        full = Win32LongPath(full);
    }
    // Links are followed for the roots the user names, and only there. FILE_WRITE_ATTRIBUTES
    // where it is granted, so that listing the root leaves its access time (KeepAccessTime).
    constexpr DWORD kAccess =
        FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    const auto open = [&](DWORD access) {
        return Handle(::CreateFileW(full.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    };
    Handle h = open(kAccess | FILE_WRITE_ATTRIBUTES);
    if (!h && ::GetLastError() == ERROR_ACCESS_DENIED) {
        h = open(kAccess);
    }
    if (!h) {
        error = LastError();
        return nullptr;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
        error = LastError();
        return nullptr;
    }
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
        return nullptr;
    }
    KeepAccessTime(h.Get());
    return std::make_unique<CWin32Directory>(std::make_shared<CDirHandle>(std::move(h)),
                                             std::make_shared<CListingSlot>());
}

IFileSystem& NativeFileSystem() {
    static CWin32FileSystem fs;
    return fs;
}

}  // namespace brindlemark
