#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/IFileSystem.h"

namespace brindlemark {

class CSqliteDb;

// A snapshot file read back as a file system, so that a compare reads one side from it, a
// directory at a time. Every operation may be called from several threads at once.
//
// The tree is rooted at the recorded root: OpenRoot takes that path (or a directory below it)
// and the engine's root text for the side becomes the recorded root, so that the rows show the
// paths the snapshot was taken of. Lookups give what was recorded. A regular file cannot give
// its bytes: its reader gives the recorded digest (IFileReader::RecordedDigest), and the
// content test hashes the other side to match. A link gives its recorded target text, and a
// file or link that could not be opened when it was recorded cannot be opened now, with the
// same error.
class CSnapshotFileSystem : public IFileSystem {
public:
    ~CSnapshotFileSystem() override;

    // Opens the snapshot `file`. Returns null when it cannot, with `error` set to the reason
    // (not naming the file): "not a snapshot: ..." for a file of another kind or no regular
    // file, "snapshot schema N is newer than this program reads (M)", "damaged snapshot: ..."
    // for a database that cannot be read or does not hold a consistent tree, or the system's
    // reason the file cannot be opened at all. The file may come from anywhere: it is read
    // without writing anything (no lock, journal, -wal or -shm file), only with the tables,
    // index and view of a snapshot and no other, each value checked as it is read, and never
    // more rows than its counts record.
    //
    // Open reads the directories and checks that every page of every table can be read and
    // that each directory holds the number of rows its counts give; the entries of a directory
    // are read when it is first listed or looked in, and kept while a handle of it is open, so
    // that a compare holds no more than its open directories. A row that is damaged is found
    // when its directory is read: the operation then answers as for an entry that cannot be
    // read and SystemFailure says so (ErrorText: "damaged snapshot: ..."). The file's
    // connections are opened here, on the calling thread, and used on every thread.
    static std::unique_ptr<CSnapshotFileSystem> Open(const std::string& file, std::string& error);

    // The recorded root, or a directory below it (path text, trailing '/' ignored; a link in it
    // is not followed). ENOENT for any other path, ENOTDIR for an entry that is no directory.
    std::unique_ptr<IDirectory> OpenRoot(const std::string& path, int& error) override;

    // The root the snapshot was taken of.
    const std::string& RecordedRoot() const { return m_strRoot; }
    // The algorithm of its digests.
    HashAlgorithm Hash() const { return m_hash; }
    // The value of the meta key `key` (SnapshotFormat.h), empty when it has none.
    std::string Meta(const std::string& key) const;
    // The directories recorded (the root included) and the other entries.
    std::size_t Directories() const { return m_dirs.size(); }
    std::size_t Entries() const { return m_nEntries; }
    // The schema the snapshot was written in (SnapshotFormat.h).
    int Schema() const { return m_nSchema; }
    // Schema 2 records the permission bits, owner, group, extended attributes and ACLs;
    // schema 1 none of them.
    unsigned KnownLookupFields() const override;
    // Its directories and readers hold no handle of the system but the file's, which Open
    // opened.
    bool HoldsSystemHandles() const override { return false; }

    // A damaged part of the file found while reading it (kDamaged), since ClearSystemFailure.
    int SystemFailure() const override { return m_nFailure.load(std::memory_order_acquire); }
    void ClearSystemFailure() override;
    std::string ErrorText(int error) const override;

    // The error code of a damaged snapshot: above every errno value.
    static constexpr int kDamaged = 0x10000;

private:
    class CDirectory;
    struct Listing;
    struct Reader;

    // A recorded directory, in memory from Open on: its subdirectories are
    // m_dirs[m_subdirs[firstSubdir, firstSubdir + subdirCount)], sorted by name, and its other
    // entries are read from the file (ListingOf).
    struct Dir {
        std::int64_t id = 0;
        std::uint64_t name = 0;  // in m_names
        std::uint64_t accessTime = 0;
        std::uint64_t creationTime = 0;
        std::uint64_t modificationTime = 0;
        std::uint64_t size = 0;
        std::uint32_t nameLength = 0;
        std::uint32_t firstSubdir = 0;
        std::uint32_t subdirCount = 0;
        std::uint32_t attributes = 0;
        std::uint32_t entryCount = 0;  // its rows of entry (no more than the entries recorded)
        bool listed = false;
    };

    CSnapshotFileSystem();
    // Reads and checks the open database's directories and counts; returns false with `error`
    // set.
    bool Load(const std::string& file, std::string& error);

    std::string_view NameOf(const Dir& dir) const {
        return std::string_view(m_names).substr(dir.name, dir.nameLength);
    }
    // The index of the subdirectory `name` of `dir`, or -1.
    long FindDir(const Dir& dir, std::string_view name) const;
    // What a lookup gives of directory `dir`, with its extra row where `fields` ask for one;
    // false when that cannot be read (the failure is recorded).
    bool DirInfo(std::uint32_t dir, unsigned fields, EntryInfo& info) const;
    // The entries of directory `dir`, read from the file unless a handle holds them already;
    // null when they cannot be read (the failure is recorded).
    std::shared_ptr<const Listing> ListingOf(std::uint32_t dir) const;
    std::unique_ptr<Listing> ReadListing(const Dir& dir) const;
    // Records `reason` (after "damaged snapshot: "), unless a failure is recorded already.
    void Damaged(const std::string& reason) const;
    // The connection for the calling thread, locked.
    Reader& LockReader(std::unique_lock<std::mutex>& lock) const;

    std::string m_strRoot;
    int m_nSchema = 0;
    HashAlgorithm m_hash = HashAlgorithm::Xxh3_128;
    std::uint64_t m_nFileSize = 0;
    std::size_t m_nEntries = 0;
    std::map<std::string, std::string> m_meta;
    std::vector<Dir> m_dirs;  // the root first
    std::vector<std::uint32_t> m_subdirs;
    std::string m_names;
    std::vector<std::unique_ptr<Reader>> m_readers;

    // The listings in memory, by directory: those a handle holds, and those read and not asked
    // for again since (m_unclaimed, the oldest first), which are kept for a while.
    using Unclaimed = std::list<std::pair<std::uint32_t, std::shared_ptr<const Listing>>>;
    struct KeptListing {
        std::weak_ptr<const Listing> listing;
        Unclaimed::iterator unclaimed;  // or m_unclaimed.end()
    };
    mutable std::mutex m_listingMutex;
    mutable std::unordered_map<std::uint32_t, KeptListing> m_listings;
    mutable Unclaimed m_unclaimed;  // by directory
    mutable std::size_t m_nUnclaimedBytes = 0;

    mutable std::atomic<int> m_nFailure{0};
    mutable std::mutex m_failureMutex;
    mutable std::string m_strFailure;
};

}  // namespace brindlemark
