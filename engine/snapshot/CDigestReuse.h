#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CTreeRecorder.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

class CSnapshotFileSystem;

// The digests of an older snapshot of a tree, for a new snapshot of it that reads only what may
// have changed: a regular file whose size, modification time, inode change time and inode number
// are all as the old snapshot recorded them takes its recorded digest unread. A share of those
// files (the sample) is read all the same, and one whose content no longer gives the recorded
// digest, while nothing of the four changed before or during the read, is possible corruption.
//
// Files are matched by their path below the root, whatever root either snapshot names. Only a
// snapshot of schema 3 or newer records change times and inode numbers, and only one of the same
// digest algorithm can give digests; any other gives none (Unusable says why).
class CDigestReuse : public IDigestSource {
public:
    struct Settings {
        // The share of the files that could be reused to read all the same, 0 to 100.
        double samplePercent = 0;
        // Picks the sample: the same seed picks the same files of the same tree.
        std::uint64_t seed = 0;
    };

    // Takes the digests of `old`, which must outlive it, for a snapshot of digests `hash`. Each
    // directory of `old` is read when the recording first asks for one of its files, on the
    // recording's thread, so that reading the old snapshot is shared out as the walk is.
    CDigestReuse(CSnapshotFileSystem& old, HashAlgorithm hash, const Settings& settings);

    // Why `old` gives no digests (its schema, its algorithm), or empty when it gives them.
    const std::string& Unusable() const { return m_strUnusable; }
    // The files whose digests were taken unread, and those of the sample that were read.
    std::uint64_t Reused() const { return m_nReused.load(std::memory_order_relaxed); }
    std::uint64_t Checked() const { return m_nChecked.load(std::memory_order_relaxed); }
    // The paths below the root of the files of the sample whose content did not give the
    // recorded digest, in byte order.
    std::vector<std::string> Mismatches() const;

    bool Reuse(std::string_view key, std::string_view name, const EntryInfo& info,
               std::string& digest) override;
    void Read(std::string_view key, std::string_view name, const EntryInfo& before,
              const EntryInfo* after, const std::string& digest) override;

private:
    struct Recorded {
        std::uint64_t size;
        std::uint64_t modificationTime;
        std::uint64_t changeTime;
        std::uint64_t inode;
        std::string digest;
    };

    // The files of one directory of the old snapshot that may give their digests, by name.
    struct DirFiles {
        std::once_flag read;
        std::map<std::string, Recorded, std::less<>> files;
    };

    // The files of the directory `key` of the old snapshot, read on first use.
    const DirFiles& Directory(std::string_view key);
    // The recorded file `name` of the directory `key` when `info` still matches it on all four,
    // else null.
    const Recorded* Match(std::string_view key, std::string_view name, const EntryInfo& info);
    // True when the sample takes the file at `path`.
    bool Sampled(std::string_view path) const;

    std::string m_strUnusable;
    std::uint64_t m_nSampleBelow = 0;  // a path is sampled when its hash % 1,000,000 is below
    std::uint64_t m_nSeed = 0;
    CSnapshotFileSystem* m_pOld = nullptr;  // null: nothing to reuse
    std::mutex m_dirsMutex;
    std::unordered_map<std::string, std::unique_ptr<DirFiles>> m_dirs;
    std::atomic<std::uint64_t> m_nReused{0};
    std::atomic<std::uint64_t> m_nChecked{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_mismatches;
};

// True when `snapshot`, of the schema this program writes, holds row for row what a snapshot of
// `tree` would: the same directories and entries with the same recorded properties, digests,
// link targets and errors. Then the new snapshot may be a copy of it (SnapshotBase). Checks on
// `threads` threads (0 picks from the machine, at most 8).
bool RecordsTree(CSnapshotFileSystem& snapshot, const RecordedTree& tree, unsigned threads = 0);

}  // namespace brindlemark
