#include "CSnapshotWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "CPathFilter.h"
#include "CSqlite.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "SnapshotFormat.h"

namespace brindlemark {

namespace {

// The current time in UTC, as 2024-05-01T12:00:00Z.
std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A file made under a fresh name beside `file` and removed again unless Keep is called.
class CTemporaryFile {
public:
    // Makes the file; on failure Fd() is negative and Error() tells why.
    explicit CTemporaryFile(const std::string& file) {
        std::random_device random;
        static constexpr char kLetters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path = file + ".tmp-";
            for (int i = 0; i < 6; ++i) {
                path += kLetters[random() % (sizeof(kLetters) - 1)];
            }
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (m_fd >= 0) {
                m_path = std::move(path);
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        m_nError = errno;
    }
    ~CTemporaryFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_bKept && !m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;

    int Fd() const { return m_fd; }
    int Error() const { return m_nError; }
    const std::string& Path() const { return m_path; }
    // The last component of the path.
    std::string Name() const {
        const std::size_t slash = m_path.rfind('/');
        return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    }
    // Flushes the file to disk and gives it the name `file`. Returns 0 or an errno value.
    int Commit(const std::string& file) {
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            return errno;
        }
        m_fd = -1;
        if (::rename(m_path.c_str(), file.c_str()) != 0) {
            return errno;
        }
        m_bKept = true;
        // The new name lasts once the directory is on disk too; a directory that cannot be
        // opened for it (no read permission) only leaves that to the system.
        const std::size_t slash = file.rfind('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : file.substr(0, slash);
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return 0;
    }

private:
    std::string m_path;
    int m_fd = -1;
    int m_nError = 0;
    bool m_bKept = false;
};

// Thrown inside the writing of the database when a cancel was asked for.
struct CWriteCancelled {};

// The directories of `tree` in the order they are written: the root, then each directory
// followed by its subdirectories, children in byte order of their names (as the recorder lists
// them). Directories gone since their listing are left out with what they hold.
std::vector<std::size_t> WriteOrder(const RecordedTree& tree) {
    std::vector<std::size_t> order;
    order.reserve(tree.size());
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const std::size_t d = stack.back();
        stack.pop_back();
        const RecordedDir& dir = tree[d];
        if (dir.gone) {
            continue;
        }
        order.push_back(d);
        stack.insert(stack.end(), dir.subdirs.rbegin(), dir.subdirs.rend());
    }
    return order;
}

// Writes the rows of `tree` and the meta table into `db`, counting them in `result`. Throws
// CSqliteError, or CWriteCancelled once `cancel` is set.
void WriteRows(CSqliteDb& db, RecordedTree& tree, const SnapshotSettings& settings,
               const std::string& created, std::chrono::steady_clock::time_point start,
               const std::atomic<bool>& cancel, SnapshotResult& result) {
    const std::vector<std::size_t> order = WriteOrder(tree);
    std::vector<std::int64_t> ids(tree.size(), 0);
    CSqliteStatement insertDir(db,
                               "INSERT INTO dir(id, parent, name, attributes, atime, ctime, mtime,"
                               " size, unlisted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    CSqliteStatement insertEntry(
        db,
        "INSERT INTO entry(dir, name, kind, attributes, atime, ctime, mtime, size, target,"
        " digest, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const auto bindInfo = [](CSqliteStatement& statement, const EntryInfo& info) {
        statement.Bind(4, info.attributes & kRecordedAttributes);
        statement.Bind(5, static_cast<std::int64_t>(info.accessTime));
        statement.Bind(6, static_cast<std::int64_t>(info.creationTime));
        statement.Bind(7, static_cast<std::int64_t>(info.modificationTime));
        statement.Bind(8, static_cast<std::int64_t>(info.size));
    };
    std::uint64_t rows = 0;
    const auto counted = [&] {
        if ((++rows & 0x3FF) == 0 && cancel.load(std::memory_order_relaxed)) {
            throw CWriteCancelled();
        }
    };
    for (const std::size_t d : order) {
        RecordedDir& dir = tree[d];
        const std::int64_t id = static_cast<std::int64_t>(result.directories + 1);
        ids[d] = id;
        insertDir.Bind(1, id);
        if (dir.parent == RecordedDir::kNoParent) {
            insertDir.BindNull(2);
        } else {
            insertDir.Bind(2, ids[dir.parent]);
        }
        insertDir.BindBlob(3, dir.name);
        bindInfo(insertDir, dir.info);
        if (dir.listed) {
            insertDir.BindNull(9);
        } else {
            insertDir.Bind(9, 1);
        }
        insertDir.Step();
        insertDir.Reset();
        ++result.directories;
        counted();

        for (const RecordedEntry& entry : dir.entries) {
            if (entry.gone) {
                continue;
            }
            insertEntry.Bind(1, id);
            insertEntry.BindBlob(2, entry.name);
            const int kind = entry.info.kind == EntryKind::Regular   ? kKindFile
                             : entry.info.kind == EntryKind::Symlink ? kKindLink
                                                                     : kKindOther;
            insertEntry.Bind(3, kind);
            bindInfo(insertEntry, entry.info);
            if (kind == kKindLink && entry.error == 0) {
                insertEntry.BindBlob(9, entry.target);
            } else {
                insertEntry.BindNull(9);
            }
            if (kind == kKindFile && entry.error == 0) {
                insertEntry.BindBlob(10, entry.digest);
            } else {
                insertEntry.BindNull(10);
            }
            if (entry.error != 0) {
                insertEntry.Bind(11, entry.error);
            } else {
                insertEntry.BindNull(11);
            }
            insertEntry.Step();
            insertEntry.Reset();
            ++result.entries;
            counted();
        }
    }

    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.3f", result.seconds);
    const std::pair<const char*, std::string> facts[] = {
        {meta::kSchema, std::to_string(kSnapshotSchema)},
        {meta::kRoot, settings.recordedRoot},
        {meta::kHost, settings.host},
        {meta::kCreated, created},
        {meta::kSeconds, seconds},
        {meta::kTool, settings.tool},
        {meta::kHash, std::string(HashName(settings.hash))},
        {meta::kExclude, settings.exclude},
        {meta::kDirectories, std::to_string(result.directories)},
        {meta::kEntries, std::to_string(result.entries)},
    };
    CSqliteStatement insertMeta(db, "INSERT INTO meta(key, value) VALUES (?, ?)");
    for (const auto& [key, value] : facts) {
        insertMeta.BindText(1, key);
        insertMeta.BindText(2, value);
        insertMeta.Step();
        insertMeta.Reset();
    }
    if (cancel.load(std::memory_order_relaxed)) {
        throw CWriteCancelled();
    }
}

// Writes `tree` into the empty database file `path`. Throws CSqliteError, or CWriteCancelled
// once `cancel` is set.
void WriteDatabase(const std::string& path, RecordedTree& tree, const SnapshotSettings& settings,
                   const std::string& created, std::chrono::steady_clock::time_point start,
                   const std::atomic<bool>& cancel, SnapshotResult& result) {
    CSqliteDb db(path, CSqliteDb::Mode::Write);
    // One transaction into a new file that is thrown away on any failure: no journal, and the
    // one flush to disk comes after the database is closed.
    db.Exec(("PRAGMA application_id = " + std::to_string(kSnapshotApplicationId) +
             "; PRAGMA user_version = " + std::to_string(kSnapshotSchema) +
             "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
             " PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -65536;")
                .c_str());
    db.Exec("BEGIN");
    db.Exec(kSnapshotSchemaSql);
    WriteRows(db, tree, settings, created, start, cancel, result);
    db.Exec("COMMIT");
    db.Close();
}

}  // namespace

CSnapshotWriter::CSnapshotWriter(IFileSystem& fs) : m_recorder(fs, m_bStop) {}

SnapshotResult CSnapshotWriter::Write(const SnapshotSettings& settings, const std::string& file) {
    const auto start = std::chrono::steady_clock::now();
    const std::string created = UtcNow();
    SnapshotResult result;
    // Clears the request when the Write ends, however it ends.
    struct ClearCancel {
        CSnapshotWriter& writer;
        ~ClearCancel() {
            writer.m_bCancel.store(false, std::memory_order_relaxed);
            writer.m_bStop.store(false, std::memory_order_relaxed);
        }
    } clear{*this};
    const auto failed = [&](std::string message) {
        result.status = SnapshotResult::Status::Failed;
        result.error = std::move(message);
        return result;
    };
    const auto cannotWrite = [&](const std::string& reason) {
        return failed("Cannot write " + QuotedPath(file) + ": " + reason);
    };

    CPathFilter filter;
    std::string error;
    if (!filter.AddLines(settings.exclude, error)) {
        return failed("Bad exclude pattern, " + error);
    }
    struct stat target {};
    if (::stat(file.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        return cannotWrite(std::strerror(EISDIR));
    }
    CTemporaryFile temporary(file);
    if (temporary.Fd() < 0) {
        return cannotWrite(std::strerror(temporary.Error()));
    }

    CTreeRecorder::Settings recording;
    recording.hash = settings.hash;
    recording.filter = filter.Empty() ? nullptr : &filter;
    recording.skipName = temporary.Name();
    recording.threads = settings.threads;
    RecordedTree tree;
    RecordFailure failure;
    if (!m_recorder.Run(settings.root, recording, tree, failure)) {
        if (failure.root) {
            return failed(QuotedPath(failure.path) + ": " + std::strerror(failure.error));
        }
        return failed("Cannot read " + QuotedPath(failure.path) + ": " +
                      std::strerror(failure.error));
    }
    if (m_bCancel.load(std::memory_order_relaxed)) {
        result.status = SnapshotResult::Status::Cancelled;
        return result;
    }

    try {
        WriteDatabase(temporary.Path(), tree, settings, created, start, m_bCancel, result);
    } catch (const CWriteCancelled&) {
        result.status = SnapshotResult::Status::Cancelled;
        return result;
    } catch (const CSqliteError& e) {
        return cannotWrite(e.what());
    }
    if (const int commitError = temporary.Commit(file); commitError != 0) {
        return cannotWrite(std::strerror(commitError));
    }
    result.status = SnapshotResult::Status::Written;
    return result;
}

std::string RecordedRootFor(std::string_view path, std::string_view cwd) {
    std::string full;
    if (!path.starts_with('/')) {
        full = cwd;
        full += '/';
    }
    full += path;
    std::string root;
    std::size_t pos = 0;
    while (pos < full.size()) {
        std::size_t end = full.find('/', pos);
        if (end == std::string::npos) {
            end = full.size();
        }
        const std::string_view part = std::string_view(full).substr(pos, end - pos);
        if (!part.empty() && part != ".") {
            root += '/';
            root += part;
        }
        pos = end + 1;
    }
    return root.empty() ? "/" : root;
}

}  // namespace brindlemark
