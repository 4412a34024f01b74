#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "CTreeRecorder.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

struct SnapshotResult;

// An older snapshot file that a new one may be a copy of: where `same` finds the recorded tree
// to hold, row for row, what that file holds, the new snapshot is the file copied with its facts
// (the meta table) brought up to date, instead of every row written again. The file must be of
// the schema this program writes.
struct SnapshotBase {
    std::string file;
    // True when the recorded tree holds what `file` holds, with `rows` given the directories
    // and entries of the file.
    std::function<bool(const RecordedTree&, SnapshotResult& rows)> same;
};

// What a snapshot records besides the tree.
struct SnapshotSettings {
    std::string root;          // the root as the user named it, opened on the writer's file system
    std::string recordedRoot;  // the root the snapshot names (RecordedRootFor)
    HashAlgorithm hash = HashAlgorithm::Xxh3_128;
    std::string
        exclude;       // exclude patterns: the lines of an ignore file (CPathFilter::AddGitLines)
    std::string host;  // the machine's host name
    std::string tool;  // the program and its version
    unsigned threads = 0;                // threads to record on; 0 picks from the machine
    IDigestSource* reuse = nullptr;      // digests taken before (CDigestReuse); null: none
    const SnapshotBase* base = nullptr;  // a file the snapshot may be a copy of; null: none
};

// How a Write ended.
struct SnapshotResult {
    enum class Status : std::uint8_t { Written, Cancelled, Failed };
    Status status = Status::Failed;
    // For Failed: the message, naming the path concerned as a result line does, such as
    // `Cannot read "/data/a": Input/output error` or `Cannot write "/x/s.db": Permission denied`.
    std::string error;
    std::uint64_t directories = 0;  // the rows written, for Written
    std::uint64_t entries = 0;
    double seconds = 0;  // the time taken
};

// Records a tree into a snapshot file (SnapshotFormat.h). The file is written under a temporary
// name beside it (FILE.tmp-XXXXXX, made first, so that a target that cannot be written fails at
// once) and renamed to its name only when complete and flushed to disk: a run that fails or is
// cancelled leaves no file behind, and an older file of that name stays until it is replaced.
// Only a regular file is replaced, and the new one gets its permission bits (and its owner and
// group where the process may give them); a directory, a symbolic link, a device, a FIFO or a
// socket at the name is an error before anything is recorded. A temporary file of the name that
// no run holds (a run that was killed left it) is removed when the next Write to the name
// starts. A cancel that comes before the rename keeps the old file; once the rename is done, the
// Write is Written whatever comes after.
class CSnapshotWriter {
public:
    // A writer that records trees from `fs`, which must outlive it.
    explicit CSnapshotWriter(IFileSystem& fs);

    // Records the tree `settings.root` into `file`. The exclude patterns apply as in a scan: an
    // excluded directory is left out with all it holds.
    SnapshotResult Write(const SnapshotSettings& settings, const std::string& file);

    // Asks the Write under way to stop; the end of the Write clears the request. May be called
    // from any thread, and from a signal handler (one relaxed store of lock-free atomics).
    void RequestCancel() {
        m_bCancel.store(true, std::memory_order_relaxed);
        m_bStop.store(true, std::memory_order_relaxed);
    }
    // Entries recorded so far by the Write under way.
    std::uint64_t EntriesRecorded() const { return m_recorder.Entries(); }
    // Bytes of file content hashed so far by the Write under way.
    std::uint64_t BytesHashed() const { return m_recorder.BytesHashed(); }

private:
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bStop{false};
    CTreeRecorder m_recorder;
};

// Where a Write stands when the commit hook is called: the file complete and flushed, about to
// be renamed to its name; or renamed, the Write written.
enum class SnapshotCommitPoint : std::uint8_t { BeforeRename, AfterRename };

// A test seam: `hook` is called at both points of every Write's commit, on the thread of the
// Write. An empty hook ({}) removes it.
void SetSnapshotCommitHook(std::function<void(SnapshotCommitPoint)> hook);

// The root a snapshot records for the root `path` named in the directory `cwd`: absolute, with
// empty and "." components and trailing '/' dropped ("/" for the file-system root). ".." stays,
// since a link before it may lead elsewhere.
std::string RecordedRootFor(std::string_view path, std::string_view cwd);

}  // namespace brindlemark
