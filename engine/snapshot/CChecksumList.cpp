/*
 * Presents a checksum list, a text of digest and path lines, as a directory tree whose files have
 * a digest but neither bytes nor a known size. Open reads the whole text and Parse turns it into
 * m_dirs, where entry 0 is the root and directories refer to their subdirectories by index.
 * OpenRoot walks those entries and hands out CDirectory objects, which answer from them and so
 * need the file system to outlive them. A list is taken whole or not at all: the first damaged
 * line makes Open return null with a message.
 */
#include "CChecksumList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ResultLine.h"

namespace brindlemark {

namespace {

// The longest line a list may hold: far beyond any path a system takes, short enough that a
// file of one endless line is refused early.
constexpr std::size_t kMaxLineBytes = 65536;

// How much of a file is looked at to tell whether it is a list.
constexpr std::size_t kHeadBytes = 4096;

// Gives 0 to 15 for a digit in either case, so 'f' and 'F' are both 15, and -1 for anything else,
// which is where HexDigits stops counting.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The count of hexadecimal digits at the start of `text`.
std::size_t HexDigits(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && HexValue(text[n]) >= 0) {
        ++n;
    }
    return n;
}

bool IsDigestLength(std::size_t digits) {
    return digits == 32 || digits == 64 || digits == 128;
}

// Expects a count that IsDigestLength has accepted, so whatever is not 32 or 64 is 128. Digests of
// 64 bytes come from SHA-512 and BLAKE2b alike, and the length cannot tell them apart.
HashAlgorithm AlgorithmOf(std::size_t digits) {
    return digits == 32   ? HashAlgorithm::Md5
           : digits == 64 ? HashAlgorithm::Sha256
                          : HashAlgorithm::Sha512OrBlake2b;
}

// Reads the regular file `path` whole into `text`. Returns 0 or an errno value.
int ReadWhole(const std::string& path, std::string& text) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type is checked afterwards on the
    // open descriptor, so it is that of the very file being read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return error;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kept before the close, which may set errno itself.
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

// A file of a list: no bytes, its digest.
class CListedFile : public IFileReader {
public:
    // Holds its own copy of the digest, so a reader does not depend on the tree it came from.
    CListedFile(HashAlgorithm algorithm, std::string digest)
        : m_algorithm(algorithm), m_digest(std::move(digest)) {}
    long Read(char*, std::size_t) override { return 0; }
    bool RecordedDigest(HashAlgorithm& algorithm, std::string& digest) const override {
        algorithm = m_algorithm;
        digest = m_digest;
        return true;
    }

private:
    HashAlgorithm m_algorithm;
    std::string m_digest;
};

// A lone "/" stays as it is. Both the stored root and the path given to OpenRoot pass through
// here, so "sums/" and "sums" name the same root.
std::string_view WithoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

}  // namespace

// One directory of the tree, kept as an index into m_dirs, so that making one copies no entries.
// The reference to the file system must stay valid as long as the object is used.
class CChecksumListFileSystem::CDirectory : public IDirectory {
public:
    CDirectory(const CChecksumListFileSystem& fs, std::uint32_t dir) : m_fs(fs), m_dir(dir) {}

    // Subdirectories are visited before files. Everything is in memory already, so the listing
    // cannot fail.
    bool List(const std::function<void(std::string_view, bool)>& visit) override {
        const Dir& dir = m_fs.m_dirs[m_dir];
        for (const auto& [name, index] : dir.subdirs) {
            visit(name, true);
        }
        for (const auto& [name, digest] : dir.files) {
            visit(name, false);
        }
        return true;
    }
    bool ListWithTypes(const std::function<void(std::string_view, bool, bool)>& visit) override {
        return List([&](std::string_view name, bool isDirectory) {
            visit(name, isDirectory, !isDirectory);
        });
    }
    std::unique_ptr<IDirectory> OpenDirectory(std::string_view name) override {
        const Dir& dir = m_fs.m_dirs[m_dir];
        const auto it = dir.subdirs.find(name);
        return it == dir.subdirs.end() ? nullptr : std::make_unique<CDirectory>(m_fs, it->second);
    }
    bool Lookup(std::string_view name, unsigned, EntryInfo& info) override {
        const Dir& dir = m_fs.m_dirs[m_dir];
        if (dir.subdirs.find(name) != dir.subdirs.end()) {
            info = DirectoryInfo();
            return true;
        }
        if (dir.files.find(name) == dir.files.end()) {
            return false;
        }
        // Starts from a fresh EntryInfo so that nothing of an earlier lookup remains. The list
        // records no size, which sizeUnknown tells the caller.
        info = EntryInfo();
        info.kind = EntryKind::Regular;
        info.sizeUnknown = true;
        return true;
    }
    bool LookupSelf(unsigned, EntryInfo& info) override {
        info = DirectoryInfo();
        return true;
    }
    std::unique_ptr<IFileReader> OpenForReading(std::string_view name, int& error) override {
        const Dir& dir = m_fs.m_dirs[m_dir];
        if (const auto it = dir.files.find(name); it != dir.files.end()) {
            return std::make_unique<CListedFile>(m_fs.m_hash, it->second);
        }
        // Reached only when no file has the name: a listed directory gives EISDIR, an unlisted
        // name ENOENT.
        error = dir.subdirs.find(name) != dir.subdirs.end() ? EISDIR : ENOENT;
        return nullptr;
    }

private:
    static EntryInfo DirectoryInfo() {
        EntryInfo info;
        info.kind = EntryKind::Directory;
        info.attributes = ATTR_DIRECTORY;
        return info;
    }

    const CChecksumListFileSystem& m_fs;
    std::uint32_t m_dir;
};

CChecksumListFileSystem::~CChecksumListFileSystem() = default;

// Judges only the start of the first line. With 32 digits, head[32] must be a space, head[33] a
// space or '*', and head[34] the first byte of a path, so at least 35 bytes are needed after an
// optional backslash.
bool CChecksumListFileSystem::LooksLikeList(std::string_view head) {
    if (head.starts_with('\\')) {
        head.remove_prefix(1);
    }
    const std::size_t digits = HexDigits(head);
    return IsDigestLength(digits) && head.size() > digits + 2 && head[digits] == ' ' &&
           (head[digits + 1] == ' ' || head[digits + 1] == '*') && head[digits + 2] != '\n' &&
           head[digits + 2] != '\0';
}

// A file that cannot be opened or read, is empty or is not a regular file counts as no list; n
// stays -1 when the read is skipped.
bool CChecksumListFileSystem::NamesList(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    char head[kHeadBytes];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        n = ::read(fd, head, sizeof(head));
    }
    ::close(fd);
    return n > 0 && LooksLikeList(std::string_view(head, static_cast<std::size_t>(n)));
}

std::unique_ptr<CChecksumListFileSystem> CChecksumListFileSystem::Open(const std::string& file,
                                                                       std::string& error) {
    std::string text;
    if (const int readError = ReadWhole(file, text); readError != 0) {
        error = std::strerror(readError);
        return nullptr;
    }
    std::unique_ptr<CChecksumListFileSystem> fs(new CChecksumListFileSystem());
    fs->m_strRoot = std::string(WithoutTrailingSlashes(file));
    if (!fs->Parse(text, error)) {
        return nullptr;
    }
    return fs;
}

// Builds the tree line by line, adding directories as paths mention them. On false the tree may be
// half built, and Open then discards it.
bool CChecksumListFileSystem::Parse(std::string_view text, std::string& error) {
    m_dirs.assign(1, Dir());
    std::size_t digestDigits = 0;
    std::size_t lineNumber = 0;
    // Returns false so that a check can report and leave Parse in one statement. It captures
    // lineNumber by reference and therefore names the line being parsed.
    const auto damaged = [&](const std::string& reason) {
        error = "damaged checksum list: line " + std::to_string(lineNumber) + ": " + reason;
        return false;
    };
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed runs to the end of the text. After a final line feed
        // nothing is left, so no empty extra line is parsed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() > kMaxLineBytes) {
            return damaged("longer than " + std::to_string(kMaxLineBytes) + " bytes");
        }
        if (line.find('\0') != std::string_view::npos) {
            return damaged("a NUL byte");
        }
        const bool escaped = line.starts_with('\\');
        if (escaped) {
            line.remove_prefix(1);
        }
        const std::size_t digits = HexDigits(line);
        if (!IsDigestLength(digits)) {
            return damaged("no digest of 32, 64 or 128 hexadecimal digits");
        }
        // The first line settles the digest length and algorithm for the whole list, because
        // m_hash is one value shared by all files.
        if (digestDigits == 0) {
            digestDigits = digits;
            m_hash = AlgorithmOf(digits);
        } else if (digits != digestDigits) {
            return damaged("a digest of " + std::to_string(digits) + " digits, line 1's has " +
                           std::to_string(digestDigits));
        }
        // The length test comes first and guards both index reads. A line that ends right after
        // the marker passes here and is refused below for its empty path.
        if (line.size() < digits + 2 || line[digits] != ' ' ||
            (line[digits + 1] != ' ' && line[digits + 1] != '*')) {
            return damaged("no space and mode marker after the digest");
        }
        std::string digest(digits / 2, '\0');
        for (std::size_t i = 0; i < digest.size(); ++i) {
            // Two digits make one byte: "a3" gives 10 * 16 + 3 = 163. HexDigits has already
            // checked these characters, so HexValue cannot return -1 here.
            digest[i] = static_cast<char>(HexValue(line[2 * i]) * 16 + HexValue(line[2 * i + 1]));
        }
        std::string_view raw = line.substr(digits + 2);
        // A list that went through a tool that ends lines with CR LF: the CR is no part of the
        // name, which the tools escape where it is one.
        if (!escaped && raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        std::string path;
        if (escaped) {
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] != '\\') {
                    path += raw[i];
                    continue;
                }
                // NUL can stand for "nothing follows" because lines holding a NUL byte were
                // refused above.
                const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
                if (next != '\\' && next != 'n' && next != 'r') {
                    return damaged(next == '\0' ? "a backslash at the end of the path"
                                                : "an unknown escape \\" + std::string(1, next));
                }
                path += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
                ++i;
            }
        } else {
            path = raw;
        }
        if (path.empty()) {
            return damaged("no path");
        }
        if (path.starts_with('/')) {
            return damaged("an absolute path");
        }
        if (path.ends_with('/')) {
            return damaged("a path that names a directory");
        }
        // The components, "." and empty ones dropped, as the system reads such a path.
        std::vector<std::string_view> parts;
        std::string_view rest = path;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
            if (part == "..") {
                return damaged("a path with \"..\"");
            }
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
        }
        if (parts.empty()) {
            return damaged("a path that names the root");
        }
        std::uint32_t dir = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            // Catches "a" followed later by "a/b". The opposite order, "a/b" and then "a", is
            // caught by the subdirs test after the loop, so a name is never both file and
            // directory.
            if (m_dirs[dir].files.find(parts[i]) != m_dirs[dir].files.end()) {
                return damaged(QuotedPath(path) + " lies below a path listed as a file");
            }
            const auto it = m_dirs[dir].subdirs.find(parts[i]);
            if (it != m_dirs[dir].subdirs.end()) {
                dir = it->second;
                continue;
            }
            // The size before emplace_back is the index the new directory will have.
            const auto index = static_cast<std::uint32_t>(m_dirs.size());
            m_dirs[dir].subdirs.emplace(std::string(parts[i]), index);
            m_dirs.emplace_back();
            dir = index;
        }
        // Taken only after the loop, since adding to m_dirs may move its entries; the loop itself
        // holds directories by index for that reason.
        Dir& parent = m_dirs[dir];
        if (parent.subdirs.find(parts.back()) != parent.subdirs.end()) {
            return damaged(QuotedPath(path) + " is listed as a file and holds listed files");
        }
        // Paths are compared by their components, so "a/b" and "./a//b" count as the same file.
        if (!parent.files.emplace(std::string(parts.back()), std::move(digest)).second) {
            return damaged(QuotedPath(path) + " is listed twice");
        }
        ++m_nFiles;
    }
    // Every line either counts a file or ends the parse, so only an empty text gets here with
    // none.
    if (m_nFiles == 0) {
        error = "damaged checksum list: no line";
        return false;
    }
    return true;
}

// Accepts the list's own path, which gives the root, or a path below it: with the root "sums.md5",
// "sums.md5/a/b" opens directory b inside a.
std::unique_ptr<IDirectory> CChecksumListFileSystem::OpenRoot(const std::string& path, int& error) {
    const std::string_view wanted = WithoutTrailingSlashes(path);
    std::string_view rest;
    if (wanted != m_strRoot) {
        // The slash keeps a root "sums" from matching "sums2/a".
        const std::string prefix = m_strRoot + '/';
        if (!wanted.starts_with(prefix)) {
            error = ENOENT;
            return nullptr;
        }
        rest = wanted.substr(prefix.size());
    }
    std::uint32_t dir = 0;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (name.empty() || name == ".") {
            continue;
        }
        // A ".." is looked up like any other name and gives ENOENT, since Parse lets no such
        // component into the tree.
        const auto it = m_dirs[dir].subdirs.find(name);
        if (it == m_dirs[dir].subdirs.end()) {
            error = m_dirs[dir].files.find(name) != m_dirs[dir].files.end() ? ENOTDIR : ENOENT;
            return nullptr;
        }
        dir = it->second;
    }
    return std::make_unique<CDirectory>(*this, dir);
}

// Returns the name of the first requested test that a list has no data for, or an empty string
// when there is none. File tests are checked first, then size, then directory tests.
std::string CChecksumListFileSystem::UnanswerableTest(CompareOptions options) {
    static constexpr std::pair<CompareOptions, const char*> kTests[] = {
        {OPT_FILE_ARCHIVE, "archive"},         {OPT_FILE_HIDDEN, "hidden"},
        {OPT_FILE_READONLY, "readonly"},       {OPT_FILE_SYSTEM, "system"},
        {OPT_FILE_ACCESS_TIME, "atime"},       {OPT_FILE_CREATION_TIME, "btime"},
        {OPT_FILE_MODIFICATION_TIME, "mtime"},
    };
    for (const auto& [bit, name] : kTests) {
        if (IsSet(options, bit)) {
            return name;
        }
    }
    // A size test is refused only when OPT_FILE_BINARY is not set with it.
    if (IsSet(options, OPT_FILE_SIZE) && !IsSet(options, OPT_FILE_BINARY)) {
        return "size";
    }
    for (const auto& [bit, name] : kTests) {
        // The directory form of each test is the file bit moved up by 16, so one table serves both
        // loops.
        if (IsSet(options, bit << 16)) {
            return std::string("the directory test ") + name;
        }
    }
    return {};
}

}  // namespace brindlemark
