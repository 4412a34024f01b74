/*
 * Builds and removes the same kind of scratch tree with Win32 calls. m_root is kept as UTF-8; Path
 * joins a relative name to it with backslashes, and Long widens the result just before it goes to
 * the system. Failed calls mostly end in Fail, which throws with the system's error text, while
 * Attributes returns false and RemoveTree carries on. Remove clears m_root, so the destructor
 * finds nothing left to do after an explicit call.
 */
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "TempTree.h"
#include "WideText.h"
#include "Win32Path.h"

namespace brindlemark::test {

namespace {

// The form of a path of the tree that no length limit applies to and that is not parsed, so that
// reserved names and names ending in a dot or a space are made as they are.
std::wstring Long(const std::string& path) {
    return Win32LongPath(WideFromUtf8(path));
}

// The error code is not passed in but read from the calling thread here, so it is whatever the
// latest API call left there.
[[noreturn]] void Fail(const std::string& what, const std::string& relative) {
    throw std::runtime_error(what + " failed on " + relative + ": " +
                             Win32ErrorText(::GetLastError()));
}

// Removes `path` and everything below it; links are removed, never followed.
void RemoveTree(const std::wstring& path) {
    // These are the entry's own attributes, even for a link whose target is gone. They are read
    // before the reset below, which clears the read-only flag that would block deletion, and the
    // saved copy then selects the branch.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A directory link carries both flags. It is not listed, and RemoveDirectoryW takes away just
    // the link, so the contents of its target stay untouched.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
        // Children go first because RemoveDirectoryW accepts only an empty directory, and the
        // search handle is closed before that call because it would keep the directory in use.
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // The listing also returns the directory itself and its parent, which must not be
                // recursed into.
                if (name != L"." && name != L"..") {
                    RemoveTree(path + L"\\" + name);
                }
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(path.c_str());
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        ::RemoveDirectoryW(path.c_str());
    } else {
        ::DeleteFileW(path.c_str());
    }
}

}  // namespace

CTempTree::CTempTree() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    // On success n is the length without the terminating null; a buffer that is too small gives
    // the needed size instead, and 0 means failure.
    if (n == 0 || n > MAX_PATH) {
        throw std::runtime_error("GetTempPathW failed");
    }
    // Shared by all trees of the process, so two of them never try the same number; the process id
    // separates test programs running at once. A name left over from an earlier process makes
    // CreateDirectoryW fail, and the loop takes the next number.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0;; ++attempt) {
        const std::wstring name = std::wstring(temp, n) + L"brindlemark-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial++);
        if (::CreateDirectoryW(name.c_str(), nullptr)) {
            m_root = Utf8FromWide(name);
            return;
        }
        // The counter starts at 0, so the 102nd failed try throws.
        if (attempt > 100) {
            throw std::runtime_error("cannot make a temporary directory");
        }
    }
}

CTempTree::~CTempTree() {
    Remove();
}

void CTempTree::Remove() {
    if (!m_root.empty()) {
        RemoveTree(Long(m_root));
        m_root.clear();
    }
}

std::string CTempTree::Path(const std::string& relative) const {
    std::string path = m_root;
    if (!relative.empty()) {
        path += '\\';
        // Replacing single bytes is correct in UTF-8, where the bytes of a multi-byte character
        // are all 0x80 or above and cannot equal '/'.
        for (const char c : relative) {
            path += c == '/' ? '\\' : c;
        }
    }
    return path;
}

void CTempTree::Dir(const std::string& relative) {
    std::string part;
    for (std::size_t pos = 0; pos <= relative.size(); ++pos) {
        // CreateDirectoryW makes one level at a time, so each prefix is created in turn: "a/b"
        // gives "a" at the slash and "a/b" at the end. Levels that already exist are accepted.
        if (pos == relative.size() || relative[pos] == '/') {
            if (!part.empty() && !::CreateDirectoryW(Long(Path(part)).c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                Fail("CreateDirectoryW", part);
            }
        }
        if (pos < relative.size()) {
            part += relative[pos];
        }
    }
}

void CTempTree::File(const std::string& relative, const std::string& content, std::int64_t mtime) {
    const std::size_t slash = relative.rfind('/');
    if (slash != std::string::npos) {
        Dir(relative.substr(0, slash));
    }
    const HANDLE h = ::CreateFileW(Long(Path(relative)).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail("CreateFileW", relative);
    }
    DWORD written = 0;
    // Empty content needs no write, since CREATE_ALWAYS already leaves a file of zero bytes. The
    // count is compared with the full size, so a partial write is a failure too.
    const bool ok =
        content.empty() ||
        (::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
         written == content.size());
    ::CloseHandle(h);
    if (!ok) {
        Fail("WriteFile", relative);
    }
    // Set last, after the handle is closed, so that the write cannot replace the requested time.
    Touch(relative, mtime);
}

void CTempTree::Touch(const std::string& relative, std::int64_t mtime, long nanoseconds) {
    // FILETIME counts 100 ns steps from 1601, and the constant shifts the Unix epoch to that base.
    // With mtime 1000000 and 500 nanoseconds the result is 116454736000000005; anything below 100
    // ns is dropped.
    const std::uint64_t value =
        static_cast<std::uint64_t>(mtime * 10000000 + 116444736000000000) + nanoseconds / 100;
    const FILETIME t{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    // Backup semantics are required to open a directory, and the reparse point flag opens a link
    // itself rather than its target.
    const HANDLE h = ::CreateFileW(
        Long(Path(relative)).c_str(), FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail("CreateFileW", relative);
    }
    // The null pointer leaves the creation time alone; access and write time both get t.
    const bool ok = ::SetFileTime(h, nullptr, &t, &t);
    ::CloseHandle(h);
    if (!ok) {
        Fail("SetFileTime", relative);
    }
}

void CTempTree::Chmod(const std::string& relative, unsigned mode) {
    const std::wstring path = Long(Path(relative));
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Fail("GetFileAttributesW", relative);
    }
    // Only the three write bits count: 0444 & 0222 is 0 and sets read-only, while 0644 leaves 0200
    // and clears it. Other attributes are kept.
    attributes = (mode & 0222) == 0 ? attributes | FILE_ATTRIBUTE_READONLY
                                    : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!::SetFileAttributesW(path.c_str(), attributes)) {
        Fail("SetFileAttributesW", relative);
    }
}

void CTempTree::Symlink(const std::string& relative, const std::string& target) {
    std::wstring to = WideFromUtf8(target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows fixes the kind of a link when it is made, so the trailing slash carries that choice:
    // "sub/" becomes a directory link to "sub".
    if (!to.empty() && to.back() == L'/') {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
        to.pop_back();
    }
    // The target does not go through Path or Long, so a relative one stays relative to the link's
    // place.
    for (wchar_t& c : to) {
        c = c == L'/' ? L'\\' : c;
    }
    const std::wstring link = Long(Path(relative));
    // Wine answers that it made the link and makes none: look for it.
    if (!::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags) ||
        ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Fail("CreateSymbolicLinkW", relative);
    }
}

void CTempTree::Fifo(const std::string& relative) {
    throw std::runtime_error("no FIFO on Windows: " + relative);
}

bool CTempTree::Attributes(const std::string& relative, std::uint32_t bits) {
    const std::wstring path = Long(Path(relative));
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    constexpr DWORD kDos = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE;
    // Just the four DOS bits are replaced, and other bits in the argument are dropped: a file with
    // only the archive bit, given read-only and hidden, ends up with those two.
    const DWORD wanted = (attributes & ~kDos) | (bits & kDos);
    // FILE_ATTRIBUTE_NORMAL is the way to say that no other attribute is set, so it stands in for
    // 0.
    return ::SetFileAttributesW(path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
}

}  // namespace brindlemark::test
