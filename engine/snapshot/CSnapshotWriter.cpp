#include "CSnapshotWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "CBatchInsert.h"
#include "CPathFilter.h"
#include "CSqlite.h"
#include "CWorkerPool.h"
#include "CompareError.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "SnapshotFormat.h"
#include "platform/Processors.h"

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

// The directory part of `file`: "." for a name alone.
std::string DirectoryOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

std::string BaseNameOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The letters of a temporary name's suffix: FILE.tmp- and six of them.
constexpr std::string_view kLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kSuffixLength = 6;

// True when `name` is a temporary name of the file named `base`.
bool IsTemporaryName(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + kTemporaryInfix.size() + kSuffixLength ||
        !name.starts_with(base) ||
        name.substr(base.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
        return false;
    }
    const std::string_view suffix = name.substr(name.size() - kSuffixLength);
    return suffix.find_first_not_of(kLetters) == std::string_view::npos;
}

// A file made under a fresh name beside `file` and removed again unless it is renamed to its
// name. While it is open, it holds an exclusive flock(2) lock: a temporary file that nobody
// holds is what a run that was killed left behind.
class CTemporaryFile {
public:
    // Makes the file; on failure Fd() is negative and Error() tells why.
    explicit CTemporaryFile(const std::string& file) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path = file + std::string(kTemporaryInfix);
            for (std::size_t i = 0; i < kSuffixLength; ++i) {
                path += kLetters[random() % kLetters.size()];
            }
            const int fd =
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                break;
            }
            // Another run that cleans up may have taken the new file for a left one before it
            // was locked; then it is gone, or about to be, and another name is tried.
            struct stat opened {
            }, named{};
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino) {
                m_fd = fd;
                m_path = std::move(path);
                return;
            }
            ::close(fd);
            errno = EEXIST;
        }
        m_nError = errno;
    }
    ~CTemporaryFile() {
        if (!m_bKept && !m_path.empty()) {
            ::unlink(m_path.c_str());
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;

    // Removes the temporary files beside `file` that runs which were killed left: those of its
    // temporary names that are regular files no run holds. Anything that cannot be removed
    // stays as it is.
    static void RemoveLeftFiles(const std::string& file) {
        const std::string base = BaseNameOf(file);
        DIR* dir = ::opendir(DirectoryOf(file).c_str());
        if (!dir) {
            return;
        }
        const int dirFd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            if (!IsTemporaryName(entry->d_name, base)) {
                continue;
            }
            const int fd = ::openat(dirFd, entry->d_name,
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                continue;
            }
            struct stat opened {
            }, named{};
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                ::unlinkat(dirFd, entry->d_name, 0);
            }
            ::close(fd);
        }
        ::closedir(dir);
    }

    int Fd() const { return m_fd; }
    int Error() const { return m_nError; }
    const std::string& Path() const { return m_path; }
    // The last component of the path.
    std::string Name() const { return BaseNameOf(m_path); }

    // Gives the file the permission bits of `old` and, where the system lets this process,
    // its owner and group. Returns 0 or an errno value.
    int TakePermissions(const struct stat& old) {
        if (::fchown(m_fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            return errno;
        }
        return ::fchmod(m_fd, old.st_mode & 0777) == 0 ? 0 : errno;
    }
    // Flushes the file to disk. Returns 0 or an errno value.
    int Flush() { return ::fsync(m_fd) == 0 ? 0 : errno; }
    // Gives the file the name `file`, and closes it. Returns 0 or an errno value.
    int Rename(const std::string& file) {
        if (::rename(m_path.c_str(), file.c_str()) != 0) {
            return errno;
        }
        m_bKept = true;
        ::close(m_fd);
        m_fd = -1;
        // The new name lasts once the directory is on disk too; a directory that cannot be
        // opened for it (no read permission) only leaves that to the system.
        const int dirFd = ::open(DirectoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// What stands at the name `file`, when it is something a snapshot may not replace: the text
// for "Cannot write FILE: ...", else empty (a regular file, or nothing at all).
std::string TargetProblem(const std::string& file, struct stat& target, bool& exists) {
    exists = false;
    if (::lstat(file.c_str(), &target) != 0) {
        return {};
    }
    if (S_ISDIR(target.st_mode)) {
        return std::strerror(EISDIR);
    }
    const char* kind = S_ISLNK(target.st_mode)    ? "a symbolic link"
                       : S_ISCHR(target.st_mode)  ? "a character device"
                       : S_ISBLK(target.st_mode)  ? "a block device"
                       : S_ISFIFO(target.st_mode) ? "a FIFO"
                       : S_ISSOCK(target.st_mode) ? "a socket"
                       : S_ISREG(target.st_mode)  ? nullptr
                                                  : "no regular file";
    if (kind) {
        return std::string(kind) + ", not a regular file";
    }
    exists = true;
    return {};
}

std::function<void(SnapshotCommitPoint)>& CommitHook() {
    static std::function<void(SnapshotCommitPoint)> hook;
    return hook;
}

void RunCommitHook(SnapshotCommitPoint point) {
    if (CommitHook()) {
        CommitHook()(point);
    }
}

// Thrown inside the writing of the database when a cancel was asked for.
struct CWriteCancelled {};

// Thrown inside the writing of the database when the recording ended before a directory was
// recorded: the recording's outcome says why.
struct CRecordingEnded {};

// The recorded directory of index `d` once it is recorded whole, or null when the recording
// ended without it.
using DirectoryAt = std::function<RecordedDir*(std::size_t)>;

// The directories recorded so far, handed from the recording threads to the thread that writes
// them (CTreeRecorder::Settings::recorded).
class CRecordedFeed {
public:
    void Recorded(std::size_t d, RecordedDir& dir) {
        {
            std::lock_guard lock(m_mutex);
            if (m_dirs.size() <= d) {
                m_dirs.resize(d + 1, nullptr);
            }
            m_dirs[d] = &dir;
        }
        m_wake.notify_one();
    }
    // No more directories come.
    void End() {
        {
            std::lock_guard lock(m_mutex);
            m_bEnded = true;
        }
        m_wake.notify_one();
    }
    RecordedDir* At(std::size_t d) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return m_bEnded || (d < m_dirs.size() && m_dirs[d]); });
        return d < m_dirs.size() ? m_dirs[d] : nullptr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<RecordedDir*> m_dirs;
    bool m_bEnded = false;
};

// Binds the properties of `info` that the dir and entry tables share, columns 4 to 8 of a row
// whose parameters follow `first`.
void BindInfo(CSqliteStatement& statement, int first, const EntryInfo& info) {
    statement.Bind(first + 4, info.attributes & kRecordedAttributes);
    statement.Bind(first + 5, static_cast<std::int64_t>(info.accessTime));
    statement.Bind(first + 6, static_cast<std::int64_t>(info.creationTime));
    statement.Bind(first + 7, static_cast<std::int64_t>(info.modificationTime));
    statement.Bind(first + 8, static_cast<std::int64_t>(info.size));
}

// Writes the rows of the recorded tree and the meta table into `db`, counting them in `result`:
// the root, then each directory followed by its subdirectories, children in byte order of their
// names (as the recorder lists them), each as soon as `dirAt` gives it; directories gone since
// their listing are left out with what they hold. `release`: the entries of each directory are
// let go of once they are in the file, so that the tree is not held whole. Throws CSqliteError,
// CRecordingEnded, or CWriteCancelled once `cancel` is set.
void WriteRows(CSqliteDb& db, const DirectoryAt& dirAt, bool release,
               const SnapshotSettings& settings, const std::string& created,
               std::chrono::steady_clock::time_point start, const std::atomic<bool>& cancel,
               SnapshotResult& result) {
    std::vector<std::int64_t> ids;
    // The rows point into the recorded tree, which stays whole until the rows are written.
    struct DirRow {
        std::int64_t id;
        std::int64_t parent;  // 0 for the root, which has none
        const RecordedDir* dir;
    };
    CBatchInsert<DirRow> dirs(
        db,
        "INSERT INTO dir(id, parent, name, attributes, atime, ctime, mtime, size, unlisted)"
        " VALUES ",
        9, [](CSqliteStatement& statement, int first, const DirRow& row) {
            statement.Bind(first + 1, row.id);
            if (row.parent == 0) {
                statement.BindNull(first + 2);
            } else {
                statement.Bind(first + 2, row.parent);
            }
            statement.BindBlob(first + 3, row.dir->name);
            BindInfo(statement, first, row.dir->info);
            if (row.dir->listed) {
                statement.BindNull(first + 9);
            } else {
                statement.Bind(first + 9, 1);
            }
        });
    struct EntryRow {
        std::int64_t dir;
        const RecordedEntry* entry;
    };
    CBatchInsert<EntryRow> entries(
        db,
        "INSERT INTO entry(dir, name, kind, attributes, atime, ctime, mtime, size, target,"
        " digest, error) VALUES ",
        11, [](CSqliteStatement& statement, int first, const EntryRow& row) {
            const RecordedEntry& entry = *row.entry;
            statement.Bind(first + 1, row.dir);
            statement.BindBlob(first + 2, entry.name);
            const int kind = KindCode(entry.info.kind);
            statement.Bind(first + 3, kind);
            BindInfo(statement, first, entry.info);
            if (kind == kKindLink && entry.error == 0) {
                statement.BindBlob(first + 9, entry.target);
            } else {
                statement.BindNull(first + 9);
            }
            if (kind == kKindFile && entry.error == 0) {
                statement.BindBlob(first + 10, entry.digest);
            } else {
                statement.BindNull(first + 10);
            }
            if (entry.error != 0) {
                statement.Bind(first + 11, entry.error);
            } else {
                statement.BindNull(first + 11);
            }
        });
    struct ExtraRow {
        std::int64_t dir;
        std::string_view name;  // empty for the directory's own row
        const EntryInfo* info;
    };
    CBatchInsert<ExtraRow> extras(
        db, "INSERT INTO extra(dir, name, mode, owner, grp, xattrs, acl, ino, changed) VALUES ", 9,
        [](CSqliteStatement& statement, int first, const ExtraRow& row) {
            const EntryInfo& info = *row.info;
            statement.Bind(first + 1, row.dir);
            statement.BindBlob(first + 2, row.name);
            statement.Bind(first + 3, static_cast<std::int64_t>(info.mode & 07777));
            statement.Bind(first + 4, static_cast<std::int64_t>(info.owner));
            statement.Bind(first + 5, static_cast<std::int64_t>(info.group));
            statement.BindBlob(first + 6, info.xattrs);
            statement.BindBlob(first + 7, info.acl);
            statement.Bind(first + 8, static_cast<std::int64_t>(info.inode));
            statement.Bind(first + 9, static_cast<std::int64_t>(info.changeTime));
        });
    // Directories whose rows were added, with the count of rows each batch had been given then:
    // once every batch has inserted as many, nothing points into the directory's entries.
    struct Added {
        RecordedDir* dir;
        std::uint64_t dirs, entries, extras;
    };
    std::deque<Added> unreleased;
    const auto releaseInserted = [&] {
        while (!unreleased.empty() && unreleased.front().dirs <= dirs.Inserted() &&
               unreleased.front().entries <= entries.Inserted() &&
               unreleased.front().extras <= extras.Inserted()) {
            std::vector<RecordedEntry>().swap(unreleased.front().dir->entries);
            unreleased.pop_front();
        }
    };
    std::uint64_t rows = 0;
    const auto counted = [&] {
        if ((++rows & 0x3FF) == 0 && cancel.load(std::memory_order_relaxed)) {
            throw CWriteCancelled();
        }
    };
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const std::size_t d = stack.back();
        stack.pop_back();
        RecordedDir* const recorded = dirAt(d);
        if (!recorded) {
            throw CRecordingEnded();
        }
        const RecordedDir& dir = *recorded;
        if (dir.gone) {
            continue;
        }
        stack.insert(stack.end(), dir.subdirs.rbegin(), dir.subdirs.rend());
        const std::int64_t id = static_cast<std::int64_t>(result.directories + 1);
        if (ids.size() <= d) {
            ids.resize(d + 1, 0);
        }
        ids[d] = id;
        dirs.Add(DirRow{id, dir.parent == RecordedDir::kNoParent ? 0 : ids[dir.parent], &dir});
        extras.Add(ExtraRow{id, {}, &dir.info});
        ++result.directories;
        counted();

        for (const RecordedEntry& entry : dir.entries) {
            if (entry.gone) {
                continue;
            }
            entries.Add(EntryRow{id, &entry});
            extras.Add(ExtraRow{id, entry.name, &entry.info});
            ++result.entries;
            counted();
        }
        if (release) {
            unreleased.push_back(Added{recorded, dirs.Added(), entries.Added(), extras.Added()});
            releaseInserted();
        }
    }
    dirs.Flush();
    entries.Flush();
    extras.Flush();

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

// Frees a recorded tree on a few threads of their own, and waits for them when it goes: the
// tree's many entries, allocated on the recording's threads, take longer to free on one thread
// than its snapshot's file takes to flush.
class CTreeRelease {
public:
    CTreeRelease() = default;
    ~CTreeRelease() { m_crew.Join(); }
    CTreeRelease(const CTreeRelease&) = delete;
    CTreeRelease& operator=(const CTreeRelease&) = delete;

    // Takes `tree`, leaving it empty. What no thread can be had for is freed with the object.
    void Start(RecordedTree& tree) {
        m_tree = std::move(tree);
        const unsigned threads = std::clamp(UsableProcessorCount(), 1u, kThreads);
        for (unsigned t = 0; t < threads; ++t) {
            if (!m_crew.Start([this, threads](unsigned number) {
                    for (std::size_t d = number; d < m_tree.size(); d += threads) {
                        std::vector<RecordedEntry>().swap(m_tree[d].entries);
                    }
                })) {
                break;
            }
        }
    }

private:
    static constexpr unsigned kThreads = 8;

    RecordedTree m_tree;  // the directories' own rows and names are freed last, with it
    std::atomic<bool> m_bNoCancel{false};  // a release runs to its end
    CWorkerPool m_pool{m_bNoCancel};
    CWorkerPool::CCrew m_crew{m_pool, CWorkerPool::Setup::Shared};
};

// Copies the rest of the file open as `in` to the file open as `out`, from and to their offsets:
// inside the kernel where it can (no copy through this process), else through a buffer, a part
// at a time until `stop` is set. Returns 0 or an errno value (ECANCELED once stopped).
int CopyFile(int in, int out, const std::atomic<bool>& stop) {
#ifdef __linux__
    // Some file systems copy nothing and report the end: the buffer copies what is left.
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) {
            return ECANCELED;
        }
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{4} << 20, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EBADF && errno != EPERM) {
            return errno;
        }
        break;
    }
#endif
    char buffer[1 << 16];
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) {
            return ECANCELED;
        }
        const ssize_t n = ::read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : 0;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                return errno;
            }
            done += w < 0 ? 0 : w;
        }
    }
}

// The snapshot a new one may be a copy of (SnapshotBase), copied into the new, empty file on a
// thread of its own while the tree is recorded, and sent on its way to the disk: whether the copy
// stands is known only once the tree is recorded, and most often it does.
class CBaseCopy {
public:
    CBaseCopy() = default;
    ~CBaseCopy() {
        m_bStop.store(true, std::memory_order_relaxed);
        m_crew.Join();
    }
    CBaseCopy(const CBaseCopy&) = delete;
    CBaseCopy& operator=(const CBaseCopy&) = delete;

    // Starts copying the file `base` into the empty file open as `fd`.
    void Start(const std::string& base, int fd) {
        m_base = base;
        m_fd = fd;
        if (!m_crew.Start([this](unsigned) { m_nError = Copy(); })) {
            m_bLater = true;  // copied by Finish
        }
    }
    // Waits for the copy to end. Returns 0 or an errno value.
    int Finish() {
        if (m_crew.Size() > 0) {
            m_crew.Join();
        } else if (m_bLater) {
            m_bLater = false;
            m_nError = Copy();
        }
        return m_nError;
    }
    // Stops the copy and empties the file again. Returns 0 or an errno value.
    int Discard() {
        m_bStop.store(true, std::memory_order_relaxed);
        m_bLater = false;
        Finish();
        return ::ftruncate(m_fd, 0) == 0 ? 0 : errno;
    }

private:
    int Copy() {
        const int in = ::open(m_base.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (in < 0) {
            return errno;
        }
        const int error = CopyFile(in, m_fd, m_bStop);
        ::close(in);
#ifdef __linux__
        // The flush at the end then finds most of it written.
        if (error == 0) {
            ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
#endif
        return error;
    }

    std::string m_base;
    int m_fd = -1;
    int m_nError = 0;
    bool m_bLater = false;
    std::atomic<bool> m_bStop{false};
    CWorkerPool m_pool{m_bStop};
    CWorkerPool::CCrew m_crew{m_pool, CWorkerPool::Setup::Shared};  // the copy, a thread of its own
};

// Brings the facts of the database `path`, a copy of a snapshot of a tree the same as the one
// recorded, up to date: it then holds what WriteDatabase would write. Throws CSqliteError.
void UpdateFacts(const std::string& path, const SnapshotSettings& settings,
                 const std::string& created, std::chrono::steady_clock::time_point start,
                 SnapshotResult& result) {
    CSqliteDb db(path, CSqliteDb::Mode::Write);
    db.Exec(
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;");
    db.Exec("BEGIN");
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.3f", result.seconds);
    const std::pair<const char*, std::string> facts[] = {
        {meta::kRoot, settings.recordedRoot},
        {meta::kHost, settings.host},
        {meta::kCreated, created},
        {meta::kSeconds, seconds},
        {meta::kTool, settings.tool},
        {meta::kExclude, settings.exclude},
    };
    {
        CSqliteStatement update(db, "INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)");
        for (const auto& [key, value] : facts) {
            update.BindText(1, key);
            update.BindText(2, value);
            update.Step();
            update.Reset();
        }
    }
    db.Exec("COMMIT");
    db.Close();
}

// Writes the recorded tree into the empty database file `path`. Throws CSqliteError,
// CRecordingEnded, or CWriteCancelled once `cancel` is set.
void WriteDatabase(const std::string& path, const DirectoryAt& dirAt, bool release,
                   const SnapshotSettings& settings, const std::string& created,
                   std::chrono::steady_clock::time_point start, const std::atomic<bool>& cancel,
                   SnapshotResult& result) {
    CSqliteDb db(path, CSqliteDb::Mode::Write);
    // One transaction into a new file that is thrown away on any failure: no journal, and the
    // one flush to disk comes after the database is closed.
    // The journal is off before the first write, so that no journal file is ever made beside
    // it (the rows are written while the tree is recorded). Pages of 16 KiB take a quarter of
    // the splits and writes of the default's while the tree's rows are inserted, and cost a
    // compare that reads the file back nothing it can measure.
    db.Exec(("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
             " PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -65536;"
             " PRAGMA page_size = 16384;"
             " PRAGMA application_id = " +
             std::to_string(kSnapshotApplicationId) +
             "; PRAGMA user_version = " + std::to_string(kSnapshotSchema) + ";")
                .c_str());
    db.Exec("BEGIN");
    db.Exec(kSnapshotSchemaSql);
    WriteRows(db, dirAt, release, settings, created, start, cancel, result);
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

    // The lines as git reads them, as the command read its pattern files: one that is
    // malformed matches nothing.
    CPathFilter filter;
    filter.AddGitLines(settings.exclude);
    // Only a regular file is replaced: a device, a FIFO, a socket or a symbolic link at the
    // name (as /dev/null) stays as it is, and nothing is recorded.
    struct stat target {};
    bool replaces = false;
    if (const std::string problem = TargetProblem(file, target, replaces); !problem.empty()) {
        return cannotWrite(problem);
    }
    CTemporaryFile::RemoveLeftFiles(file);
    CTemporaryFile temporary(file);
    if (temporary.Fd() < 0) {
        return cannotWrite(std::strerror(temporary.Error()));
    }
    // Before anything is written: a private snapshot stays private while it is made.
    if (replaces) {
        if (const int permissionError = temporary.TakePermissions(target); permissionError != 0) {
            return cannotWrite(std::strerror(permissionError));
        }
    }
    // Where the snapshot may be a copy of a base, the copy is made while the tree is recorded.
    CBaseCopy copy;
    if (settings.base) {
        copy.Start(settings.base->file, temporary.Fd());
    }

    CTreeRecorder::Settings recording;
    recording.hash = settings.hash;
    recording.filter = filter.Empty() ? nullptr : &filter;
    recording.skipName = temporary.Name();
    recording.threads = settings.threads;
    recording.reuse = settings.reuse;
    RecordedTree tree;
    RecordFailure failure;
    bool recorded = false;
    // The rows are written while the tree is recorded, on a thread of their own: each
    // directory as soon as it is recorded whole, in the order of the file. Where no thread can
    // be had, or the snapshot may be a copy of a base, they are written once it is recorded.
    CRecordedFeed feed;
    std::exception_ptr writeError;
    SnapshotResult written;  // the writing's counts, taken into `result` once it has ended
    const auto write = [&](const DirectoryAt& dirAt, bool release) {
        try {
            WriteDatabase(temporary.Path(), dirAt, release, settings, created, start, m_bCancel,
                          written);
        } catch (...) {
            writeError = std::current_exception();
        }
    };
    // With a base, whether the file is a copy of it is known only once the tree is recorded.
    std::thread writer;
    if (!settings.base) {
        try {
            writer = std::thread([&] {
                // Nothing reads a directory's entries once they are written.
                write([&](std::size_t d) { return feed.At(d); }, true);
                if (writeError) {
                    m_bStop.store(true, std::memory_order_relaxed);  // the recording is for nothing
                }
            });
            // Under the recorder's lock: the tree may be looked into.
            recording.recorded = [&feed, &tree](std::size_t d, const RecordedDir&) {
                feed.Recorded(d, tree[d]);
            };
            // The writing thread has a processor of its own where the machine picks the count.
            if (recording.threads == 0) {
                recording.threads = std::max(std::clamp(UsableProcessorCount(), 1u, 16u), 2u) - 1;
            }
        } catch (const std::system_error&) {
        }
    }
    // Ends the writing thread, however the recording ends.
    struct JoinWriter {
        CRecordedFeed& feed;
        std::thread& writer;
        ~JoinWriter() {
            if (writer.joinable()) {
                feed.End();
                writer.join();
            }
        }
    } join{feed, writer};
    try {
        recorded = m_recorder.Run(settings.root, recording, tree, failure);
    } catch (const CSystemFailure& e) {
        return failed(e.what());
    } catch (const std::bad_alloc&) {
        return failed("Cannot go on: out of memory");
    } catch (const std::system_error& e) {
        return failed("Cannot go on: " + e.code().message());
    }
    const bool pipelined = writer.joinable();
    const auto takeCounts = [&] {
        result.directories = written.directories;
        result.entries = written.entries;
        result.seconds = written.seconds;
    };
    if (pipelined) {
        feed.End();
        writer.join();
        takeCounts();
    }
    if (!recorded) {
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
    CTreeRelease release;
    try {
        if (writeError) {
            std::rethrow_exception(writeError);
        }
        if (!pipelined) {
            if (settings.base && settings.base->same && settings.base->same(tree, result)) {
                // Done with: freed while the file is flushed.
                release.Start(tree);
                if (const int copyError = copy.Finish(); copyError != 0) {
                    return cannotWrite(std::strerror(copyError));
                }
                UpdateFacts(temporary.Path(), settings, created, start, result);
            } else {
                if (settings.base) {
                    if (const int discardError = copy.Discard(); discardError != 0) {
                        return cannotWrite(std::strerror(discardError));
                    }
                }
                write([&tree](std::size_t d) { return &tree[d]; }, false);
                if (writeError) {
                    std::rethrow_exception(writeError);
                }
                takeCounts();
            }
        }
    } catch (const CWriteCancelled&) {
        result.status = SnapshotResult::Status::Cancelled;
        return result;
    } catch (const CSqliteError& e) {
        return cannotWrite(e.what());
    } catch (const CRecordingEnded&) {
        return failed("Cannot go on: the recording ended early");
    } catch (const std::bad_alloc&) {
        return failed("Cannot go on: out of memory");
    }
    if (const int flushError = temporary.Flush(); flushError != 0) {
        return cannotWrite(std::strerror(flushError));
    }
    // The last moment a cancel keeps the old file: once renamed, the new one is written.
    RunCommitHook(SnapshotCommitPoint::BeforeRename);
    if (m_bCancel.load(std::memory_order_relaxed)) {
        result.status = SnapshotResult::Status::Cancelled;
        return result;
    }
    // What stands at the name may have changed while the tree was recorded.
    if (const std::string problem = TargetProblem(file, target, replaces); !problem.empty()) {
        return cannotWrite(problem);
    }
    if (const int renameError = temporary.Rename(file); renameError != 0) {
        return cannotWrite(std::strerror(renameError));
    }
    result.status = SnapshotResult::Status::Written;
    RunCommitHook(SnapshotCommitPoint::AfterRename);
    return result;
}

void SetSnapshotCommitHook(std::function<void(SnapshotCommitPoint)> hook) {
    CommitHook() = std::move(hook);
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
