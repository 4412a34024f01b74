/*
 * Gives the fuzz targets their scratch files, a good snapshot to start from, and the routine that
 * reads a snapshot every way the program does here. BaseSnapshot writes a small in-memory tree
 * through CSnapshotWriter and caches the file's bytes. Exercise opens a file, walks and reads its
 * whole tree, asks CDigestReuse for digests and compares the snapshot with itself. A refused or
 * damaged file is an ordinary outcome; a broken rule ends in abort(), which the fuzzer reports as
 * a crash.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "CCompareEngine.h"
#include "CDigestReuse.h"
#include "CSnapshotFileSystem.h"
#include "CSnapshotWriter.h"
#include "CompareError.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"

namespace brindlemark::fuzz {

namespace {

// Gives the snapshot a mix of entries: empty and nested files, attributes, an empty directory, a
// link, a special entry, and ones marked to fail on opening or listing. The byte E9 alone is not
// valid UTF-8, so one name cannot be decoded as such.
void BuildTree(test::CMemoryFileSystem& fs) {
    fs.File("/r/plain", "hello", 100);
    fs.File("/r/empty", "");
    fs.File("/r/.hidden", "h").info.attributes |= ATTR_HIDDEN;
    fs.File("/r/flags", "f").info.attributes |= ATTR_ARCHIVE | ATTR_SYSTEM | ATTR_READONLY;
    fs.File("/r/sub/deep/leaf", "leaf", 9);
    fs.File("/r/sub/other", "o");
    fs.Dir("/r/sub/empty dir");
    fs.Link("/r/link", "plain");
    fs.File("/r/special").info.kind = EntryKind::Other;
    fs.File("/r/closed", "c").failOpen = true;
    fs.Dir("/r/unlisted").failList = true;
    fs.File("/r/caf\xE9", "latin-1");
}

}  // namespace

// The process id keeps fuzzers running side by side apart: process 1234 asking for "file.db" gets
// "/tmp/brindlemark-fuzz-1234-file.db". An empty TMPDIR counts as unset. The same name gives the
// same path again within a process.
std::string ScratchPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/brindlemark-fuzz-" +
                       std::to_string(::getpid()) + "-" + name;
    // Removed when the fuzzer exits, with what SQLite may have made beside them.
    static std::vector<std::string> paths;
    // Only the first call finds the list empty, so the handler is registered once. It is
    // registered after the vector was constructed, and therefore runs before the vector is
    // destroyed.
    if (paths.empty()) {
        std::atexit([] {
            for (const std::string& p : paths) {
                for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                    ::unlink((p + suffix).c_str());
                }
            }
        });
    }
    paths.push_back(path);
    return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    // Replaces any earlier content. The result of fclose counts as well, because buffered bytes
    // may reach the disk only then; a failure aborts rather than let a run go on with a partial
    // file.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

// Slot 0 holds the XXH3 snapshot and slot 1 the SHA-256 one, each built at its first request. The
// returned reference stays valid, as the slots are static.
const std::string& BaseSnapshot(bool sha256) {
    static std::string bytes[2];
    std::string& base = bytes[sha256 ? 1 : 0];
    if (base.empty()) {
        test::CMemoryFileSystem fs;
        BuildTree(fs);
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = settings.recordedRoot = "/r";
        settings.hash = sha256 ? HashAlgorithm::Sha256 : HashAlgorithm::Xxh3_128;
        settings.exclude = "*.o\n";
        settings.host = "fuzz";
        settings.tool = "fuzz";
        settings.threads = 1;
        const std::string path = ScratchPath("base.db");
        // The entries marked to fail must not stop the writer from reporting Written.
        if (writer.Write(settings, path).status != SnapshotResult::Status::Written) {
            std::abort();
        }
        std::ifstream in(path, std::ios::binary);
        base.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ::unlink(path.c_str());
    }
    return base;
}

void Exercise(const std::string& path) {
    std::string error;
    const std::unique_ptr<CSnapshotFileSystem> snapshot = CSnapshotFileSystem::Open(path, error);
    if (!snapshot) {
        if (error.empty()) {
            std::abort();  // refused without a reason
        }
        return;
    }
    // The same file as the older snapshot of a refresh, which reads its rows with queries of its
    // own: each file the walk finds is asked for its digest there.
    std::unique_ptr<CDigestReuse> reuse;
    // Running out of memory here leaves reuse null, and the walk goes on without it. Any other
    // exception escapes and ends the run.
    try {
        reuse = std::make_unique<CDigestReuse>(*snapshot, path, snapshot->Hash(),
                                               CDigestReuse::Settings{}, 1);
    } catch (const std::bad_alloc&) {
    }
    int openError = 0;
    std::unique_ptr<IDirectory> root = snapshot->OpenRoot(snapshot->RecordedRoot(), openError);
    if (!root) {
        std::abort();  // a snapshot that opened has its root
    }
    // An explicit stack instead of recursion, so a deeply nested input cannot exhaust the call
    // stack. Keys end in '/' except the root's empty one: "sub" gets "sub/", and "deep" in it
    // "sub/deep/".
    std::vector<std::pair<std::unique_ptr<IDirectory>, std::string>> stack;  // and their keys
    stack.emplace_back(std::move(root), std::string());
    std::size_t directories = 0;
    while (!stack.empty()) {
        std::unique_ptr<IDirectory> dir = std::move(stack.back().first);
        const std::string key = std::move(stack.back().second);
        stack.pop_back();
        ++directories;
        EntryInfo self;
        dir->LookupSelf(~0u, self);
        std::vector<std::pair<std::string, bool>> names;
        // Copies the names, since the callback only gets views, and finishes the listing before
        // any lookup starts.
        dir->List([&](std::string_view name, bool isDir) { names.emplace_back(name, isDir); });
        for (const auto& [name, isDir] : names) {
            EntryInfo info;
            if (!dir->Lookup(name, ~0u, info)) {
                if (snapshot->SystemFailure() == 0) {
                    std::abort();  // a listed name is there, unless its row is damaged
                }
                continue;
            }
            if (isDir) {
                std::unique_ptr<IDirectory> sub = dir->OpenDirectory(name);
                // A directory whose lookup succeeded has to open; damage is no excuse here, unlike
                // for the lookup.
                if (!sub) {
                    std::abort();
                }
                stack.emplace_back(std::move(sub), key + name + '/');
                continue;
            }
            if (reuse && info.kind == EntryKind::Regular) {
                std::string digest;
                reuse->Reuse(key, name, info, digest);
            }
            int readError = 0;
            // Every entry that is not a directory is tried, links and special ones included, and a
            // null reader is accepted. The content is read to its end before the recorded digest
            // is asked for.
            if (std::unique_ptr<IFileReader> reader = dir->OpenForReading(name, readError)) {
                char buffer[512];
                while (reader->Read(buffer, sizeof(buffer)) > 0) {
                }
                HashAlgorithm algorithm;
                std::string digest;
                reader->RecordedDigest(algorithm, digest);
            }
        }
        // Checked inside the loop because rows that form a cycle would keep the stack from ever
        // emptying.
        if (directories > snapshot->Directories()) {
            std::abort();  // a directory reached twice
        }
    }
    // The snapshot compared with itself, every test on.
    CCompareEngine engine(*snapshot);
    // Both sides are the same snapshot. A CCompareError is an accepted end of the compare; a
    // CSystemFailure is accepted only when the snapshot reports damage.
    engine.SetFileSystems(snapshot.get(), snapshot.get());
    engine.SetThreadCount(1);
    engine.m_dwOptions = OPT_ALL_MEANINGFUL;
    try {
        test::RunCompare(engine, snapshot->RecordedRoot(), snapshot->RecordedRoot());
    } catch (const CCompareError&) {
    } catch (const CSystemFailure&) {
        if (snapshot->SystemFailure() != CSnapshotFileSystem::kDamaged) {
            std::abort();  // the only failure a snapshot has is its damage
        }
    }
}

}  // namespace brindlemark::fuzz
