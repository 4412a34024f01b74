#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CTreeRecorder.h"
#include "CWorkerPool.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

class CSnapshotFileSystem;
class CSqliteDb;

// The digests of an older snapshot of a tree, for a new snapshot of it that reads only what may
// have changed: a regular file whose size, modification time, inode change time and inode number
// are all as the old snapshot recorded them takes its recorded digest unread. A share of those
// files (the sample) is read all the same, and one whose content no longer gives the recorded
// digest, while nothing of the four changed before or during the read, is possible corruption.
//
// Files are matched by their path below the root, whatever root either snapshot names. Only a
// snapshot of schema 3 or newer records change times and inode numbers, and only one of the same
// digest algorithm can give digests; any other gives none (Unusable says why).
//
// The rows of the old snapshot are read whole, on a few threads of its own, while the snapshot
// reader opens the file (which says what is wrong with a file that is no snapshot); each value is
// checked as the reader checks it: a directory with a row that is not as a snapshot writes it
// gives nothing, and a file that does not hold the tables of this program's schema gives
// nothing at all. The recording then finds each file's digest in memory, on any thread, without
// a lock.
class CDigestReuse : public IDigestSource {
public:
    struct Settings {
        // The share of the files that could be reused to read all the same, 0 to 100.
        double samplePercent = 0;
        // Picks the sample: the same seed picks the same files of the same tree.
        std::uint64_t seed = 0;
    };

    // Starts reading the rows of the snapshot file `file` on `threads` threads (0 picks from
    // the machine, at most 8); nothing is reused until Use.
    CDigestReuse(const std::string& file, const Settings& settings, unsigned threads = 0);
    // Reads the snapshot file `file`, opened as `old`, and uses it for a snapshot of digests
    // `hash` (Use).
    CDigestReuse(const CSnapshotFileSystem& old, const std::string& file, HashAlgorithm hash,
                 const Settings& settings, unsigned threads = 0);
    // Stops the reading where it goes on, and waits for it.
    ~CDigestReuse() override;
    CDigestReuse(const CDigestReuse&) = delete;
    CDigestReuse& operator=(const CDigestReuse&) = delete;

    // Waits for the reading to end and takes the digests of the file, as opened by the snapshot
    // reader as `old`, for a snapshot of digests `hash`: none where Unusable says why, or where
    // the file read was not the one `old` read (replaced meanwhile). Throws std::bad_alloc when
    // memory ran out while it was read. Called once, before the recording.
    void Use(const CSnapshotFileSystem& old, HashAlgorithm hash);

    // Why `old` gives no digests (its schema, its algorithm), or empty when it gives them.
    const std::string& Unusable() const { return m_strUnusable; }
    // The files whose digests were taken unread, and those of the sample that were read.
    std::uint64_t Reused() const { return m_nReused.load(std::memory_order_relaxed); }
    std::uint64_t Checked() const { return m_nChecked.load(std::memory_order_relaxed); }
    // The paths below the root of the files of the sample whose content did not give the
    // recorded digest, in byte order.
    std::vector<std::string> Mismatches() const;

    // True when the old snapshot, of the schema this program writes and usable, holds row for
    // row what a snapshot of `tree` would: the same directories and entries with the same
    // recorded properties, digests, link targets and errors. Then the new snapshot may be a
    // copy of it (SnapshotBase), of Directories() and Entries() rows. Checks on `threads`
    // threads (0 picks from the machine, at most 8).
    bool RecordsTree(const RecordedTree& tree, unsigned threads = 0) const;
    // The rows of the old snapshot: its directories (the root included) and other entries.
    std::uint64_t Directories() const;
    std::uint64_t Entries() const { return m_nRows; }

    bool Reuse(std::string_view key, std::string_view name, const EntryInfo& info,
               std::string& digest) override;
    void Read(std::string_view key, std::string_view name, const EntryInfo& before,
              const EntryInfo* after, const std::string& digest) override;

private:
    struct Row;
    struct Dir;
    struct Part;
    struct Loading;
    class CRows;
    class CValues;

    // Reads the rows of the old snapshot on `threads` threads: nothing where it is not a
    // snapshot of this program's schema, or cannot be read (and notes memory that ran out, for
    // Use to throw).
    void Load(unsigned threads);
    // Reads the facts and directories, then the entries on `threads` threads. Throws
    // CSqliteError, or a mark of its own where the file is not as a snapshot writes it.
    void ReadAll(unsigned threads);
    // Checks that the tables are those this program makes, and reads the facts the reading
    // needs.
    void ReadFacts(CSqliteDb& db);
    // Reads the directories: their rows, their subdirectories and their keys.
    void ReadDirectories(CSqliteDb& db, Loading& loading);
    // Reads the entries and extra rows of the directories of range `r` into m_parts[r].
    void ReadRange(Loading& loading, CRows& entries, CRows& extra, std::size_t r);
    std::string_view NameOf(const Dir& dir) const;

    // The recorded file `name` of the directory `key` when `info` still matches it on all four,
    // with `in` set to the part that holds it; else null.
    const Row* Match(std::string_view key, std::string_view name, const EntryInfo& info,
                     const Part*& in) const;
    // True when the sample takes the file at `path`.
    bool Sampled(std::string_view path) const;

    std::string m_strUnusable;
    int m_nSchema = 0;
    std::unique_ptr<Loading> m_loading;  // until Use
    // Reads the rows, on a thread of the pool's where one could be had (never cancelled: Load
    // ends early once `failed` is set).
    std::atomic<bool> m_bNoCancel{false};
    CWorkerPool m_pool{m_bNoCancel};
    CWorkerPool::CCrew m_reading{m_pool, CWorkerPool::Setup::Shared};
    std::uint64_t m_nSampleBelow = 0;  // a path is sampled when its hash % 1,000,000 is below
    std::uint64_t m_nSeed = 0;

    // The old snapshot's rows; empty when it gives nothing.
    std::vector<Dir> m_dirs;               // the root first
    std::vector<std::uint32_t> m_subdirs;  // each directory's, in one run, by name
    std::string m_names;                   // the directories' names
    std::vector<Part> m_parts;             // the entries, as the threads read them
    std::unordered_map<std::string_view, std::uint32_t> m_byKey;  // "Sub/Deep/" to the directory
    std::string m_keys;                                           // the bytes of those keys
    std::uint64_t m_nRows = 0;                                    // the entries read
    bool m_bWhole = false;  // every row was read and is as a snapshot writes it

    std::atomic<std::uint64_t> m_nReused{0};
    std::atomic<std::uint64_t> m_nChecked{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_mismatches;
};

}  // namespace brindlemark
