// Snapshots: a tree recorded into a file and read back in place of a directory must compare as
// the tree itself did, through the in-memory file system and the real one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

#include "CCompareEngine.h"
#include "CSnapshotFileSystem.h"
#include "CSnapshotRoots.h"
#include "CSnapshotWriter.h"
#include "CTreeRecorder.h"
#include "CompareError.h"
#include "ContentHash.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"
#include "SnapshotFormat.h"
#include "TempTree.h"

namespace brindlemark {
namespace {

using test::Row;

constexpr CompareOptions kEveryTest = OPT_ALL_MEANINGFUL;

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs one SQL statement on the database `file`, failing the test when SQLite does.
void Sql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    sqlite3_free(message);
    sqlite3_close(db);
}

// Rows, counts and the error of one compare run.
struct Outcome {
    std::vector<Row> rows;
    int counts[4] = {};  // directories same, different, files same, different
    std::string error;   // a read error that ended the run: path and reason
};

// Compares `rootOne` with `rootTwo`, each read from its file system (null: `fs`).
Outcome Compare(IFileSystem& fs, IFileSystem* one, const std::string& rootOne, IFileSystem* two,
                const std::string& rootTwo, CompareOptions options, unsigned threads) {
    CCompareEngine engine(fs);
    engine.SetFileSystems(one, two);
    engine.SetThreadCount(threads);
    engine.m_dwOptions = options;
    test::CRecordingSink sink;
    engine.m_pList = &sink;
    engine.SetPathOne(rootOne);
    engine.SetPathTwo(rootTwo);
    Outcome outcome;
    try {
        engine.ScanTrees();
        engine.CompareAll();
        outcome.counts[0] = engine.m_nDirsSame;
        outcome.counts[1] = engine.m_nDirsDifferent;
        outcome.counts[2] = engine.m_nFilesSame;
        outcome.counts[3] = engine.m_nFilesDifferent;
    } catch (const CCompareError& e) {
        outcome.error = e.Path() + ": " + std::strerror(e.Error());
    } catch (const CSystemFailure& e) {
        outcome.error = e.what();
    }
    outcome.rows = sink.rows;
    return outcome;
}

// Why the snapshot file `path` cannot be read, empty when it can: Open's reason, or, for damage
// that is found where a directory's entries are read, the failure that ends a compare of the
// snapshot with itself, after "Cannot go on: ".
std::string DamageOf(const std::string& path) {
    std::string error;
    const std::unique_ptr<CSnapshotFileSystem> snapshot = CSnapshotFileSystem::Open(path, error);
    if (!snapshot) {
        return error;
    }
    const Outcome self = Compare(*snapshot, snapshot.get(), snapshot->RecordedRoot(),
                                 snapshot.get(), snapshot->RecordedRoot(), kEveryTest, 1);
    const std::string stop = "Cannot go on: ";
    return self.error.starts_with(stop) ? self.error.substr(stop.size()) : self.error;
}

void ExpectSame(const Outcome& actual, const Outcome& expected, const std::string& what) {
    EXPECT_EQ(actual.error, expected.error) << what;
    // After a read error, the rows of the pairs tested meanwhile on other threads may or may
    // not have come in: only the error is certain then.
    if (expected.error.empty()) {
        EXPECT_EQ(actual.rows, expected.rows) << what;
        EXPECT_EQ(std::vector<int>(actual.counts, actual.counts + 4),
                  std::vector<int>(expected.counts, expected.counts + 4))
            << what;
    }
}

// Snapshot files in a temporary directory of their own.
class SnapshotFiles {
public:
    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    // Records `root` of `fs` into the file `name`, which must succeed, and reads it back.
    std::unique_ptr<CSnapshotFileSystem> Record(IFileSystem& fs, const std::string& root,
                                                const std::string& name,
                                                HashAlgorithm hash = HashAlgorithm::Xxh3_128,
                                                const std::string& exclude = {},
                                                unsigned threads = 0) {
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = root;
        settings.recordedRoot = root;
        settings.hash = hash;
        settings.exclude = exclude;
        settings.host = "test-host";
        settings.tool = "snapshot test";
        settings.threads = threads;
        const SnapshotResult result = writer.Write(settings, Path(name));
        EXPECT_EQ(result.status, SnapshotResult::Status::Written) << result.error;
        std::string error;
        std::unique_ptr<CSnapshotFileSystem> snapshot =
            CSnapshotFileSystem::Open(Path(name), error);
        EXPECT_TRUE(snapshot) << error;
        return snapshot;
    }

    // The names in the directory, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    test::CTempTree m_dir;
};

// A tree with every kind of entry, every attribute and time, names of every sort and content
// longer than one block of the content compare.
void BuildTree(test::CMemoryFileSystem& fs, const std::string& root) {
    EntryInfo& plain = fs.File(root + "/plain.txt", "hello", 100).info;
    plain.accessTime = 50;
    plain.creationTime = 40;
    fs.File(root + "/empty", "", 100);
    fs.File(root + "/.hidden", "h").info.attributes |= ATTR_HIDDEN;
    fs.File(root + "/flags", "f").info.attributes |= ATTR_ARCHIVE | ATTR_SYSTEM | ATTR_READONLY;
    fs.File(root + "/big", std::string(300000, '\0'), 7);
    fs.File(root + "/sub/deep/leaf.c", "int x;", 9);
    EntryInfo& sub = fs.Dir(root + "/sub").info;
    sub.attributes |= ATTR_READONLY | ATTR_ARCHIVE;
    sub.accessTime = 11;
    sub.creationTime = 12;
    sub.modificationTime = 13;
    fs.Link(root + "/link", "plain.txt");
    fs.File(root + "/fifo").info.kind = EntryKind::Other;
    fs.File(root + "/caf\xE9", "latin-1 name");
    fs.File(root + "/tab\there", "t");
    fs.File(root + "/new\nline", "n");
    fs.File(root + "/$'quoted'", "q");
    fs.Dir(root + "/Empty Dir");
}

struct Change {
    const char* what;
    std::function<void(test::CMemoryFileSystem&)> make;  // applied to /two
    // False when /two cannot be recorded as it is compared: the content of an endless file has
    // no digest (recording it ends only with a cancel, as comparing two such files does), and
    // a directory that cannot be listed holds nothing in a snapshot, while a live compare may
    // still look up by name what the other side holds.
    bool recordable = true;
};

const Change kChanges[] = {
    {"nothing", [](test::CMemoryFileSystem&) {}},
    {"content, same size and time", [](auto& fs) { fs.File("/two/plain.txt", "HELLO", 100); }},
    {"content and size", [](auto& fs) { fs.File("/two/plain.txt", "hello!", 100); }},
    {"last byte of a long file",
     [](auto& fs) {
         std::string content(300000, '\0');
         content.back() = 'x';
         fs.File("/two/big", content, 7);
     }},
    {"empty file filled", [](auto& fs) { fs.File("/two/empty", "now", 100); }},
    {"modification time", [](auto& fs) { fs.At("/two/plain.txt").info.modificationTime = 101; }},
    {"access time", [](auto& fs) { fs.At("/two/plain.txt").info.accessTime = 51; }},
    {"creation time", [](auto& fs) { fs.At("/two/sub").info.creationTime = 1; }},
    {"archive attribute", [](auto& fs) { fs.At("/two/flags").info.attributes &= ~ATTR_ARCHIVE; }},
    {"hidden attribute", [](auto& fs) { fs.At("/two/sub").info.attributes |= ATTR_HIDDEN; }},
    {"read-only attribute",
     [](auto& fs) { fs.At("/two/flags").info.attributes &= ~ATTR_READONLY; }},
    {"system attribute", [](auto& fs) { fs.At("/two/empty").info.attributes |= ATTR_SYSTEM; }},
    {"file removed", [](auto& fs) { fs.Remove("/two/tab\there"); }},
    {"file added", [](auto& fs) { fs.File("/two/sub/added", "a"); }},
    {"directory removed", [](auto& fs) { fs.Remove("/two/sub"); }},
    {"directory added", [](auto& fs) { fs.File("/two/New Dir/inside", "i"); }},
    {"file made a directory",
     [](auto& fs) {
         fs.Remove("/two/plain.txt");
         fs.Dir("/two/plain.txt");
     }},
    {"directory made a file",
     [](auto& fs) {
         fs.Remove("/two/Empty Dir");
         fs.File("/two/Empty Dir", "");
     }},
    {"link given another target", [](auto& fs) { fs.Link("/two/link", "plain.txX"); }},
    {"file made a link", [](auto& fs) { fs.Link("/two/.hidden", "h"); }},
    {"link made a file of its target text", [](auto& fs) { fs.File("/two/link", "plain.txt"); }},
    {"special file made a file", [](auto& fs) { fs.File("/two/fifo", ""); }},
    {"file that cannot be opened", [](auto& fs) { fs.At("/two/plain.txt").failOpen = true; }},
    {"directory that cannot be listed", [](auto& fs) { fs.At("/two/sub").failList = true; }, false},
    {"endless file in place of a long one", [](auto& fs) { fs.At("/two/big").endless = true; },
     false},
};

struct Word {
    const char* what;
    CompareOptions options;
};

const Word kWords[] = {
    {"defaults", OPT_DEFAULTS},
    {"every test", kEveryTest},
    {"similarities", kEveryTest & ~OPT_SHOW_DIFFERENCES},
    {"no cross-check", kEveryTest & ~OPT_CROSS_CHECK},
    {"no subdirectories", kEveryTest & ~OPT_TRAVERSE_SUBDIRS},
    {"contents without size", (kEveryTest & ~OPT_FILE_SIZE)},
    {"directories only", OPT_ALL_MEANINGFUL & ~0x1FFu},
};

class SnapshotRoundTrip : public ::testing::TestWithParam<unsigned> {};

// A snapshot of /one compared with /two, /one compared with a snapshot of /two, and the two
// snapshots compared with each other all give the rows, order, counts and errors of comparing
// /one with /two, for every kind of change and every kind of option word.
TEST_P(SnapshotRoundTrip, SnapshotsCompareAsTheTreesThemselves) {
    const unsigned threads = GetParam();
    for (const Change& change : kChanges) {
        test::CMemoryFileSystem fs;
        BuildTree(fs, "/one");
        BuildTree(fs, "/two");
        change.make(fs);
        SnapshotFiles files;
        const auto one = files.Record(fs, "/one", "one.db");
        ASSERT_TRUE(one) << change.what;
        const auto two = change.recordable ? files.Record(fs, "/two", "two.db") : nullptr;
        for (const Word& word : kWords) {
            const std::string what = std::string(change.what) + ", " + word.what;
            const Outcome expected =
                Compare(fs, nullptr, "/one", nullptr, "/two", word.options, threads);
            ExpectSame(Compare(fs, one.get(), "/one", nullptr, "/two", word.options, threads),
                       expected, what + ", snapshot one");
            if (two) {
                ExpectSame(Compare(fs, nullptr, "/one", two.get(), "/two", word.options, threads),
                           expected, what + ", snapshot two");
                ExpectSame(Compare(fs, one.get(), "/one", two.get(), "/two", word.options, threads),
                           expected, what + ", both snapshots");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, SnapshotRoundTrip, ::testing::Values(1u, 4u));

// What a read error ends: the live side's file is named, as in a compare of the trees.
TEST(Snapshot, AReadErrorOfTheLiveSideEndsTheRunAsInALiveCompare) {
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    BuildTree(fs, "/two");
    fs.At("/two/big").readErrorAt = 200000;
    SnapshotFiles files;
    const auto one = files.Record(fs, "/one", "one.db");
    const Outcome expected = Compare(fs, nullptr, "/one", nullptr, "/two", OPT_DEFAULTS, 1);
    EXPECT_EQ(expected.error, "/two/big: Input/output error");
    ExpectSame(Compare(fs, one.get(), "/one", nullptr, "/two", OPT_DEFAULTS, 1), expected,
               "read error");
}

// A tree compared with its own snapshot has no difference; in the opposite mode every pair
// is the same.
TEST(Snapshot, ATreeEqualsItsSnapshot) {
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    fs.Remove("/one/fifo");  // never to be opened: a row of its own in any compare
    SnapshotFiles files;
    for (const HashAlgorithm hash : {HashAlgorithm::Xxh3_128, HashAlgorithm::Sha256}) {
        const auto snapshot = files.Record(fs, "/one", "one.db", hash);
        ASSERT_TRUE(snapshot);
        const Outcome outcome = Compare(fs, snapshot.get(), "/one", nullptr, "/one", kEveryTest, 0);
        EXPECT_EQ(outcome.rows, std::vector<Row>());
        EXPECT_EQ(std::vector<int>(outcome.counts, outcome.counts + 4),
                  (std::vector<int>{4, 0, 11, 0}));
    }
}

// The file holds what the format says: names under their parent, the recorded facts, digests
// that the usual tools print.
TEST(Snapshot, TheFileHoldsTheDocumentedTables) {
    test::CMemoryFileSystem fs;
    fs.File("/r/a/b/c.txt", "abc", 5);
    fs.File("/r/a/empty", "");
    fs.Link("/r/l", "a/b");
    SnapshotFiles files;
    for (const HashAlgorithm hash : {HashAlgorithm::Xxh3_128, HashAlgorithm::Sha256}) {
        const auto snapshot = files.Record(fs, "/r", "r.db", hash, "*.o\n!keep.o\n");
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->RecordedRoot(), "/r");
        EXPECT_EQ(snapshot->Meta(meta::kSchema), "3");
        EXPECT_EQ(snapshot->Meta(meta::kHost), "test-host");
        EXPECT_EQ(snapshot->Meta(meta::kTool), "snapshot test");
        EXPECT_EQ(snapshot->Meta(meta::kHash), HashName(hash));
        EXPECT_EQ(snapshot->Meta(meta::kExclude), "*.o\n!keep.o\n");
        EXPECT_EQ(snapshot->Meta(meta::kDirectories), "3");
        EXPECT_EQ(snapshot->Meta(meta::kEntries), "3");
        EXPECT_FALSE(snapshot->Meta(meta::kCreated).empty());
        EXPECT_FALSE(snapshot->Meta(meta::kSeconds).empty());
    }
    // Known digests: SHA-256 of "abc" and of nothing, XXH3-128 (canonical) of nothing.
    const std::string file = files.Path("r.db");
    std::string dump;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const auto callback = [](void* out, int n, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        for (int i = 0; i < n; ++i) {
            text += values[i] ? values[i] : "NULL";
            text += i + 1 < n ? "|" : "\n";
        }
        return 0;
    };
    ASSERT_EQ(sqlite3_exec(db,
                           "SELECT id, coalesce(parent, 'NULL'), name FROM dir ORDER BY id;"
                           "SELECT dir, name, kind, size, coalesce(target, ''), lower(hex(digest))"
                           " FROM entry ORDER BY dir, name;"
                           "SELECT path FROM path ORDER BY path;",
                           callback, &dump, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(dump,
              "1|NULL|\n2|1|a\n3|2|b\n"
              "1|l|2|3|a/b|\n"
              "2|empty|0|0||e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "3|c.txt|0|3||ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
              "\na/\na/b/\na/b/c.txt\na/empty\nl\n");

    CContentHash nothing(HashAlgorithm::Xxh3_128);
    EXPECT_EQ(Hex(nothing.Final()), "99aa06d3014798d86001c324468d497f");
}

// The recorder hands on each directory once, when it is recorded whole: every entry of it looked
// up and read (the file's rows are written from it meanwhile), also where its entries are shared
// out in several runs.
TEST(Snapshot, EachDirectoryIsHandedOnOnceRecordedWhole) {
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    for (int i = 0; i < 300; ++i) {
        fs.File("/one/many/file-" + std::to_string(i), std::to_string(i));
    }
    for (const unsigned threads : {1u, 4u}) {
        std::atomic<bool> stop{false};
        CTreeRecorder recorder(fs, stop);
        CTreeRecorder::Settings settings;
        settings.threads = threads;
        std::vector<std::size_t> handed;
        settings.recorded = [&](std::size_t d, const RecordedDir& dir) {
            handed.push_back(d);
            EXPECT_TRUE(dir.listed) << dir.name;
            for (const RecordedEntry& entry : dir.entries) {
                const bool file = entry.info.kind == EntryKind::Regular;
                EXPECT_EQ(entry.digest.size(), file ? 16u : 0u) << dir.name << "/" << entry.name;
            }
        };
        RecordedTree tree;
        RecordFailure failure;
        ASSERT_TRUE(recorder.Run("/one", settings, tree, failure)) << failure.path;
        std::sort(handed.begin(), handed.end());
        std::vector<std::size_t> every(tree.size());
        std::iota(every.begin(), every.end(), 0);
        EXPECT_EQ(handed, every) << threads;
    }
}

// Recording on one thread or many gives the same tables, row for row.
TEST(Snapshot, RecordingIsTheSameOnAnyNumberOfThreads) {
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    for (int i = 0; i < 300; ++i) {
        fs.File("/one/flat/f" + std::to_string(i * 7919 % 300), std::to_string(i));
        fs.Dir("/one/many/d" + std::to_string(i % 17) + "/e" + std::to_string(i));
    }
    SnapshotFiles files;
    files.Record(fs, "/one", "single.db", HashAlgorithm::Xxh3_128, {}, 1);
    files.Record(fs, "/one", "many.db", HashAlgorithm::Xxh3_128, {}, 8);
    const auto dumpOf = [&](const std::string& name) {
        std::string dump;
        sqlite3* db = nullptr;
        sqlite3_open(files.Path(name).c_str(), &db);
        sqlite3_exec(
            db,
            "SELECT quote(id), quote(parent), quote(name) FROM dir ORDER BY id;"
            "SELECT quote(dir), quote(name), quote(digest), quote(mtime) FROM entry;",
            [](void* out, int n, char** values, char**) {
                for (int i = 0; i < n; ++i) {
                    *static_cast<std::string*>(out) += std::string(values[i]) + " ";
                }
                return 0;
            },
            &dump, nullptr);
        sqlite3_close(db);
        return dump;
    };
    EXPECT_GT(dumpOf("single.db").size(), 10000u);
    EXPECT_EQ(dumpOf("single.db"), dumpOf("many.db"));
}

// Excluded entries are not recorded, an excluded directory with all it holds.
TEST(Snapshot, ExcludedEntriesAreLeftOut) {
    test::CMemoryFileSystem fs;
    fs.File("/t/src/a.c", "a");
    fs.File("/t/src/a.o", "o");
    fs.File("/t/src/keep.o", "k");
    fs.File("/t/build/out/x", "x");
    fs.File("/t/notes", "n");
    SnapshotFiles files;
    const auto snapshot =
        files.Record(fs, "/t", "t.db", HashAlgorithm::Xxh3_128, "build/\n*.o\n!keep.o\n");
    ASSERT_TRUE(snapshot);
    int error = 0;
    const auto root = snapshot->OpenRoot("/t", error);
    std::vector<std::string> names;
    root->List([&](std::string_view name, bool) { names.emplace_back(name); });
    const auto src = root->OpenDirectory("src");
    ASSERT_TRUE(src);
    src->List([&](std::string_view name, bool) { names.push_back("src/" + std::string(name)); });
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes", "src", "src/a.c", "src/keep.o"}));
    EXPECT_EQ(snapshot->Entries(), 3u);
    // Scanning the snapshot alone, nothing is found to differ.
    EXPECT_EQ(
        Compare(fs, snapshot.get(), "/t", nullptr, "/t", OPT_DEFAULTS & ~OPT_CROSS_CHECK, 0).rows,
        std::vector<Row>());
}

// The content test of two snapshots with digests of different kinds cannot decide: the front
// ends refuse the pair when contents are compared, and the comparer ends the run; without the
// content test they compare as the trees do.
TEST(Snapshot, DigestsOfDifferentKindsCannotBeCompared) {
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    BuildTree(fs, "/two");
    fs.At("/two/plain.txt").info.modificationTime = 1;
    SnapshotFiles files;
    files.Record(fs, "/one", "xxh.db", HashAlgorithm::Xxh3_128);
    files.Record(fs, "/two", "sha.db", HashAlgorithm::Sha256);
    CSnapshotRoots roots;
    std::string error;
    ASSERT_TRUE(roots.Open(1, files.Path("xxh.db"), error)) << error;
    ASSERT_TRUE(roots.Open(2, files.Path("sha.db"), error)) << error;
    EXPECT_EQ(roots.DigestConflict(OPT_DEFAULTS),
              "Cannot compare contents: \"" + files.Path("xxh.db") +
                  "\" holds xxh3-128 digests and \"" + files.Path("sha.db") +
                  "\" holds sha256 digests");
    EXPECT_EQ(roots.DigestConflict(OPT_DEFAULTS & ~OPT_FILE_BINARY), "");
    EXPECT_EQ(roots.DigestConflict(OPT_DEFAULTS & ~OPT_FILE_SIZE), "");

    const CompareOptions noContents = kEveryTest & ~OPT_FILE_BINARY;
    ExpectSame(Compare(fs, roots.Snapshot(1), "/one", roots.Snapshot(2), "/two", noContents, 0),
               Compare(fs, nullptr, "/one", nullptr, "/two", noContents, 0), "no contents");
    const Outcome refused =
        Compare(fs, roots.Snapshot(1), "/one", roots.Snapshot(2), "/two", OPT_DEFAULTS, 1);
    EXPECT_EQ(refused.error.substr(0, 5), "/two/") << refused.error;
    EXPECT_NE(refused.error.find(std::strerror(ENOTSUP)), std::string::npos) << refused.error;
}

// Apply puts the recorded root in the rows of the snapshot's side.
TEST(Snapshot, RowsShowTheRecordedRoot) {
    test::CMemoryFileSystem fs;
    fs.File("/data/a", "1");
    fs.File("/elsewhere/a", "2");
    SnapshotFiles files;
    files.Record(fs, "/data", "d.db");
    CSnapshotRoots roots;
    std::string error;
    ASSERT_TRUE(roots.Open(1, files.Path("d.db"), error)) << error;
    ASSERT_TRUE(roots.Open(2, "/elsewhere", error));  // no snapshot: a directory root
    EXPECT_EQ(roots.Snapshot(2), nullptr);
    CCompareEngine engine(fs);
    roots.Apply(engine, files.Path("d.db"), "/elsewhere");
    test::CRecordingSink sink;
    engine.m_pList = &sink;
    engine.ScanTrees();
    engine.CompareAll();
    EXPECT_EQ(
        sink.rows,
        (std::vector<Row>{{"/data/a", "/elsewhere/a", "Binary compare difference", ICON_FILE}}));
    engine.SetFileSystems(nullptr, nullptr);
}

// A snapshot file may be opened at its root or at a directory below it.
TEST(Snapshot, OpenRootTakesTheRecordedRootAndItsDirectories) {
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    SnapshotFiles files;
    const auto snapshot = files.Record(fs, "/one", "one.db");
    struct Case {
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"/one", 0},
        {"/one/", 0},
        {"/one/sub", 0},
        {"/one/sub/deep/", 0},
        {"/on", ENOENT},
        {"/one/nothing", ENOENT},
        {"/one/plain.txt", ENOTDIR},
        {"/two", ENOENT},
        {"/one/sub/deep/leaf.c/x", ENOTDIR},
    };
    for (const Case& c : cases) {
        int error = 0;
        const auto dir = snapshot->OpenRoot(c.path, error);
        EXPECT_EQ(dir != nullptr, c.error == 0) << c.path;
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << c.path;
        }
    }
}

TEST(Snapshot, RecordedRootIsAbsoluteAndPlain) {
    struct Case {
        const char* path;
        const char* cwd;
        const char* root;
    };
    const Case cases[] = {
        {"/data/tree", "/home", "/data/tree"},
        {"/data/tree/", "/home", "/data/tree"},
        {"tree", "/home/me", "/home/me/tree"},
        {".", "/home/me", "/home/me"},
        {"./a//b/./", "/x", "/x/a/b"},
        {"../up", "/x/y", "/x/y/../up"},
        {"/", "/x", "/"},
        {".", "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordedRootFor(c.path, c.cwd), c.root) << c.path << " in " << c.cwd;
    }
}

// A failed or cancelled snapshot leaves no file, neither under its name nor a temporary one,
// and an older snapshot of the same name stays as it was.
TEST(Snapshot, AFailedOrCancelledSnapshotLeavesNoFile) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "old.db");
    const std::string old = ReadBytes(files.Path("old.db"));

    struct Case {
        const char* what;
        std::function<void(test::CMemoryFileSystem&, CSnapshotWriter&)> arrange;
        SnapshotResult::Status status;
        std::string error;
    };
    const Case cases[] = {
        {"read error", [](auto& f, auto&) { f.At("/one/big").readErrorAt = 1000; },
         SnapshotResult::Status::Failed, "Cannot read \"/one/big\": Input/output error"},
        {"cancelled while listing",
         [](auto& f, CSnapshotWriter& w) {
             f.onReach = [&w](const std::string& path) {
                 if (path == "/one/sub/deep") {
                     w.RequestCancel();
                 }
             };
         },
         SnapshotResult::Status::Cancelled, ""},
        // Hashing an endless file ends only with the cancel, which comes from another thread.
        {"cancelled while hashing", [](auto& f, auto&) { f.At("/one/big").endless = true; },
         SnapshotResult::Status::Cancelled, ""},
        {"cancelled before it started", [](auto&, CSnapshotWriter& w) { w.RequestCancel(); },
         SnapshotResult::Status::Cancelled, ""},
        {"no root", [](auto& f, auto&) { f.Remove("/one"); }, SnapshotResult::Status::Failed,
         "\"/one\": No such file or directory"},
    };
    for (const Case& c : cases) {
        test::CMemoryFileSystem tree;
        BuildTree(tree, "/one");
        CSnapshotWriter writer(tree);
        c.arrange(tree, writer);
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            while (!done && tree.EndlessReads() < 100) {
                std::this_thread::yield();
            }
            if (!done) {
                writer.RequestCancel();
            }
        });
        SnapshotSettings settings;
        settings.root = settings.recordedRoot = "/one";
        const SnapshotResult result = writer.Write(settings, files.Path("old.db"));
        done = true;
        canceller.join();
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(files.Names(), std::vector<std::string>{"old.db"}) << c.what;
        EXPECT_EQ(ReadBytes(files.Path("old.db")), old) << c.what;
    }
}

// A target that cannot be written fails before anything is recorded, and so does one that is
// no regular file: a symbolic link (wherever it points), a device, a FIFO or a socket stays as
// it is instead of being replaced by the snapshot.
TEST(Snapshot, AnUnwritableTargetFailsAtOnce) {
    SnapshotFiles files;
    std::filesystem::create_directory(files.Path("dir"));
    std::ofstream(files.Path("kept.db")) << "not to be touched";
    ASSERT_EQ(::symlink("kept.db", files.Path("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", files.Path("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(files.Path("fifo").c_str(), 0600), 0);
    std::vector<std::string> names = {"dangling", "dir", "fifo", "kept.db", "link"};
    // A node of /dev/null's kind, where the system lets the test make one.
    const bool device = ::mknod(files.Path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (device) {
        names.push_back("null");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = files.Path("socket");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    names.push_back("socket");
    std::sort(names.begin(), names.end());
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    struct Case {
        std::string file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {files.Path("missing/s.db"), "No such file or directory"},
        {files.Path("dir"), "Is a directory"},
        {files.Path("dir/"), "Is a directory"},
        {files.Path("link"), "a symbolic link, not a regular file"},
        {files.Path("dangling"), "a symbolic link, not a regular file"},
        {files.Path("fifo"), "a FIFO, not a regular file"},
        {files.Path("socket"), "a socket, not a regular file"},
    };
    if (device) {
        cases.push_back({files.Path("null"), "a character device, not a regular file"});
    }
    for (const Case& c : cases) {
        struct stat before {};
        ::lstat(c.file.c_str(), &before);
        int listings = 0;
        fs.onReach = [&](const std::string&) { ++listings; };
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = settings.recordedRoot = "/one";
        const SnapshotResult result = writer.Write(settings, c.file);
        EXPECT_EQ(result.status, SnapshotResult::Status::Failed) << c.file;
        EXPECT_EQ(result.error, "Cannot write \"" + c.file + "\": " + c.reason);
        EXPECT_EQ(listings, 0) << c.file;
        struct stat after {};
        ::lstat(c.file.c_str(), &after);
        EXPECT_EQ(after.st_mode, before.st_mode) << c.file;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.file;
    }
    ::close(listener);
    fs.onReach = {};
    EXPECT_EQ(files.Names(), names);
    EXPECT_EQ(ReadBytes(files.Path("kept.db")), "not to be touched");
}

// A snapshot that replaces another keeps the old file's permission bits, and its owner where
// the process may give it; the temporary file has them before anything is written into it, so
// that a private snapshot is never readable by others while it is made.
TEST(Snapshot, AReplacedSnapshotKeepsThePermissions) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    const bool root = ::geteuid() == 0;
    for (const mode_t mode : {0600, 0640, 0444, 0755}) {
        const std::string file = files.Path("s.db");
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
        }
        mode_t whileWritten = 0;
        fs.onReach = [&](const std::string& path) {
            if (path != "/one/sub") {
                return;
            }
            for (const std::string& name : files.Names()) {
                if (name.starts_with("s.db.tmp-")) {
                    struct stat st {};
                    ::stat(files.Path(name).c_str(), &st);
                    whileWritten = st.st_mode & 07777;
                }
            }
        };
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = settings.recordedRoot = "/one";
        const SnapshotResult result = writer.Write(settings, file);
        ASSERT_EQ(result.status, SnapshotResult::Status::Written) << result.error;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(whileWritten, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 8765u);
        }
        std::string error;
        EXPECT_TRUE(CSnapshotFileSystem::Open(file, error)) << error;
    }
    fs.onReach = {};
}

// The temporary files that killed runs left beside the target are removed by the next snapshot
// to it: those of its temporary names that no run holds. A run under way holds its own (the
// test stands for one), and any other name stays.
TEST(Snapshot, TemporaryFilesOfKilledRunsAreRemoved) {
    SnapshotFiles files;
    const std::vector<std::string> left = {"s.db.tmp-AbC123", "s.db.tmp-zzzzzz"};
    const std::vector<std::string> kept = {
        "other.db.tmp-AbC123", "s.db.tmp-12345",  "s.db.tmp-1234567", "s.db.tmp-ab_def",
        "s.db.tmp-held00",     "s.db.tmp-link00", "s.db.tmp-fifo00"};
    for (const std::string& name : left) {
        std::ofstream(files.Path(name)) << "left";
    }
    for (const std::string& name : kept) {
        std::ofstream(files.Path(name)) << "kept";
    }
    std::filesystem::remove(files.Path("s.db.tmp-link00"));
    ASSERT_EQ(::symlink("s.db.tmp-AbC123", files.Path("s.db.tmp-link00").c_str()), 0);
    std::filesystem::remove(files.Path("s.db.tmp-fifo00"));
    ASSERT_EQ(::mkfifo(files.Path("s.db.tmp-fifo00").c_str(), 0600), 0);
    const int held = ::open(files.Path("s.db.tmp-held00").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    // While the tree is recorded, the run's own temporary file is held.
    int lockedByRun = -1;
    fs.onReach = [&](const std::string& path) {
        if (path != "/one/sub") {
            return;
        }
        for (const std::string& name : files.Names()) {
            if (name.starts_with("s.db.tmp-") &&
                std::find(kept.begin(), kept.end(), name) == kept.end()) {
                const int fd = ::open(files.Path(name).c_str(), O_RDONLY);
                lockedByRun = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                ::close(fd);
            }
        }
    };
    CSnapshotWriter writer(fs);
    SnapshotSettings settings;
    settings.root = settings.recordedRoot = "/one";
    const SnapshotResult result = writer.Write(settings, files.Path("s.db"));
    ::close(held);
    ASSERT_EQ(result.status, SnapshotResult::Status::Written) << result.error;
    EXPECT_EQ(lockedByRun, 1);
    std::vector<std::string> expected = kept;
    expected.push_back("s.db");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files.Names(), expected);
}

// A cancel that comes once the file is complete still keeps the old one, up to the rename;
// one that comes after it changes nothing: the Write is Written.
TEST(Snapshot, ACancelAtTheCommitKeepsTheOldFileUntilTheRename) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "s.db");
    const std::string old = ReadBytes(files.Path("s.db"));
    fs.File("/one/new file", "new");
    struct Case {
        SnapshotCommitPoint point;
        SnapshotResult::Status status;
        bool replaced;
    };
    const Case cases[] = {
        {SnapshotCommitPoint::BeforeRename, SnapshotResult::Status::Cancelled, false},
        {SnapshotCommitPoint::AfterRename, SnapshotResult::Status::Written, true},
    };
    for (const Case& c : cases) {
        CSnapshotWriter writer(fs);
        SetSnapshotCommitHook([&](SnapshotCommitPoint point) {
            if (point == c.point) {
                writer.RequestCancel();
            }
        });
        SnapshotSettings settings;
        settings.root = settings.recordedRoot = "/one";
        const SnapshotResult result = writer.Write(settings, files.Path("s.db"));
        SetSnapshotCommitHook({});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(files.Names(), std::vector<std::string>{"s.db"});
        EXPECT_EQ(ReadBytes(files.Path("s.db")) != old, c.replaced);
        std::string error;
        const auto snapshot = CSnapshotFileSystem::Open(files.Path("s.db"), error);
        ASSERT_TRUE(snapshot) << error;
        EXPECT_EQ(snapshot->Entries(), c.replaced ? 13u : 12u);
        if (c.replaced) {
            // The next case starts from the old file again.
            std::ofstream(files.Path("s.db"), std::ios::binary) << old;
        }
    }
}

// A file that is no snapshot, of a newer schema, cut short or damaged is an error that says
// which, never a tree: when it is opened, or, for a row that is damaged, when the compare reads
// its directory.
TEST(Snapshot, FilesThatCannotBeReadAreErrors) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    for (int i = 0; i < 400; ++i) {
        fs.File("/one/many/file-with-a-long-name-" + std::to_string(i), std::to_string(i));
    }
    files.Record(fs, "/one", "good.db");
    const std::string good = ReadBytes(files.Path("good.db"));
    // The page size, as the header gives it (bytes 16 and 17, big-endian; 1 for 65536).
    ASSERT_GT(good.size(), 100u);
    std::size_t page =
        static_cast<unsigned char>(good[16]) * 256u + static_cast<unsigned char>(good[17]);
    page = page == 1 ? 65536 : page;
    ASSERT_GT(good.size(), 4 * page);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(files.Path(name), std::ios::binary) << bytes;
        return files.Path(name);
    };
    const auto copy = [&](const std::string& name) { return write(name, good); };

    struct Case {
        const char* what;
        std::function<std::string()> make;  // makes the file, returns its path
        const char* error;                  // what the reason starts with
    };
    const Case cases[] = {
        {"text", [&] { return write("text", "just some text\n"); },
         "not a snapshot: no SQLite database"},
        {"empty", [&] { return write("empty", ""); }, "not a snapshot: no SQLite database"},
        {"another database",
         [&] {
             const std::string path = files.Path("other.db");
             Sql(path, "CREATE TABLE meta(key, value); INSERT INTO meta VALUES ('schema', '1')");
             return path;
         },
         "not a snapshot: an SQLite database of another kind"},
        {"newer schema",
         [&] {
             const std::string path = copy("newer.db");
             Sql(path, "UPDATE meta SET value = '4' WHERE key = 'schema'");
             return path;
         },
         "snapshot schema 4 is newer than this program reads (3)"},
        {"no meta table",
         [&] {
             const std::string path = copy("nometa.db");
             Sql(path, "DROP TABLE meta");
             return path;
         },
         "damaged snapshot: no such table: meta"},
        {"entries deleted",
         [&] {
             const std::string path = copy("deleted.db");
             Sql(path, "DELETE FROM entry WHERE length(name) % 3 = 0");
             return path;
         },
         "damaged snapshot: "},
        {"an entry in no directory",
         [&] {
             const std::string path = copy("orphan.db");
             Sql(path, "UPDATE entry SET dir = 999 WHERE name = CAST('plain.txt' AS BLOB)");
             return path;
         },
         "damaged snapshot: an entry without its directory"},
        {"a digest cut short",
         [&] {
             const std::string path = copy("digest.db");
             Sql(path, "UPDATE entry SET digest = x'0102' WHERE name = CAST('plain.txt' AS BLOB)");
             return path;
         },
         "damaged snapshot: a file without its digest"},
        {"a name with a slash",
         [&] {
             const std::string path = copy("slash.db");
             Sql(path,
                 "UPDATE entry SET name = CAST('a/b' AS BLOB) WHERE name = CAST('plain.txt' AS "
                 "BLOB)");
             return path;
         },
         "damaged snapshot: an entry without a proper name"},
        {"a page of zeros",
         [&] {
             std::string bytes = good;
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page),
                       bytes.begin() + static_cast<std::ptrdiff_t>(3 * page), '\0');
             return write("zeroed.db", bytes);
         },
         "damaged snapshot: "},
        {"cut to its header", [&] { return write("cut100.db", good.substr(0, 100)); },
         "damaged snapshot: "},
        {"cut to its first page", [&] { return write("cut1.db", good.substr(0, page)); },
         "damaged snapshot: "},
        {"cut in half", [&] { return write("half.db", good.substr(0, good.size() / 2)); },
         "damaged snapshot: "},
        {"last page missing", [&] { return write("short.db", good.substr(0, good.size() - page)); },
         "damaged snapshot: "},
        {"missing", [&] { return files.Path("nothing.db"); }, "No such file or directory"},
    };
    for (const Case& c : cases) {
        const std::string path = c.make();
        const std::string damage = DamageOf(path);
        EXPECT_EQ(damage.substr(0, std::strlen(c.error)), c.error) << c.what << ": " << damage;
        std::string error;
        const bool opens = CSnapshotFileSystem::Open(path, error) != nullptr;
        // Through the front ends' helper the message names the file.
        CSnapshotRoots roots;
        std::string message;
        if (CSnapshotRoots::NamesSnapshot(path)) {
            EXPECT_EQ(roots.Open(1, path, message), opens) << c.what;
            if (!opens) {
                EXPECT_EQ(message, "\"" + path + "\": " + error) << c.what;
            }
        } else {
            // No SQLite file at all: the root is checked as a directory, as any other path.
            EXPECT_TRUE(roots.Open(1, path, message)) << c.what;
            EXPECT_EQ(roots.Snapshot(1), nullptr) << c.what;
        }
    }
}

// Every value a snapshot records for an entry reads back as it was written, at either end of
// its range and in a directory of many entries found by name among them: times far from each
// other and from zero, the largest size, inode and ids, extended attributes and ACLs, a link's
// target and a file's digest.
TEST(Snapshot, EveryRecordedValueReadsBackExactly) {
    test::CMemoryFileSystem fs;
    for (int i = 0; i < 300; ++i) {
        fs.File("/r/many/f" + std::to_string(i * 7919 % 1000), std::string(i % 5, 'x'), i);
    }
    fs.File("/r/a", "a");
    fs.File("/r/b", "b");
    fs.File("/r/c", "c");
    fs.Link("/r/l", std::string(200, 't'));
    SnapshotFiles files;
    ASSERT_TRUE(files.Record(fs, "/r", "r.db"));
    struct Case {
        const char* name;
        std::int64_t atime, ctime, mtime, size, inode, changed;
        std::int64_t mode, owner, group;
        const char* xattrs;  // as hex
        const char* acl;
    };
    constexpr std::int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    const Case cases[] = {
        {"a", 0, 0, 0, 0, 0, 0, 0, 0, 0, "", ""},
        {"b", kMax, kMin, kMax, kMax, -1, kMin, 07777, 0xFFFFFFFF, 0xFFFFFFFF, "6100010000007A",
         "u::rwx,g::r-x,o::r--|u::rwx"},
        {"c", -1, kMax, kMin, 1, kMax, kMax, 0644, 1000, 100, "610000000000620002000000797A",
         "u::rw-"},
        {"l", 133000000000000001, 133000000000000000, 133000000000000002, 200, 12345678901, 7, 0777,
         0, 0, "", ""},
    };
    std::string sql;
    for (const Case& c : cases) {
        const std::string name = "CAST('" + std::string(c.name) + "' AS BLOB)";
        sql += "UPDATE entry SET atime = " + std::to_string(c.atime) +
               ", ctime = " + std::to_string(c.ctime) + ", mtime = " + std::to_string(c.mtime) +
               ", size = " + std::to_string(c.size) + " WHERE name = " + name + ";";
        sql += "UPDATE extra SET ino = " + std::to_string(c.inode) +
               ", changed = " + std::to_string(c.changed) + ", mode = " + std::to_string(c.mode) +
               ", owner = " + std::to_string(c.owner) + ", grp = " + std::to_string(c.group) +
               ", xattrs = x'" + c.xattrs + "', acl = CAST('" + c.acl +
               "' AS BLOB) WHERE name = " + name + ";";
    }
    Sql(files.Path("r.db"), sql);
    std::string error;
    const auto snapshot = CSnapshotFileSystem::Open(files.Path("r.db"), error);
    ASSERT_TRUE(snapshot) << error;
    int openError = 0;
    const auto root = snapshot->OpenRoot("/r", openError);
    ASSERT_TRUE(root);
    const auto unhex = [](std::string_view hex) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        }
        return bytes;
    };
    for (const Case& c : cases) {
        EntryInfo info;
        ASSERT_TRUE(root->Lookup(c.name, ~0u, info)) << c.name;
        EXPECT_EQ(info.accessTime, static_cast<std::uint64_t>(c.atime)) << c.name;
        EXPECT_EQ(info.creationTime, static_cast<std::uint64_t>(c.ctime)) << c.name;
        EXPECT_EQ(info.modificationTime, static_cast<std::uint64_t>(c.mtime)) << c.name;
        EXPECT_EQ(info.size, static_cast<std::uint64_t>(c.size)) << c.name;
        EXPECT_EQ(info.inode, static_cast<std::uint64_t>(c.inode)) << c.name;
        EXPECT_EQ(info.changeTime, static_cast<std::uint64_t>(c.changed)) << c.name;
        EXPECT_EQ(info.mode, static_cast<std::uint32_t>(c.mode)) << c.name;
        EXPECT_EQ(info.owner, static_cast<std::uint32_t>(c.owner)) << c.name;
        EXPECT_EQ(info.group, static_cast<std::uint32_t>(c.group)) << c.name;
        EXPECT_EQ(info.xattrs, unhex(c.xattrs)) << c.name;
        EXPECT_EQ(info.acl, c.acl) << c.name;
    }
    // The link's target and a file's digest, as the live side would give them.
    int readError = 0;
    const auto link = root->OpenForReading("l", readError);
    ASSERT_TRUE(link);
    char target[300];
    EXPECT_EQ(std::string(target, static_cast<std::size_t>(link->Read(target, sizeof(target)))),
              std::string(200, 't'));
    const auto file = root->OpenForReading("a", readError);
    ASSERT_TRUE(file);
    HashAlgorithm algorithm{};
    std::string digest;
    ASSERT_TRUE(file->RecordedDigest(algorithm, digest));
    CContentHash hash(HashAlgorithm::Xxh3_128);
    hash.Update("a", 1);
    EXPECT_EQ(algorithm, HashAlgorithm::Xxh3_128);
    EXPECT_EQ(digest, hash.Final());
    // Each of many entries is found by its name, and none that is not there.
    const auto many = root->OpenDirectory("many");
    ASSERT_TRUE(many);
    std::vector<std::string> listed;
    ASSERT_TRUE(many->List([&](std::string_view name, bool) { listed.emplace_back(name); }));
    EXPECT_EQ(listed.size(), 300u);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    for (int i = 0; i < 300; ++i) {
        EntryInfo info;
        const std::string name = "f" + std::to_string(i * 7919 % 1000);
        ASSERT_TRUE(many->Lookup(name, 0, info)) << name;
        EXPECT_EQ(info.size, static_cast<std::uint64_t>(i % 5)) << name;
        EXPECT_EQ(info.modificationTime, static_cast<std::uint64_t>(i)) << name;
        EXPECT_FALSE(many->Lookup(name + "x", 0, info)) << name;
    }
    EntryInfo none;
    EXPECT_FALSE(many->Lookup("", 0, none));
    EXPECT_FALSE(many->Lookup("f", 0, none));
    EXPECT_FALSE(many->Lookup("zzz", 0, none));
}

// A snapshot comes from anywhere. A crafted one, whose tables hold values of other types or out
// of range, whose counts are short, whose directories go round in a circle, or that holds a
// view, a trigger or an index of its own, is damaged: the reader never trusts it to keep to the
// format, so it neither reads outside what it holds nor takes a tree from it (where it finds the
// damage only as a directory is read, the compare stops with it).
TEST(Snapshot, CraftedFilesAreDamaged) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "good.db");
    const std::string good = ReadBytes(files.Path("good.db"));
    int n = 0;
    const auto crafted = [&](const std::string& sql) {
        const std::string path = files.Path("crafted" + std::to_string(n++) + ".db");
        std::ofstream(path, std::ios::binary) << good;
        Sql(path, sql);
        return path;
    };
    struct Case {
        const char* what;
        std::string sql;     // applied to a copy of a good snapshot
        const char* reason;  // after "damaged snapshot: "
    };
    const Case cases[] = {
        // One directory's entries in two runs (integers sort before blobs, and a blob reads as
        // the integer it spells), with a name after the others or before them: a directory's
        // entries must never be searched past its own run.
        {"a directory's id as a blob among integers",
         "INSERT INTO entry SELECT CAST(dir AS BLOB), CAST('zz' AS BLOB), kind, attributes,"
         " atime, ctime, mtime, size, target, digest, error FROM entry WHERE dir = 1 AND"
         " name = CAST('plain.txt' AS BLOB);"
         "UPDATE meta SET value = CAST(value + 1 AS TEXT) WHERE key = 'entries'",
         "an entry without its directory"},
        {"a directory's id as a blob, first in the order",
         "INSERT INTO entry SELECT CAST(dir AS BLOB), CAST('a' AS BLOB), kind, attributes,"
         " atime, ctime, mtime, size, target, digest, error FROM entry WHERE dir = 1 AND"
         " name = CAST('plain.txt' AS BLOB);"
         "UPDATE meta SET value = CAST(value + 1 AS TEXT) WHERE key = 'entries'",
         "an entry without its directory"},
        {"an entry's name as text",
         "UPDATE entry SET name = CAST(name AS TEXT) WHERE name = CAST('plain.txt' AS BLOB)",
         "an entry without a proper name"},
        {"a directory's name as text",
         "UPDATE dir SET name = CAST(name AS TEXT) WHERE name = CAST('sub' AS BLOB)",
         "a directory without a proper name"},
        {"a time as text", "UPDATE entry SET mtime = 'noon' WHERE kind = 0", "a time out of range"},
        {"a size as a real number", "UPDATE dir SET size = 1.5", "a size out of range"},
        {"attributes beyond those kept", "UPDATE entry SET attributes = 16 WHERE kind = 0",
         "attributes out of range"},
        {"negative attributes", "UPDATE dir SET attributes = -1", "attributes out of range"},
        {"an error out of range", "UPDATE entry SET error = 99999, digest = NULL WHERE kind = 0",
         "an entry with an unknown error"},
        {"a kind out of range", "UPDATE entry SET kind = 1 WHERE kind = 3",
         "an entry of an unknown kind"},
        {"a digest on a link", "UPDATE entry SET digest = x'00' WHERE kind = 2",
         "a digest of no file"},
        {"a digest as text",
         "UPDATE entry SET digest = CAST(digest AS TEXT) WHERE name = CAST('plain.txt' AS BLOB)",
         "a digest of no file"},
        {"a fact as a blob", "UPDATE meta SET value = CAST(value AS BLOB) WHERE key = 'root'",
         "a fact that is no text"},
        {"a count with more after it",
         "UPDATE meta SET value = value || 'x' WHERE key = 'directories'",
         "no count of directories"},
        {"more entries than recorded",
         "UPDATE meta SET value = CAST(value - 1 AS TEXT) WHERE key = 'entries'",
         "more entries than it records"},
        {"more directories than recorded",
         "UPDATE meta SET value = CAST(value - 1 AS TEXT) WHERE key = 'directories'",
         "more directories than it records"},
        {"directories in a circle",
         "UPDATE dir SET parent = (SELECT id FROM dir WHERE name = CAST('deep' AS BLOB))"
         " WHERE name = CAST('sub' AS BLOB)",
         "a directory that is not below the root"},
        {"a directory not listed that holds entries",
         "UPDATE dir SET unlisted = 1 WHERE name = CAST('sub' AS BLOB)",
         "a directory that was not listed holds entries"},
        {"entry as a view of a table",
         "ALTER TABLE entry RENAME TO stored; CREATE VIEW entry AS SELECT * FROM stored",
         "a table that is no part of a snapshot: \"stored\""},
        {"a trigger", "CREATE TRIGGER t AFTER INSERT ON meta BEGIN SELECT 1; END",
         "a trigger that is no part of a snapshot: \"t\""},
        {"an index of its own", "CREATE INDEX by_size ON entry(size)",
         "an index that is no part of a snapshot: \"by_size\""},
        {"a column of another type",
         "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'name BLOB',"
         " 'name TEXT') WHERE name = 'dir'",
         "the table dir is not as a snapshot makes it"},
        {"no path view", "DROP VIEW path", "no such view: path"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DamageOf(crafted(c.sql)), std::string("damaged snapshot: ") + c.reason) << c.what;
    }
}

// A snapshot whose rows are damaged in one directory opens, and a compare against it stops with
// the damage where it reads that directory: no row of the directory, none that says an entry of
// it does not exist, on one thread or several, and again in the next run.
TEST(Snapshot, DamageFoundInADirectoryEndsTheRunWithoutARowOfIt) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "d.db");
    Sql(files.Path("d.db"),
        "UPDATE entry SET digest = x'0102' WHERE name = CAST('leaf.c' AS BLOB)");
    std::string error;
    const auto snapshot = CSnapshotFileSystem::Open(files.Path("d.db"), error);
    ASSERT_TRUE(snapshot) << error;
    for (const unsigned threads : {1u, 4u, 1u}) {
        const Outcome outcome =
            Compare(fs, snapshot.get(), "/one", nullptr, "/one", OPT_DEFAULTS, threads);
        EXPECT_EQ(outcome.error, "Cannot go on: damaged snapshot: a file without its digest")
            << threads;
        for (const Row& row : outcome.rows) {
            EXPECT_EQ((row.one + row.two).find("deep"), std::string::npos) << row;
        }
    }
}

// Nothing in a snapshot makes reading it endless: tables that are views yielding nothing for
// ever or rows without end, and a FIFO in place of the file, are errors at once.
TEST(Snapshot, NothingMakesReadingEndless) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "good.db");
    const std::string good = ReadBytes(files.Path("good.db"));
    const auto crafted = [&](const std::string& name, const std::string& sql) {
        const std::string path = files.Path(name);
        std::ofstream(path, std::ios::binary) << good;
        Sql(path, sql);
        return path;
    };
    const std::string columns =
        "(dir, name, kind, attributes, atime, ctime, mtime, size, target, digest, error)";
    struct Case {
        const char* what;
        std::string path;
        const char* error;
    };
    ASSERT_EQ(::mkfifo(files.Path("fifo").c_str(), 0600), 0);
    const Case cases[] = {
        {"a recursive view that yields nothing",
         crafted("nothing.db",
                 "DROP TABLE entry; CREATE VIEW entry" + columns +
                     " AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                     " SELECT 1, x'61', 0, 0, 0, 0, 0, 0, NULL, NULL, NULL FROM r WHERE n < 0"),
         "damaged snapshot: entry is no table"},
        {"a view of endless rows",
         crafted("endless.db",
                 "DROP TABLE entry; CREATE VIEW entry" + columns +
                     " AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
                     " SELECT 1, CAST(n AS BLOB), 3, 0, 0, 0, 0, 0, NULL, NULL, NULL FROM r"),
         "damaged snapshot: entry is no table"},
        {"a FIFO", files.Path("fifo"), "not a snapshot: not a regular file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CSnapshotFileSystem::Open(c.path, error), nullptr) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Reading a snapshot writes nothing: one in WAL journal mode (as sqlite3 may leave it) is read
// from the file alone, with no -wal or -shm file made beside it, in a directory that cannot be
// written as in any other.
TEST(Snapshot, ReadingASnapshotWritesNothingBesideIt) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "wal.db");
    Sql(files.Path("wal.db"), "PRAGMA journal_mode = WAL");
    ASSERT_EQ(files.Names(), std::vector<std::string>{"wal.db"});
    const std::string bytes = ReadBytes(files.Path("wal.db"));
    ASSERT_EQ(bytes[18], 2) << "WAL mode";
    ASSERT_EQ(::chmod(files.Path("").c_str(), 0555), 0);
    std::string error;
    const auto snapshot = CSnapshotFileSystem::Open(files.Path("wal.db"), error);
    ::chmod(files.Path("").c_str(), 0755);
    ASSERT_TRUE(snapshot) << error;
    EXPECT_EQ(snapshot->Entries(), 12u);
    EXPECT_EQ(files.Names(), std::vector<std::string>{"wal.db"});
    EXPECT_EQ(ReadBytes(files.Path("wal.db")), bytes);
    test::CMemoryFileSystem same;
    BuildTree(same, "/one");
    const Outcome outcome = Compare(same, snapshot.get(), "/one", nullptr, "/one", OPT_DEFAULTS, 1);
    EXPECT_EQ(outcome.error, "");
}

// The reader names the file to SQLite as a URI: a name that holds what a URI gives a meaning to
// ('?', '#', '%'), a space or a byte that is no UTF-8 opens as any other, and so does a path
// that starts with two slashes.
TEST(Snapshot, AFileOfAnyNameOpens) {
    SnapshotFiles files;
    test::CMemoryFileSystem fs;
    BuildTree(fs, "/one");
    files.Record(fs, "/one", "good.db");
    const std::string good = ReadBytes(files.Path("good.db"));
    for (const std::string name : {"a?b=1#c%41d e.db", "caf\xE9.db", "%3F", "?"}) {
        std::ofstream(files.Path(name), std::ios::binary) << good;
        std::string error;
        EXPECT_TRUE(CSnapshotFileSystem::Open(files.Path(name), error)) << name << ": " << error;
        EXPECT_TRUE(CSnapshotFileSystem::Open("/" + files.Path(name), error))
            << name << ": " << error;
    }
}

// The snapshot files kept in fuzz/regressions: each broke the reader once (a crash, a read past
// a buffer, a reading without end) or was read wrongly. Each is refused with its reason, or read
// as the snapshot it is; every name of one that is read can be looked up and opened, and it
// compares with itself.
TEST(Snapshot, FilesThatOnceBrokeTheReader) {
    const std::map<std::string, std::string> known = {
        {"split-run.db", "damaged snapshot: an entry without its directory"},
        {"split-run-late.db", "damaged snapshot: an entry without its directory"},
        {"view-yields-nothing.db", "damaged snapshot: entry is no table"},
        {"view-endless-rows.db", "damaged snapshot: entry is no table"},
        {"wal-mode.db", ""},
    };
    std::size_t found = 0;
    for (const auto& file : std::filesystem::directory_iterator(SNAPSHOT_REGRESSIONS_DIR)) {
        const std::string name = file.path().filename().string();
        std::string error;
        const std::unique_ptr<CSnapshotFileSystem> snapshot =
            CSnapshotFileSystem::Open(file.path().string(), error);
        if (const auto it = known.find(name); it != known.end()) {
            ++found;
            EXPECT_EQ(error, it->second) << name;
        }
        if (!snapshot) {
            EXPECT_TRUE(error.starts_with("damaged snapshot: ") ||
                        error.starts_with("not a snapshot: "))
                << name << ": " << error;
            continue;
        }
        int openError = 0;
        std::vector<std::unique_ptr<IDirectory>> dirs;
        dirs.push_back(snapshot->OpenRoot(snapshot->RecordedRoot(), openError));
        ASSERT_TRUE(dirs.back()) << name;
        std::size_t directories = 0;
        while (!dirs.empty()) {
            const std::unique_ptr<IDirectory> dir = std::move(dirs.back());
            dirs.pop_back();
            ++directories;
            std::vector<std::pair<std::string, bool>> names;
            dir->List([&](std::string_view n, bool isDir) { names.emplace_back(n, isDir); });
            for (const auto& [entry, isDir] : names) {
                EntryInfo info;
                EXPECT_TRUE(dir->Lookup(entry, ~0u, info)) << name << ": " << entry;
                if (isDir) {
                    dirs.push_back(dir->OpenDirectory(entry));
                    ASSERT_TRUE(dirs.back()) << name << ": " << entry;
                } else {
                    int readError = 0;
                    dir->OpenForReading(entry, readError);
                }
            }
        }
        EXPECT_EQ(directories, snapshot->Directories()) << name;
        const Outcome self = Compare(*snapshot, snapshot.get(), snapshot->RecordedRoot(),
                                     snapshot.get(), snapshot->RecordedRoot(), kEveryTest, 1);
        EXPECT_EQ(self.error, "") << name;
    }
    EXPECT_EQ(found, known.size());
}

// The same round trip on the machine's file system: every kind of entry there is, attributes
// from permissions, names and extended attributes, and times to the nanosecond.
TEST(SnapshotRealTree, SnapshotsCompareAsTheTreesThemselves) {
    const auto build = [](test::CTempTree& tree, const std::string& root) {
        tree.File(root + "/plain.txt", "hello", 1000000);
        tree.File(root + "/caf\xE9", "latin-1", 1000001);
        tree.File(root + "/tab\there", "t");
        tree.File(root + "/line\nbreak", "n");
        tree.File(root + "/.hidden", "h");
        tree.File(root + "/readonly", "r");
        tree.Chmod(root + "/readonly", 0444);
        tree.File(root + "/big", std::string(400000, 'b'));
        tree.File(root + "/sub/deep/leaf", "leaf", 1000002);
        tree.Touch(root + "/sub/deep", 1000003, 123456700);
        tree.Touch(root + "/sub", 1000004);
        tree.Symlink(root + "/link", "plain.txt");
        tree.Symlink(root + "/dangling", "nowhere");
        tree.Fifo(root + "/fifo");
        tree.Dir(root + "/empty dir");
        ::setxattr(tree.Path(root + "/plain.txt").c_str(), "user.DOSATTRIB", "0x24", 4, 0);
        tree.Touch(root, 1000005);
    };
    struct RealChange {
        const char* what;
        std::function<void(test::CTempTree&)> make;
    };
    const RealChange realChanges[] = {
        {"nothing", [](test::CTempTree&) {}},
        {"content, same size and time",
         [](test::CTempTree& t) { t.File("two/plain.txt", "HELLO", 1000000); }},
        {"last byte of a long file",
         [](test::CTempTree& t) {
             std::string content(400000, 'b');
             content.back() = 'c';
             t.File("two/big", content);
         }},
        {"modification time, to the nanosecond",
         [](test::CTempTree& t) { t.Touch("two/sub/deep", 1000003, 123456800); }},
        {"read-only", [](test::CTempTree& t) { t.Chmod("two/readonly", 0644); }},
        {"link target",
         [](test::CTempTree& t) {
             std::filesystem::remove(t.Path("two/link"));
             t.Symlink("two/link", "plain.tx");
         }},
        {"fifo made a file",
         [](test::CTempTree& t) {
             std::filesystem::remove(t.Path("two/fifo"));
             t.File("two/fifo", "");
         }},
        {"file removed, directory added",
         [](test::CTempTree& t) {
             std::filesystem::remove(t.Path("two/tab\there"));
             t.File("two/new/x", "x");
         }},
        {"DOS attributes",
         [](test::CTempTree& t) {
             ::setxattr(t.Path("two/plain.txt").c_str(), "user.DOSATTRIB", "0x20", 4, 0);
         }},
    };
    for (const RealChange& change : realChanges) {
        test::CTempTree tree;
        build(tree, "one");
        build(tree, "two");
        change.make(tree);
        // Restore the times the building changed (a file made in a directory touches it).
        tree.Touch("one/sub", 1000004);
        tree.Touch("two/sub", 1000004);
        tree.Touch("one", 1000005);
        tree.Touch("two", 1000005);
        SnapshotFiles files;
        IFileSystem& native = NativeFileSystem();
        const std::string one = tree.Path("one"), two = tree.Path("two");
        const auto snapOne = files.Record(native, one, "one.db");
        const auto snapTwo = files.Record(native, two, "two.db", HashAlgorithm::Sha256);
        ASSERT_TRUE(snapOne && snapTwo);
        for (const CompareOptions options :
             {OPT_DEFAULTS, kEveryTest, kEveryTest & ~OPT_SHOW_DIFFERENCES}) {
            const std::string what = std::string(change.what) + ", " + std::to_string(options);
            const Outcome expected = Compare(native, nullptr, one, nullptr, two, options, 0);
            ExpectSame(Compare(native, snapOne.get(), one, nullptr, two, options, 0), expected,
                       what + ", snapshot one");
            ExpectSame(Compare(native, nullptr, one, snapTwo.get(), two, options, 0), expected,
                       what + ", snapshot two");
            // Each tree equals its own snapshot, every time and attribute included: only the
            // FIFO, which is never opened, has rows (in the live compare too).
            ExpectSame(Compare(native, snapOne.get(), one, nullptr, one, options, 0),
                       Compare(native, nullptr, one, nullptr, one, options, 0),
                       what + ", the tree itself");
        }
    }
}

}  // namespace
}  // namespace brindlemark
