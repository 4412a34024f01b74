#pragma once

#include <memory>
#include <string>

#include "CompareOptions.h"

namespace brindlemark {

class IFileSystem;

// What a build without snapshots (BRINDLEMARK_SNAPSHOTS off) says of a snapshot file given as a
// root and of the snapshot command.
inline constexpr const char* kNoSnapshots =
    "this build of brindlemark-cli has no snapshots (it was made without SQLite)";

// The roots that are files read in place of a tree, for CCompareRoots: snapshot files where the
// build has snapshots (engine/snapshot), else none, with a message for a file that looks like one.
class CRootFiles {
public:
    CRootFiles();
    ~CRootFiles();

    // Opens root `nRoot` (1, 2) from `path` where it names such a file. Returns false with
    // `reason` where it does but cannot be read; true otherwise, with FileSystem(nRoot) null where
    // `path` names no such file (or this build reads none).
    bool Open(IFileSystem& fs, int nRoot, const std::string& path, std::string& reason);
    // The file system of root `nRoot` where it is such a file, else null.
    IFileSystem* FileSystem(int nRoot) const;
    // The root that the file of root `nRoot` recorded (its root text); FileSystem(nRoot) set.
    std::string RootText(int nRoot) const;
    // Why `path`, which names no such file, cannot be a root: `error` (CheckRoot) in the words of
    // `fs`, or what this build says of a file it cannot read in place of a tree.
    std::string NotARoot(IFileSystem& fs, const std::string& path, int error) const;
    // Why the file of root `nRoot` (FileSystem(nRoot) set) cannot answer the extra test `test`,
    // which it did not record.
    std::string Unrecorded(int nRoot, const std::string& test) const;
    // Where both roots are such files and cannot be compared with `options` (digests of
    // different algorithms): the message; else empty.
    std::string Conflict(CompareOptions options) const;

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

}  // namespace brindlemark
