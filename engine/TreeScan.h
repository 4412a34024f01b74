#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CDirNode.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

class CPathFilter;

// Lists directory trees into the directory index on a pool of threads. Each directory is listed
// once and the index is a sorted set, so neither the order of listing nor the number of threads
// changes what the index holds.
class CTreeScan {
public:
    // A root to list: its path (ending with '/'), the file system it is on and which root of the
    // compare it is (1 or 2: whose spelling of a name the index keeps where it ignores case).
    struct Root {
        IFileSystem* fs;
        const std::string* path;
        int nRoot = 1;
    };

    // A scan on `nThreads` threads (the calling one included; at least one). It stops early once
    // `cancel` is set, and adds every entry it meets to `entriesScanned`.
    CTreeScan(unsigned nThreads, const std::atomic<bool>& cancel,
              std::atomic<std::uint64_t>& entriesScanned);

    // Lists each root of `roots` into `index` as its root node, and when `traverse` is set every
    // directory below, as the node of its name under its parent's. A directory
    // records "." for itself and the name of every entry that is not a directory; a directory that
    // cannot be listed records nothing. Returns early, with the index part-filled, when cancelled;
    // an exception thrown by the file system ends the scan and is thrown on.
    void Run(const std::vector<Root>& roots, bool traverse, CDirIndex& index);

    // Leaves out every entry that `filter` excludes (null: none): an excluded file is not
    // recorded and an excluded directory is neither recorded nor listed, nor anything below it.
    // The filter must outlive the runs.
    void SetFilter(const CPathFilter* filter) { m_pFilter = filter; }

private:
    const CPathFilter* m_pFilter = nullptr;
    unsigned m_nThreads;
    const std::atomic<bool>& m_bCancel;
    std::atomic<std::uint64_t>& m_nEntriesScanned;
};

}  // namespace brindlemark
