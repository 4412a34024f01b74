/*
 * Turns a snapshot into a checksum list without reading the recorded tree: the digests come out of
 * the snapshot itself. The arguments are checked first, then the snapshot is opened and its hash
 * kind tested, and only then is anything listed. The walk keeps its own stack of open directories
 * instead of recursing, gathers lines in a buffer and writes it out in blocks. Files without a
 * recorded digest are set aside and named on the error stream after the list has been flushed, and
 * they decide between status 0 and 1.
 */
#include "ExportCommand.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CSnapshotFileSystem.h"
#include "CliText.h"
#include "ContentHash.h"
#include "ResultLine.h"

namespace brindlemark {

namespace {

constexpr const char* kUsage = "Usage: brindlemark-cli export --format sha256sum SNAPSHOT\n";

constexpr const char* kHelp =
    "Writes the regular files of the snapshot file SNAPSHOT to standard output as a checksum\n"
    "list in the format sha256sum writes, paths relative to the recorded root: run\n"
    "'sha256sum -c' in that directory to check a tree with nothing but coreutils. The snapshot\n"
    "must record SHA-256 digests ('brindlemark-cli snapshot --hash sha256').\n"
    "\n"
    "Options:\n"
    "      --format NAME         the list's format: sha256sum (the only one)\n"
    "      --help                show this help and exit\n"
    "\n"
    "Exit status: 0 when every file was listed, 1 when some were left out (each named on\n"
    "standard error: its content could not be read when it was recorded), 2 on a usage error,\n"
    "a snapshot that cannot be read or records other digests, or output that cannot be\n"
    "written.\n";

int UsageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "brindlemark-cli: export: %s\n%s%s", MessageText(message).c_str(), kUsage,
                 kHelp);
    return 2;
}

// Appends the line of sha256sum for `digest` and `path`: the digest in hexadecimal, two spaces
// and the path; a path holding a backslash, a newline or a carriage return escaped, the line
// then starting with a backslash.
void AppendLine(std::string& text, std::string_view digest, std::string_view path) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // sha256sum marks an escaped line by a leading backslash, so the whole path has to be searched
    // before the digest is written. A path of a, newline, b gives a backslash, the digest, two
    // spaces, then a, backslash, n, b.
    const bool escape = path.find_first_of("\\\n\r") != std::string_view::npos;
    if (escape) {
        text += '\\';
    }
    for (const char c : digest) {
        // The cast comes before the shift because char may be signed: a negative value would index
        // before kDigits. Byte 0xAF gives 10 and 15, written "af".
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    text += "  ";
    for (const char c : path) {
        if (escape && c == '\\') {
            text += "\\\\";
        } else if (escape && c == '\n') {
            text += "\\n";
        } else if (escape && c == '\r') {
            text += "\\r";
        } else {
            text += c;
        }
    }
    text += '\n';
}

}  // namespace

int RunExportCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    std::optional<std::string> format;
    std::optional<std::string> file;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is not taken as an option, and after "--" nothing is; both go on as the
        // snapshot's path.
        if (!endOfOptions && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                endOfOptions = true;
            } else if (arg == "--help" || arg == "-h") {
                return WriteHelp(out, err, kUsage, kHelp);
            } else if (arg == "--format" && i + 1 < argc) {
                // A later --format replaces an earlier one, whereas a second snapshot is refused.
                format = argv[++i];
            } else if (arg.starts_with("--format=")) {
                format = std::string(arg.substr(9));
            } else if (arg == "--format") {
                return UsageError(err, "--format needs a value");
            } else {
                return UsageError(err, "unknown option " + QuotedValue(arg));
            }
        } else {
            if (file) {
                return UsageError(err, "more than one snapshot given");
            }
            if (arg.empty()) {
                return UsageError(err, "a path must not be empty");
            }
            file = std::string(arg);
        }
    }
    if (!format) {
        return UsageError(err, "--format is needed");
    }
    if (*format != "sha256sum") {
        return UsageError(err, "unknown format " + QuotedValue(*format) + " (sha256sum)");
    }
    if (!file) {
        return UsageError(err, "a snapshot is needed");
    }

    std::string reason;
    const std::unique_ptr<CSnapshotFileSystem> snapshot = CSnapshotFileSystem::Open(*file, reason);
    if (!snapshot) {
        std::fprintf(err, "brindlemark-cli: %s: %s\n", QuotedPath(*file).c_str(),
                     MessageText(reason).c_str());
        return 2;
    }
    // Tested before the walk, so that a snapshot with other digests leaves standard output empty
    // rather than holding a list that sha256sum cannot check.
    if (snapshot->Hash() != HashAlgorithm::Sha256) {
        std::fprintf(err,
                     "brindlemark-cli: %s: the snapshot records %s digests, not sha256: record "
                     "it with --hash sha256\n",
                     QuotedPath(*file).c_str(), std::string(HashName(snapshot->Hash())).c_str());
        return 2;
    }

    int error = 0;
    std::unique_ptr<IDirectory> root = snapshot->OpenRoot(snapshot->RecordedRoot(), error);
    if (!root) {
        std::fprintf(err, "brindlemark-cli: %s: %s\n", QuotedPath(*file).c_str(),
                     std::strerror(error));
        return 2;
    }
    // Each directory's files in byte order, then its subdirectories, depth first.
    struct Pending {
        std::unique_ptr<IDirectory> dir;
        // The directory's path below the recorded root, ending in '/', and empty for the root
        // itself. A name is joined on directly: "src/" and "main.c" give "src/main.c", with no
        // slash in front at the root.
        std::string key;
    };
    std::vector<Pending> stack;
    stack.push_back({std::move(root), {}});
    std::vector<std::string> unread;
    std::string text;
    bool writeFailed = false;
    while (!stack.empty() && !writeFailed) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        std::vector<std::pair<std::string, bool>> names;
        // The names are copied out first, so that the lookups and opens below run after List has
        // returned.
        at.dir->List([&](std::string_view name, bool isDirectory) {
            names.emplace_back(name, isDirectory);
        });
        std::vector<Pending> subdirs;
        for (const auto& [name, isDirectory] : names) {
            if (isDirectory) {
                if (std::unique_ptr<IDirectory> sub = at.dir->OpenDirectory(name)) {
                    subdirs.push_back({std::move(sub), at.key + name + '/'});
                }
                continue;
            }
            EntryInfo info;
            // Entries of other kinds than regular files are passed over and do not change the exit
            // status.
            if (!at.dir->Lookup(name, 0, info) || info.kind != EntryKind::Regular) {
                continue;
            }
            int openError = 0;
            const std::unique_ptr<IFileReader> reader = at.dir->OpenForReading(name, openError);
            HashAlgorithm algorithm{};
            std::string digest;
            // No reader and no recorded digest are treated alike: the file gets no line, and its
            // name waits for the report after the list.
            if (!reader || !reader->RecordedDigest(algorithm, digest)) {
                unread.push_back(at.key + name);
                continue;
            }
            AppendLine(text, digest, at.key + name);
        }
        // Pushed in reverse, as the stack is popped from its end: subdirectories a and b go on as
        // b, a, so a and all below it are listed before b.
        stack.insert(stack.end(), std::make_move_iterator(subdirs.rbegin()),
                     std::make_move_iterator(subdirs.rend()));
        // Tested once for each directory, after its subdirectories are pushed, so an empty stack
        // means that nothing is left to list and the rest must go out now. The buffer can grow
        // past 64 KiB within one large directory.
        if (text.size() >= 1 << 16 || stack.empty()) {
            writeFailed = std::fwrite(text.data(), 1, text.size(), out) != text.size();
            text.clear();
        }
    }
    errno = 0;
    if (writeFailed || std::fflush(out) != 0) {
        std::fprintf(err, "brindlemark-cli: cannot write the list: %s\n",
                     std::strerror(errno != 0 ? errno : EIO));
        return 2;
    }
    // The root "/" already ends in a slash; adding another would report "//etc/x" for "/etc/x".
    const std::string prefix =
        snapshot->RecordedRoot() == "/" ? "/" : snapshot->RecordedRoot() + '/';
    for (const std::string& path : unread) {
        std::fprintf(err,
                     "brindlemark-cli: export: not listed: %s: its content could not be read "
                     "when the snapshot was made\n",
                     QuotedPath(prefix + path).c_str());
    }
    // Status 1 still leaves a whole list of the other files on standard output.
    return unread.empty() ? 0 : 1;
}

}  // namespace brindlemark
