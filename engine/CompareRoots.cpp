/*
 * Checks the two roots of a compare and hands them to a request or an engine. Open must come
 * first: it stores the paths and opens the roots in m_pFiles, from which both Apply methods then
 * read. A null file system for a root marks a plain directory throughout, which keeps the path as
 * given.
 */
#include "CompareRoots.h"

#include "CCompareEngine.h"
#include "CompareRequest.h"
#include "ResultLine.h"
#include "RootCheck.h"
#include "RootFiles.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

std::string CRootProblem::Text() const {
    return path.empty() ? reason : QuotedPath(path) + ": " + reason;
}

CCompareRoots::CCompareRoots() : m_pFiles(std::make_unique<CRootFiles>()) {}

// Defined here, where CRootFiles is complete: the unique_ptr cannot delete it from the header's
// forward declaration.
CCompareRoots::~CCompareRoots() = default;

std::vector<CRootProblem> CCompareRoots::Open(IFileSystem& fs, const std::string& pathOne,
                                              const std::string& pathTwo, CompareOptions options,
                                              ExtraTests extraTests) {
    std::vector<CRootProblem> problems;
    m_strPath[0] = pathOne;
    m_strPath[1] = pathTwo;
    for (int nRoot = 1; nRoot <= 2; ++nRoot) {
        const std::string& path = m_strPath[nRoot - 1];
        std::string reason;
        // A failure does not end the loop, so one call reports the problems of both roots.
        if (!m_pFiles->Open(fs, nRoot, path, reason)) {
            problems.push_back(CRootProblem{path, std::move(reason)});
        } else if (!m_pFiles->FileSystem(nRoot)) {
            if (const int error = CheckRoot(fs, path); error != 0) {
                problems.push_back(CRootProblem{path, m_pFiles->NotARoot(fs, path, error), true});
            }
        }
    }
    // The checks below ask about roots that are open, so they run only when both passed.
    if (!problems.empty()) {
        return problems;
    }
    if (std::string conflict = m_pFiles->Conflict(options); !conflict.empty()) {
        problems.push_back(CRootProblem{{}, std::move(conflict)});
        return problems;
    }
    // A test that a root's file system cannot answer is refused before anything is compared.
    for (int nRoot = 1; nRoot <= 2; ++nRoot) {
        const IFileSystem* file = m_pFiles->FileSystem(nRoot);
        const std::string_view test = UnknownExtraTest(file ? *file : fs, extraTests);
        if (test.empty()) {
            continue;
        }
        if (file) {
            problems.push_back(
                CRootProblem{m_strPath[nRoot - 1], m_pFiles->Unrecorded(nRoot, std::string(test))});
        } else {
            problems.push_back(CRootProblem{
                {}, "the test " + std::string(test) + " is not available on this system"});
        }
        // One report is enough: two plain directories would both be asked through `fs` and give
        // the same message twice.
        break;
    }
    return problems;
}

IFileSystem* CCompareRoots::FileSystem(int nRoot) const {
    return m_pFiles->FileSystem(nRoot);
}

void CCompareRoots::Apply(CompareRequest& request) const {
    for (int nRoot = 1; nRoot <= 2; ++nRoot) {
        CompareRoot& root = nRoot == 1 ? request.one : request.two;
        root.fs = m_pFiles->FileSystem(nRoot);
        // A null `fs` makes the comparer read through its own file system, so Open should have
        // been given that same one for its checks to hold.
        root.path = root.fs ? m_pFiles->RootText(nRoot) : m_strPath[nRoot - 1];
    }
}

void CCompareRoots::Apply(CCompareEngine& engine) const {
    engine.SetFileSystems(m_pFiles->FileSystem(1), m_pFiles->FileSystem(2));
    engine.SetPathOne(m_pFiles->FileSystem(1) ? m_pFiles->RootText(1) : m_strPath[0]);
    engine.SetPathTwo(m_pFiles->FileSystem(2) ? m_pFiles->RootText(2) : m_strPath[1]);
}

}  // namespace brindlemark
