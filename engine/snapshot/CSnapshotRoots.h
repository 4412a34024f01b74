#pragma once

#include <memory>
#include <string>

#include "CSnapshotFileSystem.h"
#include "CompareOptions.h"

namespace brindlemark {

class CCompareEngine;

// The snapshot files among the two roots of a compare, open for the run: what a front end
// needs to let the user name a snapshot file wherever a root directory goes.
//
//   CSnapshotRoots snapshots;
//   if (!snapshots.Open(1, pathOne, error) || !snapshots.Open(2, pathTwo, error)) -> error
//   if (std::string conflict = snapshots.DigestConflict(options); !conflict.empty()) -> error
//   snapshots.Apply(engine, pathOne, pathTwo);   ... run ...   engine.SetFileSystems({}, {});
class CSnapshotRoots {
public:
    // True when `path` (links followed) names a regular file that starts as an SQLite database
    // does, or one that cannot be read: a snapshot to read in place of a directory. False for
    // anything else, a directory or a missing path included, which is then checked as a
    // directory root.
    static bool NamesSnapshot(const std::string& path);

    // Opens root `nRoot` (1 or 2) from the snapshot `path` when NamesSnapshot(path); does
    // nothing otherwise. Returns false when `path` names a snapshot that cannot be read, with
    // `error` set to the path in double quotes (written as in result lines), ": " and the
    // reason, such as `"/a/s.db": damaged snapshot: database disk image is malformed`.
    bool Open(int nRoot, const std::string& path, std::string& error);

    // The snapshot of root `nRoot`, or null when that root is a directory.
    CSnapshotFileSystem* Snapshot(int nRoot) const { return (nRoot == 1 ? m_pOne : m_pTwo).get(); }

    // When `options` compare contents and both roots are snapshots holding digests of
    // different algorithms, which cannot be compared with each other: the message that says
    // so. Empty otherwise.
    std::string DigestConflict(CompareOptions options) const;

    // Points `engine` at the roots: each side that is a snapshot reads from it, its root text
    // being the recorded root; the others read `pathOne` and `pathTwo` from the engine's own
    // file system. The snapshots must stay open for the runs that use them; afterwards
    // SetFileSystems(nullptr, nullptr) undoes this.
    void Apply(CCompareEngine& engine, const std::string& pathOne,
               const std::string& pathTwo) const;

private:
    std::unique_ptr<CSnapshotFileSystem> m_pOne;
    std::unique_ptr<CSnapshotFileSystem> m_pTwo;
    std::string m_strPathOne;
    std::string m_strPathTwo;
};

}  // namespace brindlemark
