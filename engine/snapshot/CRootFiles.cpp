/*
 * Lets either of two compare roots be a snapshot file or a checksum list instead of a directory.
 * Open tries the path as a snapshot first and as a list second, and keeps what it finds in the
 * shared state. The other methods read that state, so they answer for a root only after its Open.
 * Conflict needs both roots opened, since it weighs their digests against each other.
 */
#include <optional>

#include "CChecksumList.h"
#include "CSnapshotRoots.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "RootFiles.h"

namespace brindlemark {

// The snapshot files and checksum lists among the roots.
struct CRootFiles::CState {
    CSnapshotRoots snapshots;
    // Slot 0 belongs to root 1 and slot 1 to root 2; a slot stays null unless its root was opened
    // as a checksum list.
    std::unique_ptr<CChecksumListFileSystem> lists[2];
    std::string paths[2];
};

CRootFiles::CRootFiles() : m_pState(std::make_unique<CState>()) {}

CRootFiles::~CRootFiles() = default;

bool CRootFiles::Open(IFileSystem&, int nRoot, const std::string& path, std::string& reason) {
    if (nRoot != 1 && nRoot != 2) {
        return true;
    }
    auto& list = m_pState->lists[nRoot - 1];
    // Drops the list of an earlier Open first, so that a failure or a path of another kind leaves
    // no stale list behind.
    list.reset();
    m_pState->paths[nRoot - 1] = path;
    std::string message;
    if (!m_pState->snapshots.Open(nRoot, path, message)) {
        // Open's message begins with the quoted path, which the problem carries apart.
        const std::string quoted = QuotedPath(path) + ": ";
        reason = message.starts_with(quoted) ? message.substr(quoted.size()) : message;
        return false;
    }
    // Reached without a snapshot when the path is none, which is no error: true with neither kind
    // held leaves FileSystem null for this root.
    if (!m_pState->snapshots.Snapshot(nRoot) && CChecksumListFileSystem::NamesList(path)) {
        list = CChecksumListFileSystem::Open(path, reason);
        return list != nullptr;
    }
    return true;
}

IFileSystem* CRootFiles::FileSystem(int nRoot) const {
    if (IFileSystem* snapshot = m_pState->snapshots.Snapshot(nRoot)) {
        return snapshot;
    }
    return nRoot == 1 || nRoot == 2 ? m_pState->lists[nRoot - 1].get() : nullptr;
}

std::string CRootFiles::RootText(int nRoot) const {
    if (const CSnapshotFileSystem* snapshot = m_pState->snapshots.Snapshot(nRoot)) {
        return snapshot->RecordedRoot();
    }
    // FileSystem is null for a number other than 1 or 2, which keeps the index below within the
    // array.
    const auto* list = FileSystem(nRoot) ? m_pState->lists[nRoot - 1].get() : nullptr;
    return list ? list->Root() : std::string();
}

std::string CRootFiles::NotARoot(IFileSystem& fs, const std::string&, int error) const {
    return fs.ErrorText(error);
}

namespace {

// What a checksum list says of a test it cannot answer: the test's own words, as "the test
// mode", or "the test " before its name.
std::string ListCannotAnswer(const std::string& test) {
    return "a checksum list holds nothing but paths and digests: it cannot answer " +
           (test.starts_with("the ") ? test : "the test " + test) + " (compare the content alone)";
}

}  // namespace

std::string CRootFiles::Unrecorded(int nRoot, const std::string& test) const {
    if ((nRoot == 1 || nRoot == 2) && m_pState->lists[nRoot - 1]) {
        return ListCannotAnswer(test);
    }
    return "the snapshot did not record the test " + test;
}

std::string CRootFiles::Conflict(CompareOptions options) const {
    if (std::string conflict = m_pState->snapshots.DigestConflict(options); !conflict.empty()) {
        return conflict;
    }
    // A list answers the content test alone; its digests compare with those of its own kind.
    std::optional<HashAlgorithm> digests[2];
    // Root 1 is looked at first, so its unanswerable test is the one reported when both roots are
    // lists.
    for (int n = 1; n <= 2; ++n) {
        const auto& list = m_pState->lists[n - 1];
        if (list) {
            if (const std::string test = CChecksumListFileSystem::UnanswerableTest(options);
                !test.empty()) {
                return QuotedPath(m_pState->paths[n - 1]) + ": " + ListCannotAnswer(test);
            }
            digests[n - 1] = list->Hash();
        } else if (const CSnapshotFileSystem* snapshot = m_pState->snapshots.Snapshot(n)) {
            digests[n - 1] = snapshot->Hash();
        }
    }
    // A root that is neither snapshot nor list leaves its digest kind unset, and then there is no
    // mismatch to report.
    if (digests[0] && digests[1] && *digests[0] != *digests[1] &&
        IsSet(options, OPT_FILE_SIZE | OPT_FILE_BINARY)) {
        return "Cannot compare contents: " + QuotedPath(m_pState->paths[0]) + " holds " +
               std::string(HashName(*digests[0])) + " digests and " +
               QuotedPath(m_pState->paths[1]) + " holds " + std::string(HashName(*digests[1])) +
               " digests";
    }
    return {};
}

}  // namespace brindlemark
