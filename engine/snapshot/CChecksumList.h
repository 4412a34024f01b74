#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CompareOptions.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

// A checksum list read back as a file system, so that a compare reads one side from it: the
// lines that md5sum, sha256sum, sha512sum and b2sum write, a digest in hexadecimal (32, 64 or
// 128 digits: MD5, SHA-256, SHA-512 or BLAKE2b-512, which cannot be told apart), a space, the
// mode marker (' ' text, '*' binary) and the path. A line that starts with '\' has its path
// escaped: "\\" for a backslash, "\n" for a newline, "\r" for a carriage return. Paths are
// relative, with or without "./" in front; the directories are those the paths imply.
//
// The list is read whole and checked when it is opened; afterwards nothing touches the disk,
// and every operation may be called from several threads at once. Its tree is rooted at the
// list's own path (OpenRoot takes it, or a directory below it), so that the rows name the list.
// A file gives its digest (IFileReader::RecordedDigest) and no size (EntryInfo::sizeUnknown);
// a directory nothing but its name.
class CChecksumListFileSystem : public IFileSystem {
public:
    ~CChecksumListFileSystem() override;

    // True when `head`, the first bytes of a file, start as a line of a checksum list.
    static bool LooksLikeList(std::string_view head);
    // True when `path` (links followed) names a regular file that starts as a checksum list.
    static bool NamesList(const std::string& path);

    // Reads the checksum list `file`, whose tree is rooted at `file` as given. Returns null
    // when it cannot, with `error` set to the reason (not naming the file): the system's reason
    // it cannot be read, or "damaged checksum list: line N: ..." for a line that is not one of
    // a list (no digest of 32, 64 or 128 hexadecimal digits, no marker, a bad escape, a NUL, a
    // line longer than 65536 bytes, a digest of another length than the first line's), or a
    // path that cannot be one below a root (absolute, with "..", empty, naming a directory),
    // that is given twice, or as a file and as a directory.
    static std::unique_ptr<CChecksumListFileSystem> Open(const std::string& file,
                                                         std::string& error);

    // The list's own path (trailing '/' ignored), or a directory below it. ENOENT for any other
    // path, ENOTDIR for a file of the list.
    std::unique_ptr<IDirectory> OpenRoot(const std::string& path, int& error) override;

    // The root the rows show: the list's path as given.
    const std::string& Root() const { return m_strRoot; }
    // The algorithm of its digests.
    HashAlgorithm Hash() const { return m_hash; }
    // The files it lists.
    std::size_t Files() const { return m_nFiles; }

    // The first test of `options` that a list cannot answer (any but the content test, which
    // the size bit gates), named as --compare and --compare-dirs name it ("mtime", the
    // directory test "hidden"); empty when it answers them all.
    static std::string UnanswerableTest(CompareOptions options);

private:
    class CDirectory;
    struct Dir {
        std::map<std::string, std::uint32_t, std::less<>> subdirs;  // index in m_dirs
        std::map<std::string, std::string, std::less<>> files;      // name -> digest bytes
    };

    CChecksumListFileSystem() = default;
    // Adds the lines of `text`; returns false with `error` set.
    bool Parse(std::string_view text, std::string& error);

    std::string m_strRoot;
    HashAlgorithm m_hash = HashAlgorithm::Sha256;
    std::vector<Dir> m_dirs;  // the root first
    std::size_t m_nFiles = 0;
};

}  // namespace brindlemark
