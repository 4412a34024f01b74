#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CompareOptions.h"
#include "ExtraTests.h"

namespace brindlemark {

class CCompareEngine;
class CRootFiles;
class IFileSystem;
struct CompareRequest;

// Why a root given for a compare cannot be compared: about the root `path` (empty where the
// problem is of both), the reason.
struct CRootProblem {
    std::string path;
    std::string reason;
    // The path names no directory that can be compared (CheckRoot): neither a tree nor a file
    // read in place of one.
    bool notARoot = false;

    // The message: the path in double quotes (as result lines write it), ": " and the reason.
    std::string Text() const;
};

// The two roots of a compare as the user gave them, opened the one way both front ends take
// them: each is a directory of the machine's file system or a file read in place of a tree (a
// snapshot, where the build has them). Open checks them all before anything is listed, so that
// a root that cannot be compared is a mistake to report, never a tree whose entries are all
// missing.
//
//   CCompareRoots roots;
//   if (auto problems = roots.Open(fs, one, two, options, extraTests); !problems.empty()) -> report
//   roots.Apply(request);  (or roots.Apply(engine))   ... run ...
class CCompareRoots {
public:
    CCompareRoots();
    ~CCompareRoots();
    CCompareRoots(const CCompareRoots&) = delete;
    CCompareRoots& operator=(const CCompareRoots&) = delete;

    // Opens `pathOne` and `pathTwo` for a compare with `options` and `extraTests`, directories
    // read through `fs`. Returns the problems, in the order of the roots; empty when the compare
    // can run. A test that a root cannot answer (a snapshot that did not record it, a system
    // that has no such thing) is a problem too.
    std::vector<CRootProblem> Open(IFileSystem& fs, const std::string& pathOne,
                                   const std::string& pathTwo, CompareOptions options,
                                   ExtraTests extraTests);

    // The file system root `nRoot` (1, 2) is read from where it is a file read in place of a
    // tree, else null.
    IFileSystem* FileSystem(int nRoot) const;

    // Points the roots of `request` at them: a file read in place of a tree gives its file system
    // and the root it recorded. They must stay open for the run.
    void Apply(CompareRequest& request) const;
    // The same for the comparer's fields (SetFileSystems, SetPathOne, SetPathTwo); afterwards
    // SetFileSystems(nullptr, nullptr) undoes it.
    void Apply(CCompareEngine& engine) const;

private:
    std::unique_ptr<CRootFiles> m_pFiles;
    std::string m_strPath[2];
};

}  // namespace brindlemark
