#include "CSnapshotRoots.h"
#include "ResultLine.h"
#include "RootFiles.h"

namespace brindlemark {

// The snapshot files among the roots.
struct CRootFiles::CState {
    CSnapshotRoots snapshots;
};

CRootFiles::CRootFiles() : m_pState(std::make_unique<CState>()) {}

CRootFiles::~CRootFiles() = default;

bool CRootFiles::Open(IFileSystem&, int nRoot, const std::string& path, std::string& reason) {
    std::string message;
    if (m_pState->snapshots.Open(nRoot, path, message)) {
        return true;
    }
    // Open's message begins with the quoted path, which the problem carries apart.
    const std::string quoted = QuotedPath(path) + ": ";
    reason = message.starts_with(quoted) ? message.substr(quoted.size()) : message;
    return false;
}

IFileSystem* CRootFiles::FileSystem(int nRoot) const {
    return m_pState->snapshots.Snapshot(nRoot);
}

std::string CRootFiles::RootText(int nRoot) const {
    const CSnapshotFileSystem* snapshot = m_pState->snapshots.Snapshot(nRoot);
    return snapshot ? snapshot->RecordedRoot() : std::string();
}

std::string CRootFiles::NotARoot(IFileSystem& fs, const std::string&, int error) const {
    return fs.ErrorText(error);
}

std::string CRootFiles::Conflict(CompareOptions options) const {
    return m_pState->snapshots.DigestConflict(options);
}

}  // namespace brindlemark
