#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/IFileSystem.h"

namespace brindlemark {

class CSqliteDb;

// A snapshot file read back as a file system, so that a compare reads one side from it. The
// file is read whole and checked when it is opened; afterwards nothing touches the disk, and
// every operation may be called from several threads at once.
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

    // Reads the snapshot `file`. Returns null when it cannot, with `error` set to the reason
    // (not naming the file): "not a snapshot: ..." for a file of another kind or no regular
    // file, "snapshot schema N is newer than this program reads (M)", "damaged snapshot: ..."
    // for a database that cannot be read or does not hold a consistent tree, or the system's
    // reason the file cannot be opened at all. The file may come from anywhere: it is read
    // without writing anything (no lock, journal, -wal or -shm file), only with the tables,
    // index and view of a snapshot and no other, each value checked as it is read, and never
    // more rows than its counts record.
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
    std::size_t Entries() const { return m_entries.size(); }
    // The schema the snapshot was written in (SnapshotFormat.h).
    int Schema() const { return m_nSchema; }
    // Schema 2 records the permission bits, owner, group, extended attributes and ACLs;
    // schema 1 none of them.
    unsigned KnownLookupFields() const override;
    // Its directories and readers hold no handle of the system.
    bool HoldsSystemHandles() const override { return false; }

private:
    class CDirectory;

    // A recorded entry that is no directory. Its name and its target or digest are bytes of
    // m_bytes.
    struct Entry {
        std::uint64_t name;
        std::uint64_t data;
        std::uint32_t nameLength;
        std::uint32_t dataLength;
        EntryInfo info;
        int error;
    };
    // A recorded directory: its entries are m_entries[firstEntry, firstEntry + entryCount),
    // sorted by name, and its subdirectories m_dirs[subdirs[i]], sorted by name.
    struct Dir {
        std::uint64_t name;
        std::uint32_t nameLength;
        bool listed;
        EntryInfo info;
        std::uint32_t firstEntry = 0;
        std::uint32_t entryCount = 0;
        std::vector<std::uint32_t> subdirs;
    };

    CSnapshotFileSystem() = default;
    // Reads the open database into the members; returns false with `error` set.
    bool Load(const std::string& file, std::string& error);
    // Reads the extra table of schema 2 into the entries' and directories' infos, `index` giving
    // the directory of each recorded id; throws CDamaged.
    void LoadExtra(CSqliteDb& db, const std::unordered_map<std::int64_t, std::uint32_t>& index);

    std::string_view Bytes(std::uint64_t offset, std::uint32_t length) const {
        return std::string_view(m_bytes).substr(offset, length);
    }
    std::string_view NameOf(const Dir& dir) const { return Bytes(dir.name, dir.nameLength); }
    std::string_view NameOf(const Entry& entry) const {
        return Bytes(entry.name, entry.nameLength);
    }
    // The entry `name` of directory `dir`, or null.
    const Entry* FindEntry(const Dir& dir, std::string_view name) const;
    // The index of the subdirectory `name` of `dir`, or -1.
    long FindDir(const Dir& dir, std::string_view name) const;

    std::string m_strRoot;
    int m_nSchema = 0;
    HashAlgorithm m_hash = HashAlgorithm::Xxh3_128;
    std::map<std::string, std::string> m_meta;
    std::vector<Dir> m_dirs;  // the root first
    std::vector<Entry> m_entries;
    std::string m_bytes;
};

}  // namespace brindlemark
