// A snapshot that takes digests from an older one: a file whose size, modification time, inode
// change time and inode number are unchanged is not read, its old digest stands; any change to
// one of the four reads it; the sample reads some anyway and names those whose content changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CDigestReuse.h"
#include "CSnapshotFileSystem.h"
#include "CSnapshotWriter.h"
#include "ContentHash.h"
#include "MemoryFileSystem.h"
#include "SnapshotFormat.h"
#include "TempTree.h"

namespace brindlemark {
namespace {

void Sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

std::string DigestOf(std::string_view content, HashAlgorithm hash = HashAlgorithm::Xxh3_128) {
    CContentHash digest(hash);
    digest.Update(content.data(), content.size());
    return digest.Final();
}

// Snapshots of one root in a temporary directory.
class Snapshots {
public:
    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    // Records `root` of `fs` into `name`, taking digests from `reuse` when given.
    void Record(IFileSystem& fs, const std::string& root, const std::string& name,
                IDigestSource* reuse = nullptr, HashAlgorithm hash = HashAlgorithm::Xxh3_128) {
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = root;
        settings.recordedRoot = root;
        settings.hash = hash;
        settings.reuse = reuse;
        settings.threads = 3;
        const SnapshotResult result = writer.Write(settings, Path(name));
        ASSERT_EQ(result.status, SnapshotResult::Status::Written) << result.error;
    }

    std::unique_ptr<CSnapshotFileSystem> Open(const std::string& name) const {
        std::string error;
        auto snapshot = CSnapshotFileSystem::Open(Path(name), error);
        EXPECT_TRUE(snapshot) << error;
        return snapshot;
    }

    // The digest the snapshot `name` recorded for `path` below its root.
    std::string Digest(const std::string& name, const std::string& path) const {
        const auto snapshot = Open(name);
        std::string dirPath = snapshot->RecordedRoot();
        std::string file = path;
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) {
            dirPath.append("/").append(path, 0, slash);
            file.erase(0, slash + 1);
        }
        int error = 0;
        const auto dir = snapshot->OpenRoot(dirPath, error);
        const auto reader = dir ? dir->OpenForReading(file, error) : nullptr;
        HashAlgorithm algorithm{};
        std::string digest;
        EXPECT_TRUE(reader && reader->RecordedDigest(algorithm, digest)) << path;
        return digest;
    }

private:
    test::CTempTree m_dir;
};

test::CMemoryFileSystem::Entry& StampedFile(test::CMemoryFileSystem& fs, const std::string& path,
                                            const std::string& content, std::uint64_t inode) {
    auto& file = fs.File(path, content, 500);
    file.info.inode = inode;
    file.info.changeTime = 600;
    return file;
}

// The path of the `i`th of many files, in seven directories.
std::string Numbered(int i) {
    std::string path = "/r/d";
    path.append(std::to_string(i % 7)).append("/f").append(std::to_string(i));
    return path;
}

// Each of the four stamps, changed alone, has the file read; none changed, it is not, and the
// old digest stands even for content that changed behind the stamps' back.
TEST(DigestReuse, OnlyAFileWithAllFourStampsUnchangedIsNotRead) {
    struct Case {
        const char* what;
        void (*change)(EntryInfo&);
        bool reused;
    };
    const Case cases[] = {
        {"nothing", [](EntryInfo&) {}, true},
        {"the size", [](EntryInfo& i) { i.size += 1; }, false},
        {"the modification time", [](EntryInfo& i) { i.modificationTime += 1; }, false},
        {"the change time", [](EntryInfo& i) { i.changeTime += 1; }, false},
        {"the inode", [](EntryInfo& i) { i.inode += 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::CMemoryFileSystem fs;
        StampedFile(fs, "/r/sub/f", "old", 7);
        StampedFile(fs, "/r/g", "same", 8);
        fs.File("/r/unknown", "u", 500);  // no inode or change time known: always read
        Snapshots files;
        files.Record(fs, "/r", "old.db");

        auto& f = fs.At("/r/sub/f");
        f.content = "new";
        c.change(f.info);
        const auto old = files.Open("old.db");
        CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, {});
        EXPECT_EQ(reuse.Unusable(), "");
        const int opensBefore = fs.Opens();
        files.Record(fs, "/r", "new.db", &reuse);

        EXPECT_EQ(files.Digest("new.db", "sub/f"), DigestOf(c.reused ? "old" : "new"));
        EXPECT_EQ(files.Digest("new.db", "g"), DigestOf("same"));
        EXPECT_EQ(reuse.Reused(), c.reused ? 2u : 1u);
        EXPECT_EQ(fs.Opens() - opensBefore, c.reused ? 1 : 2);  // "unknown", and f if changed
        EXPECT_EQ(reuse.Checked(), 0u);
        EXPECT_EQ(reuse.Mismatches(), std::vector<std::string>());
    }
}

// With the whole share sampled, every file that could be reused is read and checked: content
// that changed under unchanged stamps is named, a file that changed while it was read is not,
// and the new snapshot holds what was read.
TEST(DigestReuse, TheSampleNamesContentThatChangedUnderUnchangedStamps) {
    test::CMemoryFileSystem fs;
    StampedFile(fs, "/r/a/rotten", "good", 1);
    StampedFile(fs, "/r/a/fine", "fine", 2);
    StampedFile(fs, "/r/busy", "before", 3);
    Snapshots files;
    files.Record(fs, "/r", "old.db");

    fs.At("/r/a/rotten").content = "bad!";
    // "busy" is written to as it is read: its change time moves on, seen by the lookup after.
    std::atomic<int> reaches{0};
    fs.onReach = [&](const std::string& path) {
        if (path == "/r/busy" && ++reaches == 2) {
            fs.At("/r/busy").content = "after!";
            fs.At("/r/busy").info.changeTime += 1;
        }
    };
    const auto old = files.Open("old.db");
    CDigestReuse::Settings settings;
    settings.samplePercent = 100;
    CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, settings);
    files.Record(fs, "/r", "new.db", &reuse);
    fs.onReach = nullptr;

    EXPECT_EQ(reuse.Reused(), 0u);
    EXPECT_EQ(reuse.Checked(), 2u);
    EXPECT_EQ(reuse.Mismatches(), std::vector<std::string>{"a/rotten"});
    EXPECT_EQ(files.Digest("new.db", "a/rotten"), DigestOf("bad!"));
}

// A seed picks a sample and picks it again; a share of 0 picks nothing, one in between picks
// some of the files and not all.
TEST(DigestReuse, ASeedPicksTheSameSampleEveryTime) {
    test::CMemoryFileSystem fs;
    for (int i = 0; i < 200; ++i) {
        StampedFile(fs, Numbered(i), "x", static_cast<std::uint64_t>(i + 1));
    }
    Snapshots files;
    files.Record(fs, "/r", "old.db");
    const std::string changed(1, 'y');
    for (int i = 0; i < 200; ++i) {
        fs.At(Numbered(i)).content.assign(changed);
    }
    const auto old = files.Open("old.db");
    const auto sample = [&](double percent, std::uint64_t seed) {
        CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, {percent, seed});
        files.Record(fs, "/r", "new.db", &reuse);
        EXPECT_EQ(reuse.Reused() + reuse.Checked(), 200u);
        return reuse.Mismatches();
    };
    const std::vector<std::string> picked = sample(25, 42);
    EXPECT_GT(picked.size(), 0u);
    EXPECT_LT(picked.size(), 200u);
    EXPECT_EQ(sample(25, 42), picked);
    EXPECT_NE(sample(25, 43), picked);
    EXPECT_EQ(sample(0, 42), std::vector<std::string>());
    EXPECT_EQ(sample(100, 42).size(), 200u);
}

// An old snapshot of schema 2 (no inode numbers and change times) or of another digest gives
// nothing, and says why; the schema 2 file is still read as a snapshot.
TEST(DigestReuse, AnOldSnapshotThatCannotGiveDigestsSaysWhy) {
    test::CMemoryFileSystem fs;
    StampedFile(fs, "/r/f", "content", 5);
    Snapshots files;
    files.Record(fs, "/r", "v2.db");
    Sql(files.Path("v2.db"),
        std::string("ALTER TABLE extra RENAME TO old_extra; ") + kSnapshotExtraSchema2Sql +
            "; INSERT INTO extra SELECT dir, name, mode, owner, grp, xattrs, acl FROM old_extra;"
            " DROP TABLE old_extra; UPDATE meta SET value = '2' WHERE key = 'schema';"
            " PRAGMA user_version = 2;");
    files.Record(fs, "/r", "sha.db", nullptr, HashAlgorithm::Sha256);
    struct Case {
        const char* file;
        const char* why;
    };
    const Case cases[] = {
        {"v2.db", "it is a snapshot of schema 2, which records no inode numbers and change times"},
        {"sha.db", "its digests are sha256, not xxh3-128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto old = files.Open(c.file);
        ASSERT_TRUE(old);
        EXPECT_EQ(files.Digest(c.file, "f"), DigestOf("content", old->Hash()));
        CDigestReuse reuse(*old, files.Path(c.file), HashAlgorithm::Xxh3_128, {});
        EXPECT_EQ(reuse.Unusable(), c.why);
        const int opensBefore = fs.Opens();
        files.Record(fs, "/r", "new.db", &reuse);
        EXPECT_EQ(fs.Opens() - opensBefore, 1);
        EXPECT_EQ(reuse.Reused(), 0u);
    }
}

// Where nothing changed, the new snapshot is the old file with new facts (a fact of the old one's
// own stays, which shows it was copied); one change anywhere, and every row is written anew. The
// two hold the same rows either way.
TEST(DigestReuse, AnUnchangedTreeIsACopyOfTheOldSnapshot) {
    struct Case {
        const char* what;
        void (*change)(test::CMemoryFileSystem&);
        bool copied;
    };
    const Case cases[] = {
        {"nothing", [](test::CMemoryFileSystem&) {}, true},
        {"an access time", [](test::CMemoryFileSystem& fs) { fs.At("/r/a/f").info.accessTime = 9; },
         false},
        {"an owner", [](test::CMemoryFileSystem& fs) { fs.At("/r/a").info.owner = 5; }, false},
        {"a link's target",
         [](test::CMemoryFileSystem& fs) { fs.At("/r/l").content = "elsewhere"; }, false},
        {"a file added", [](test::CMemoryFileSystem& fs) { fs.File("/r/new", "n"); }, false},
        {"a directory removed", [](test::CMemoryFileSystem& fs) { fs.Remove("/r/empty"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::CMemoryFileSystem fs;
        StampedFile(fs, "/r/a/f", "content", 1);
        StampedFile(fs, "/r/g", "more", 2);
        fs.Link("/r/l", "a/f");
        fs.Dir("/r/empty");
        Snapshots files;
        files.Record(fs, "/r", "old.db");
        Sql(files.Path("old.db"), "INSERT INTO meta VALUES ('marker', 'old')");
        c.change(fs);
        const auto old = files.Open("old.db");
        CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, {});
        const SnapshotBase base{files.Path("old.db"),
                                [&](const RecordedTree& tree, SnapshotResult& rows) {
                                    rows.directories = reuse.Directories();
                                    rows.entries = reuse.Entries();
                                    return reuse.RecordsTree(tree);
                                }};
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = settings.recordedRoot = "/r";
        settings.host = "new-host";
        settings.reuse = &reuse;
        settings.base = &base;
        const SnapshotResult result = writer.Write(settings, files.Path("new.db"));
        ASSERT_EQ(result.status, SnapshotResult::Status::Written) << result.error;
        files.Record(fs, "/r", "full.db");
        const auto copy = files.Open("new.db");
        const auto full = files.Open("full.db");
        EXPECT_EQ(copy->Meta("marker"), c.copied ? "old" : "");
        EXPECT_EQ(copy->Meta(meta::kHost), "new-host");
        EXPECT_EQ(copy->Meta(meta::kEntries), full->Meta(meta::kEntries));
        EXPECT_EQ(copy->Meta(meta::kDirectories), full->Meta(meta::kDirectories));
        EXPECT_EQ(result.entries, std::stoul(full->Meta(meta::kEntries)));
        RecordedTree tree;
        const CDigestReuse copied(*copy, files.Path("new.db"), HashAlgorithm::Xxh3_128, {});
        EXPECT_TRUE(copied.RecordsTree([&] {
            // The rows of the full snapshot, as a recorder gives them.
            std::atomic<bool> stop{false};
            CTreeRecorder recorder(fs, stop);
            RecordFailure failure;
            CTreeRecorder::Settings recording;
            EXPECT_TRUE(recorder.Run("/r", recording, tree, failure));
            return tree;
        }()));
    }
}

// A directory of the old snapshot with a row that is not as a snapshot writes it (a file the
// reader would find damaged when it reads that directory) gives nothing: its files are read, the
// others' digests are taken, and the new snapshot is no copy of the old one.
TEST(DigestReuse, ADirectoryWithARowNotAsASnapshotWritesItGivesNothing) {
    const char* const f = "CAST('f' AS BLOB)";
    const std::string cases[] = {
        std::string("UPDATE entry SET digest = x'00' WHERE name = ") + f,
        std::string("UPDATE entry SET size = 7.5 WHERE name = ") + f,
        std::string("UPDATE entry SET mtime = 'soon' WHERE name = ") + f,
        std::string("UPDATE entry SET kind = 1 WHERE name = ") + f,
        std::string("UPDATE entry SET error = 5 WHERE name = ") + f,
        std::string("UPDATE entry SET attributes = 4096 WHERE name = ") + f,
        std::string("UPDATE extra SET mode = 99999 WHERE name = ") + f,
        std::string("UPDATE extra SET ino = 'x' WHERE name = ") + f,
        std::string("UPDATE extra SET name = CAST('zz' AS BLOB) WHERE name = ") + f,
        std::string("UPDATE entry SET name = CAST('x/y' AS BLOB) WHERE name = ") + f +
            "; UPDATE extra SET name = CAST('x/y' AS BLOB) WHERE name = " + f,
        "UPDATE entry SET name = CAST('sub' AS BLOB) WHERE name = CAST('h' AS BLOB);"
        " UPDATE extra SET name = CAST('sub' AS BLOB) WHERE name = CAST('h' AS BLOB)",
    };
    for (const std::string& sql : cases) {
        SCOPED_TRACE(sql);
        test::CMemoryFileSystem fs;
        StampedFile(fs, "/r/a/f", "content", 1);
        StampedFile(fs, "/r/a/h", "other", 2);
        StampedFile(fs, "/r/a/sub/deep", "deep", 3);
        StampedFile(fs, "/r/g", "more", 4);
        Snapshots files;
        files.Record(fs, "/r", "old.db");
        Sql(files.Path("old.db"), sql);
        const auto old = files.Open("old.db");
        ASSERT_TRUE(old);
        CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, {});
        EXPECT_EQ(reuse.Unusable(), "");
        const int opensBefore = fs.Opens();
        files.Record(fs, "/r", "new.db", &reuse);
        EXPECT_EQ(fs.Opens() - opensBefore, 2);  // f and h
        EXPECT_EQ(reuse.Reused(), 2u);           // g, and the subdirectory's own file
        EXPECT_EQ(files.Digest("new.db", "a/f"), DigestOf("content"));
        RecordedTree tree;
        std::atomic<bool> stop{false};
        CTreeRecorder recorder(fs, stop);
        RecordFailure failure;
        ASSERT_TRUE(recorder.Run("/r", {}, tree, failure));
        EXPECT_FALSE(reuse.RecordsTree(tree));
    }
}

// The rows read must be those of the file the reader opened: a file replaced in between (here,
// one of another tree) gives nothing, and an untouched one gives its digests.
TEST(DigestReuse, TheRowsReadAreThoseOfTheFileTheReaderOpened) {
    test::CMemoryFileSystem fs;
    StampedFile(fs, "/r/f", "content", 1);
    Snapshots files;
    files.Record(fs, "/r", "old.db");
    StampedFile(fs, "/r/g", "more", 2);
    files.Record(fs, "/r", "other.db");
    const auto old = files.Open("old.db");
    for (const char* read : {"other.db", "old.db"}) {
        SCOPED_TRACE(read);
        CDigestReuse reuse(files.Path(read), {});
        reuse.Use(*old, HashAlgorithm::Xxh3_128);
        files.Record(fs, "/r", "new.db", &reuse);
        EXPECT_EQ(reuse.Reused(), std::string(read) == "old.db" ? 1u : 0u);
    }
    // Dropped before it is used, the reading stops.
    const CDigestReuse unused(files.Path("old.db"), {});
}

// On the machine's own file system the stamps are there: an unchanged tree is taken whole from
// the old snapshot, and a file written since is read.
TEST(DigestReuse, TheMachinesFileSystemGivesTheStamps) {
#ifndef __linux__
    GTEST_SKIP() << "inode numbers and change times are read on Linux";
#endif
    test::CTempTree tree;
    tree.File("a", "one");
    tree.File("sub/b", "two");
    Snapshots files;
    files.Record(NativeFileSystem(), tree.Path(), "old.db");
    {
        const auto old = files.Open("old.db");
        CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, {});
        files.Record(NativeFileSystem(), tree.Path(), "same.db", &reuse);
        EXPECT_EQ(reuse.Reused(), 2u);
    }
    tree.File("sub/b", "TWO");
    const auto old = files.Open("old.db");
    CDigestReuse reuse(*old, files.Path("old.db"), HashAlgorithm::Xxh3_128, {});
    files.Record(NativeFileSystem(), tree.Path(), "new.db", &reuse);
    EXPECT_EQ(reuse.Reused(), 1u);
    EXPECT_EQ(files.Digest("new.db", "sub/b"), DigestOf("TWO"));
}

}  // namespace
}  // namespace brindlemark
