#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "CPathFilter.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

// An entry of a recorded directory that is not a directory itself.
struct RecordedEntry {
    std::string name;
    EntryInfo info;
    std::string target;  // a link's target text
    std::string digest;  // the digest of a regular file's content
    int error = 0;       // errno: the file or link could not be opened
    bool gone = false;   // listed, but gone by the time it was looked up: not recorded
};

// A recorded directory: its own properties and what it holds.
struct RecordedDir {
    std::string name;                // empty for the root
    std::size_t parent = kNoParent;  // the index of the parent in the tree
    EntryInfo info;
    bool listed = false;  // false: it could not be opened or listed, and holds nothing
    bool gone = false;    // listed, but gone by the time it was looked up: not recorded
    std::vector<RecordedEntry> entries;  // sorted by name, in byte order
    std::vector<std::size_t> subdirs;    // indices in the tree, sorted by name

    static constexpr std::size_t kNoParent = SIZE_MAX;
};

// A recorded tree: the root first, then every directory below it in no particular order.
using RecordedTree = std::deque<RecordedDir>;

// Why a recording failed: the path (the root as named, followed by the relative path of the
// file that could not be read) and an errno value.
struct RecordFailure {
    std::string path;
    int error = 0;
    bool root = false;  // the root itself could not be opened
};

// Digests that a recording may take without reading the files (from a snapshot taken before),
// and the check of those it reads all the same. Called from any thread.
class IDigestSource {
public:
    virtual ~IDigestSource() = default;
    // For the regular file `name` of the directory `key` ("Sub/Deep/", empty for the root), as
    // just looked up: true with `digest` set when a digest taken before stands for its content,
    // which is then not read.
    virtual bool Reuse(std::string_view key, std::string_view name, const EntryInfo& info,
                       std::string& digest) = 0;
    // Called once the content of such a file was read into `digest`: `before` as it was looked
    // up before the read, `after` as after it (null when it could not be looked up again).
    virtual void Read(std::string_view key, std::string_view name, const EntryInfo& before,
                      const EntryInfo* after, const std::string& digest) = 0;
};

// Walks a tree and records every directory and entry: the properties a compare looks at (every
// attribute and time asked for), a link's target text and a digest of each regular file's
// content. Directories are listed and files hashed on a pool of threads; the entries of one
// directory are shared out in runs, so a flat directory keeps every thread busy too.
//
// Every entry is reached relative to an open handle of its directory and links are never
// followed, as in a compare; excluded entries are left out (an excluded directory with all it
// holds), and so are entries named `skipName`.
class CTreeRecorder {
public:
    struct Settings {
        HashAlgorithm hash = HashAlgorithm::Xxh3_128;
        const CPathFilter* filter = nullptr;  // null: nothing excluded
        std::string skipName;                 // a name never recorded (empty: none)
        unsigned threads = 0;                 // 0 picks from the machine
        IDigestSource* reuse = nullptr;       // digests taken before (null: every file is read)
        // Called once for each directory of the tree (its index and itself) as soon as it is
        // recorded whole: looked up, listed and every entry of it looked up and read, or found
        // gone or unlisted. Its subdirectories are known then (each called for in its turn),
        // and nothing changes it afterwards. On a recording thread, under the recorder's lock.
        // Not called for directories a stopped run leaves unrecorded. Empty: not called.
        std::function<void(std::size_t, const RecordedDir&)> recorded;
    };

    // A recorder over `fs` that gives up once `stop` is set; it sets `stop` itself when it fails,
    // so that every thread gives up.
    CTreeRecorder(IFileSystem& fs, std::atomic<bool>& stop);

    // Records the tree under `root` (a path text, followed through links as a compare root is)
    // into `tree`, as `settings` say. Returns true when done, also when stopped (the tree is
    // then partial). Returns false with `failure` set when the root cannot be opened or a file's
    // content cannot be read, as a compare would fail on them. Throws CSystemFailure when the
    // process or the system failed a listing or lookup (IFileSystem::SystemFailure).
    bool Run(const std::string& root, const Settings& settings, RecordedTree& tree,
             RecordFailure& failure);

    // Entries recorded by the run under way or the last one (directories included).
    std::uint64_t Entries() const { return m_nEntries.load(std::memory_order_relaxed); }
    // Bytes of content hashed so far.
    std::uint64_t BytesHashed() const { return m_nBytes.load(std::memory_order_relaxed); }

private:
    IFileSystem& m_fs;
    std::atomic<bool>& m_bStop;
    std::atomic<std::uint64_t> m_nEntries{0};
    std::atomic<std::uint64_t> m_nBytes{0};
};

}  // namespace brindlemark
