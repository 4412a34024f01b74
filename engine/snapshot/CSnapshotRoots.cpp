/*
 * Lets either side of a compare be a snapshot file in place of a directory. Open probes a path and
 * keeps the snapshot for its side, DigestConflict checks the two kept snapshots against each
 * other, and Apply hands them to the engine, so both sides are opened before the other two are
 * called.
 */
#include "CSnapshotRoots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CCompareEngine.h"
#include "ContentHash.h"
#include "ResultLine.h"
#include "SnapshotFormat.h"

namespace brindlemark {

bool CSnapshotRoots::NamesSnapshot(const std::string& path) {
    // Never blocks on a FIFO: only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // A regular file that cannot be read is no directory either: opening it as a snapshot
        // tells why it cannot be read.
        struct stat st {};
        // stat needs no read permission on the file itself, so it can still tell a regular file
        // here.
        return errno == EACCES && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    struct stat st {};
    char header[16];
    // A file under 16 bytes fails the size test, as does a read error: -1 converts to the largest
    // size_t.
    const bool named = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::read(fd, header, sizeof(header)) == sizeof(header) &&
                       HasSqliteMagic(std::string_view(header, sizeof(header)));
    ::close(fd);
    return named;
}

bool CSnapshotRoots::Open(int nRoot, const std::string& path, std::string& error) {
    if (nRoot != 1 && nRoot != 2) {
        return true;
    }
    std::unique_ptr<CSnapshotFileSystem>& side = nRoot == 1 ? m_pOne : m_pTwo;
    // Dropped first, so that a directory or a failed open leaves the side null.
    side.reset();
    if (!NamesSnapshot(path)) {
        return true;
    }
    std::string reason;
    side = CSnapshotFileSystem::Open(path, reason);
    if (!side) {
        error = QuotedPath(path) + ": " + reason;
        return false;
    }
    (nRoot == 1 ? m_strPathOne : m_strPathTwo) = path;
    return true;
}

std::string CSnapshotRoots::DigestConflict(CompareOptions options) const {
    if (!m_pOne || !m_pTwo || !IsSet(options, OPT_FILE_SIZE) || !IsSet(options, OPT_FILE_BINARY) ||
        m_pOne->Hash() == m_pTwo->Hash()) {
        return {};
    }
    return "Cannot compare contents: " + QuotedPath(m_strPathOne) + " holds " +
           std::string(HashName(m_pOne->Hash())) + " digests and " + QuotedPath(m_strPathTwo) +
           " holds " + std::string(HashName(m_pTwo->Hash())) + " digests";
}

void CSnapshotRoots::Apply(CCompareEngine& engine, const std::string& pathOne,
                           const std::string& pathTwo) const {
    // The engine gets raw pointers, null for a side without a snapshot; ownership stays here, and
    // another Open of that side destroys its file system.
    engine.SetFileSystems(m_pOne.get(), m_pTwo.get());
    engine.SetPathOne(m_pOne ? m_pOne->RecordedRoot() : pathOne);
    engine.SetPathTwo(m_pTwo ? m_pTwo->RecordedRoot() : pathTwo);
}

}  // namespace brindlemark
