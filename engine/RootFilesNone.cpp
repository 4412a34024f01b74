#include <cstring>

#include "RootFiles.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

namespace {

// True when `path` names a file of `fs` that begins as an SQLite database does, as a snapshot
// file does: a root that is no directory and most likely a snapshot.
bool LooksLikeSnapshotFile(IFileSystem& fs, const std::string& path) {
    // The file's parent and name, as the file system separates them.
    const char separator = fs.Separator();
    std::string text = path;
    if (separator != '/') {
        for (char& c : text) {
            c = c == '/' ? separator : c;
        }
    }
    const std::size_t cut = text.find_last_of(separator);
    const std::string parent = cut == std::string::npos ? "." : text.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    int error = 0;
    const auto dir = fs.OpenRoot(parent, error);
    const auto reader = dir && !name.empty() ? dir->OpenForReading(name, error) : nullptr;
    // The first 16 bytes of every SQLite database.
    static constexpr char kSqliteHeader[16] = "SQLite format 3";
    char head[sizeof(kSqliteHeader)];
    std::size_t got = 0;
    for (long n = 1; reader && got < sizeof(head) && n > 0; got += n > 0 ? n : 0) {
        n = reader->Read(head + got, sizeof(head) - got);
    }
    return got == sizeof(head) && std::memcmp(head, kSqliteHeader, sizeof(head)) == 0;
}

}  // namespace

struct CRootFiles::CState {};

CRootFiles::CRootFiles() = default;

CRootFiles::~CRootFiles() = default;

bool CRootFiles::Open(IFileSystem&, int, const std::string&, std::string&) {
    return true;
}

std::string CRootFiles::NotARoot(IFileSystem& fs, const std::string& path, int error) const {
    // Only a root that is no directory is read to tell what it is.
    return LooksLikeSnapshotFile(fs, path) ? std::string("a snapshot file, and ") + kNoSnapshots
                                           : fs.ErrorText(error);
}

std::string CRootFiles::Unrecorded(int, const std::string& test) const {
    return "the snapshot did not record the test " + test;
}

IFileSystem* CRootFiles::FileSystem(int) const {
    return nullptr;
}

std::string CRootFiles::RootText(int) const {
    return {};
}

std::string CRootFiles::Conflict(CompareOptions) const {
    return {};
}

}  // namespace brindlemark
