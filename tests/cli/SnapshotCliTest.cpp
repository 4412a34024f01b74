// `brindlemark-cli snapshot` and compares with snapshot files in place of roots.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "CSnapshotWriter.h"
#include "CliApp.h"
#include "CliTestSupport.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "TempTree.h"
#include "platform/IFileSystem.h"

namespace brindlemark {
namespace {

using test::Result;
using test::RunCliOn;
using test::Slurp;

// Runs `command` through the shell, its standard error sent where its output goes: its exit
// status and what it wrote.
std::pair<int, std::string> RunMerged(const std::string& command) {
    const Result r = test::RunShell(command + " 2>&1");
    return {r.status, r.out};
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SnapshotCli : public ::testing::Test {
protected:
    void SetUp() override { test::BuildEveryKind(fs); }

    // Records `root` of the fixture into the file `name`, which must succeed.
    std::string Snapshot(const std::string& root, const std::string& name,
                         std::vector<std::string> options = {}) {
        const std::string file = files.Path(name);
        options.insert(options.begin(), "snapshot");
        options.push_back(root);
        options.push_back(file);
        const Result r = RunCliOn(fs, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        return file;
    }

    test::CMemoryFileSystem fs;
    test::CTempTree files;
};

// A snapshot of root one or two, or of both, compared with the other root prints exactly what
// comparing the two roots prints, with every option word of the expected outputs.
TEST_F(SnapshotCli, ASnapshotComparesAsItsTree) {
    const std::string one = Snapshot("/one", "one.db");
    const std::string two = Snapshot("/two", "two.db");
    const std::vector<std::vector<std::string>> words = {
        {},
        {"-o", "0x03FF01FF"},
        {"--similarities", "--options=66519551"},
        {"-o", "0x30E01CE"},
        {"--summary"},
    };
    for (const auto& word : words) {
        const auto compare = [&](const std::string& a, const std::string& b) {
            std::vector<std::string> args = word;
            args.push_back(a);
            args.push_back(b);
            return RunCliOn(fs, args);
        };
        const Result expected = compare("/one", "/two");
        for (const auto& [a, b] : {std::pair{one, std::string("/two")},
                                   std::pair{std::string("/one"), two}, std::pair{one, two}}) {
            const Result r = compare(a, b);
            EXPECT_EQ(r.status, expected.status) << a << " " << b;
            EXPECT_EQ(r.out, expected.out) << a << " " << b;
            // All but the bytes read: a snapshot's side holds digests, not bytes to read.
            const auto counts = [](const std::string& text) {
                return text.substr(0, text.find("Bytes compared: "));
            };
            EXPECT_EQ(counts(r.err), counts(expected.err)) << a << " " << b;
        }
    }
    // A tree with its own snapshot: nothing differs but the files that cannot be opened.
    const Result self = RunCliOn(fs, {"--summary", one, "/one"});
    EXPECT_EQ(self.out, RunCliOn(fs, {"--summary", "/one", "/one"}).out);
    EXPECT_TRUE(self.err.starts_with(
        "Directories: 5 same, 0 different\nFiles: 13 same, 2 different\n"
        "Different: 0 only in one, 0 only in two, 0 differing, 2 unreadable\n"))
        << self.err;
    for (std::size_t at = 0, end; (end = self.out.find(test::kEol, at)) != std::string::npos;
         at = end + test::kEol.size()) {
        EXPECT_NE(self.out.substr(at, end - at).find("Unable to access file"), std::string::npos);
    }
}

TEST_F(SnapshotCli, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"snapshot"}, "a root and a file are needed"},
        {{"snapshot", "/one"}, "a root and a file are needed"},
        {{"snapshot", "/one", "a", "b"}, "more than a root and a file given"},
        {{"snapshot", "", "x"}, "a path must not be empty"},
        {{"snapshot", "--bogus", "/one", "x"}, "unknown option '--bogus'"},
        {{"snapshot", "/one", "x", "--hash"}, "--hash needs a value"},
        {{"snapshot", "--hash", "md5", "/one", "x"}, "unknown hash 'md5' (xxh3-128 or sha256)"},
        {{"snapshot", "--exclude=a[", "/one", "x"}, "--exclude: bad pattern \"a[\": unclosed ["},
        {{"snapshot", "--exclude", "a\nb", "/one", "x"}, "a pattern must be one line"},
        {{"snapshot", "--verify-sample", "5", "/one", "x"}, "--verify-sample needs --reuse"},
        {{"snapshot", "--sample-seed", "5", "/one", "x"}, "--sample-seed needs --reuse"},
        {{"snapshot", "--reuse", "o", "--verify-sample", "101", "/one", "x"},
         "--verify-sample: '101' is no share from 0 to 100"},
        {{"snapshot", "--reuse", "o", "--verify-sample=-1", "/one", "x"},
         "--verify-sample: '-1' is no share from 0 to 100"},
        {{"snapshot", "--reuse", "o", "--verify-sample", "1e1", "/one", "x"},
         "--verify-sample: '1e1' is no share from 0 to 100"},
        {{"snapshot", "--reuse", "o", "--sample-seed", "x1", "/one", "x"},
         "--sample-seed: 'x1' is no number"},
        {{"snapshot", "/one", "x", "--reuse"}, "--reuse needs a value"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  std::string("brindlemark-cli: snapshot: ") + c.message);
        EXPECT_NE(r.err.find("Usage: brindlemark-cli snapshot"), std::string::npos);
    }
    EXPECT_EQ(Names(files.Path()), std::vector<std::string>());

    const Result help = RunCliOn(fs, {"snapshot", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: brindlemark-cli snapshot", 0), 0u);
}

// Failures of the snapshot itself: exit 2, the message naming the path, and no file left.
TEST_F(SnapshotCli, SnapshotsThatCannotBeMadeLeaveNoFile) {
    fs.At("/one/i-binary").readErrorAt = 1;
    const std::string dir = files.Path();
    std::ofstream(files.Path("bad.gitignore")) << "ok\n[z-a]\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"snapshot", "/nowhere", dir + "/s.db"},
         "brindlemark-cli: \"/nowhere\": No such file or directory\n"},
        {{"snapshot", "/one/a-archive", dir + "/s.db"},
         "brindlemark-cli: \"/one/a-archive\": Not a directory\n"},
        {{"snapshot", "/one", dir + "/s.db"},
         "brindlemark-cli: Cannot read \"/one/i-binary\": Input/output error\n"},
        {{"snapshot", "/two", dir + "/no/s.db"},
         "brindlemark-cli: Cannot write \"" + dir + "/no/s.db\": No such file or directory\n"},
        {{"snapshot", "/two", dir + "/new\nline/s.db"},
         "brindlemark-cli: Cannot write \"$'" + dir +
             "/new\\nline/s.db'\": No such file or directory\n"},
        {{"snapshot", "--exclude-from", dir + "/missing", "/two", dir + "/s.db"},
         "brindlemark-cli: cannot read \"" + dir + "/missing\": No such file or directory\n"},
        {{"snapshot", "--exclude-from", dir + "/missing.gitignore", "/two", dir + "/s.db"},
         "brindlemark-cli: cannot read \"" + dir +
             "/missing.gitignore\": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Names(dir), std::vector<std::string>{"bad.gitignore"}) << c.err;
    }
}

// A root that names a file which looks like a snapshot but cannot be read as one is an error
// that names it; nothing is compared.
TEST_F(SnapshotCli, RootsThatAreNoSnapshotsAreErrors) {
    const std::string good = Snapshot("/one", "good.db");
    const std::string bytes = ReadText(good);
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(files.Path(name), std::ios::binary) << content;
        return files.Path(name);
    };
    const auto sql = [&](const std::string& name, const char* statements) {
        const std::string path = write(name, bytes);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        return path;
    };
    const std::string other = files.Path("other.db");
    {
        sqlite3* db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {other, "not a snapshot: an SQLite database of another kind"},
        {sql("newer.db", "UPDATE meta SET value = '7' WHERE key = 'schema'"),
         "snapshot schema 7 is newer than this program reads (3)"},
        {write("truncated.db", bytes.substr(0, bytes.size() / 2)), "damaged snapshot: "},
        {write("header.db", bytes.substr(0, 100)), "damaged snapshot: "},
        {sql("counts.db", "UPDATE meta SET value = '999' WHERE key = 'entries'"),
         "damaged snapshot: entries are missing"},
        // Crafted: one directory's entries in two runs, and a view of endless rows in place of
        // a table.
        {sql("split.db",
             "INSERT INTO entry SELECT CAST(dir AS BLOB), CAST('a' AS BLOB), kind, attributes,"
             " atime, ctime, mtime, size, target, digest, error FROM entry WHERE dir = 1 LIMIT 1;"
             "UPDATE meta SET value = CAST(value + 1 AS TEXT) WHERE key = 'entries'"),
         "damaged snapshot: an entry without its directory"},
        {sql("endless.db",
             "DROP TABLE entry; CREATE VIEW entry(dir, name, kind, attributes, atime, ctime,"
             " mtime, size, target, digest, error) AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL"
             " SELECT n + 1 FROM r) SELECT 1, CAST(n AS BLOB), 3, 0, 0, 0, 0, 0, NULL, NULL, NULL"
             " FROM r"),
         "damaged snapshot: entry is no table"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, {"/one", c.path});
        EXPECT_EQ(r.status, 2) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        const std::string start = "brindlemark-cli: \"" + c.path + "\": " + c.reason;
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // A file that is no database at all is no root either, as before.
    const Result text =
        RunCliOn(NativeFileSystem(), {write("notes.txt", "some notes\n"), files.Path()});
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "brindlemark-cli: \"" + files.Path("notes.txt") + "\": Not a directory\n");
}

// A snapshot of schema 1 recorded no permission bits, owners, groups, extended attributes or
// ACLs: a compare that asks it for one of them is refused, naming the snapshot and the first such
// test, before anything is printed; without them the old snapshot compares as before. A live
// side whose file system has none of them is refused in the same way.
TEST_F(SnapshotCli, TestsASnapshotOfSchemaOneDidNotRecordAreRefusedByName) {
    const std::string two = Snapshot("/two", "two.db");
    const std::string old = Snapshot("/one", "old.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP TABLE extra; UPDATE meta SET value = '1' WHERE key = 'schema';"
                           " PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const std::string refused =
        "brindlemark-cli: \"" + old + "\": the snapshot did not record the test ";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--compare", "mode", old, two}, refused + "mode\n"},
        {{"--compare-files", "size,owner", two, old}, refused + "owner\n"},
        {{"--compare-dirs", "group", old, two}, refused + "group\n"},
        {{"--compare", "acl,xattrs", "--quiet", old, two}, refused + "xattrs\n"},
        {{"--compare-files", "acl", "--format", "jsonl", old, two}, refused + "acl\n"},
        // The live side is asked first where it is root one.
        {{"--compare", "mode", "/one", old},
         "brindlemark-cli: the test mode is not available on this system\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    // Both of schema 2 answer them all; without them the old one compares as its tree.
    const Result both = RunCliOn(fs, {"--compare", "mode,owner,group,xattrs,acl", two, two});
    EXPECT_EQ(both.status, 0) << both.err;
    const Result plain = RunCliOn(fs, {old, two});
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(plain.out, RunCliOn(fs, {"/one", "/two"}).out);
}

// Two snapshots whose digests are of different kinds cannot have their contents compared:
// the compare is refused with a message that says so; without the content test it runs.
TEST_F(SnapshotCli, DigestsOfDifferentKindsAreRefusedForTheContentTest) {
    const std::string xxh = Snapshot("/one", "xxh.db");
    const std::string sha = Snapshot("/two", "sha.db", {"--hash", "sha256"});
    Result r = RunCliOn(fs, {xxh, sha});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brindlemark-cli: Cannot compare contents: \"" + xxh +
                         "\" holds xxh3-128 digests and \"" + sha + "\" holds sha256 digests\n");
    r = RunCliOn(fs, {"-o", "0x038E00CE", xxh, sha});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, RunCliOn(fs, {"-o", "0x038E00CE", "/one", "/two"}).out);
    // A live side is hashed with the snapshot's algorithm, whichever it is.
    EXPECT_EQ(RunCliOn(fs, {"/one", sha}).out, RunCliOn(fs, {"/one", "/two"}).out);
}

// SIGINT while a snapshot is being made stops it: exit 130, and no file is left, not even a
// temporary one. (An endless file keeps the hashing busy until the signal comes.)
TEST_F(SnapshotCli, AStopSignalLeavesNoFile) {
    fs.At("/one/o-same").endless = true;
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done && fs.EndlessReads() < 50) {
            std::this_thread::yield();
        }
        if (!done) {
            ::kill(::getpid(), SIGINT);
        }
    });
    const Result r = RunCliOn(fs, {"snapshot", "/one", files.Path("s.db")});
    done = true;
    signaller.join();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Names(files.Path()), std::vector<std::string>());
}

// A stop signal while the finished file is renamed into place: one that comes before the rename
// keeps the old file and stops the run (130); one that comes after it stops nothing, so the run
// succeeded, and a line says that the snapshot was written.
TEST_F(SnapshotCli, AStopSignalAtTheCommitSaysWhatBecameOfTheFile) {
    const std::string file = Snapshot("/two", "s.db");
    const std::string old = ReadText(file);
    struct Case {
        SnapshotCommitPoint point;
        int status;
        std::string err;
        bool replaced;
    };
    const Case cases[] = {
        {SnapshotCommitPoint::BeforeRename, 130, "", false},
        {SnapshotCommitPoint::AfterRename, 0,
         "brindlemark-cli: the snapshot \"" + file + "\" was written before the stop signal came\n",
         true},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary) << old;
        SetSnapshotCommitHook([&](SnapshotCommitPoint point) {
            if (point == c.point) {
                ::raise(SIGINT);
            }
        });
        const Result r = RunCliOn(fs, {"snapshot", "/one", file});
        SetSnapshotCommitHook({});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Names(files.Path()), std::vector<std::string>{"s.db"});
        EXPECT_EQ(ReadText(file) != old, c.replaced);
    }
}

// Sets TMPDIR to a directory of its own while alive, where `snapshot ROOT -` makes its file.
class CScopedTmpdir {
public:
    CScopedTmpdir() { ::setenv("TMPDIR", m_tree.Path().c_str(), 1); }
    ~CScopedTmpdir() { ::unsetenv("TMPDIR"); }
    CScopedTmpdir(const CScopedTmpdir&) = delete;
    CScopedTmpdir& operator=(const CScopedTmpdir&) = delete;
    // What is left in it.
    std::vector<std::string> Left() const { return Names(m_tree.Path()); }

private:
    test::CTempTree m_tree;
};

// `snapshot ROOT -` writes the snapshot to standard output: the same bytes as a file holds,
// which compares as its tree, and the private directory it was made in is gone.
TEST_F(SnapshotCli, ASnapshotOnStandardOutputComparesAsItsTree) {
    const CScopedTmpdir tmp;
    const Result r = RunCliOn(fs, {"snapshot", "/one", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.Left(), std::vector<std::string>());
    const std::string file = files.Path("out.db");
    std::ofstream(file, std::ios::binary) << r.out;
    const Result expected = RunCliOn(fs, {"/one", "/two"});
    const Result compared = RunCliOn(fs, {file, "/two"});
    EXPECT_EQ(compared.status, expected.status);
    EXPECT_EQ(compared.out, expected.out);
    EXPECT_EQ(compared.err, "");
}

// `snapshot ROOT -` stopped while it records, by a stop signal (130) or by its reader going
// away (141, as SIGPIPE: what ends the snapshot on a host whose ssh connection closed): nothing
// is written and nothing is left in TMPDIR. (An endless file keeps the hashing busy until then.)
TEST_F(SnapshotCli, ASnapshotOnStandardOutputStoppedLeavesNothing) {
    fs.At("/one/o-same").endless = true;
    for (const bool readerGone : {false, true}) {
        const CScopedTmpdir tmp;
        std::atomic<bool> done{false};
        std::thread signaller([&] {
            while (!readerGone && !done && fs.EndlessReads() < 50) {
                std::this_thread::yield();
            }
            if (!readerGone && !done) {
                ::kill(::getpid(), SIGINT);
            }
        });
        int status = 0;
        std::string out;
        std::string err;
        if (readerGone) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            ::close(ends[0]);
            std::FILE* pipe = ::fdopen(ends[1], "w");
            std::FILE* errFile = test::TempFile();
            const char* argv[] = {"brindlemark-cli", "snapshot", "/one", "-"};
            status = RunCli(4, argv, pipe, errFile, fs);
            std::fclose(pipe);
            err = Slurp(errFile);
        } else {
            const Result r = RunCliOn(fs, {"snapshot", "/one", "-"});
            status = r.status;
            out = r.out;
            err = r.err;
        }
        done = true;
        signaller.join();
        EXPECT_EQ(status, readerGone ? 141 : 130);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(tmp.Left(), std::vector<std::string>()) << readerGone;
    }
}

// A FILE that is no regular file is refused before anything is recorded, and stays as it was:
// a symbolic link (even to a snapshot) and a FIFO.
TEST_F(SnapshotCli, TargetsThatAreNoRegularFilesAreRefused) {
    const std::string file = Snapshot("/two", "s.db");
    const std::string old = ReadText(file);
    ASSERT_EQ(::symlink("s.db", files.Path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(files.Path("fifo").c_str(), 0600), 0);
    struct Case {
        std::string target;
        std::string reason;
    };
    const Case cases[] = {
        {files.Path("link"), "a symbolic link, not a regular file"},
        {files.Path("fifo"), "a FIFO, not a regular file"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, {"snapshot", "/one", c.target});
        EXPECT_EQ(r.status, 2) << c.target;
        EXPECT_EQ(r.err, "brindlemark-cli: Cannot write \"" + c.target + "\": " + c.reason + "\n");
    }
    EXPECT_EQ(Names(files.Path()), (std::vector<std::string>{"fifo", "link", "s.db"}));
    EXPECT_TRUE(std::filesystem::is_symlink(files.Path("link")));
    EXPECT_TRUE(std::filesystem::is_fifo(files.Path("fifo")));
    EXPECT_EQ(ReadText(file), old);
}

// A name that is a directory on one side and a file on the other, under patterns for
// directories only: the live compare and a compare with either side recorded under the same
// patterns give the same rows, the file's alone.
TEST(SnapshotCliProgram, ADirectoryOnlyPatternGivesTheSameRowsLiveAndRecorded) {
    test::CTempTree tree;
    tree.File("one/x/inside", "1");
    tree.File("two/x", "file");
    tree.File("one/y", "file");
    tree.File("two/y/inside", "1");
    tree.File("one/same", "s", 100);
    tree.File("two/same", "s", 100);
    const std::string one = tree.Path("one"), two = tree.Path("two");
    const auto run = [](const std::string& args) {
        return RunMerged(std::string(CLI_BINARY) + " " + args);
    };
    const std::string patterns = "--exclude 'x/' --exclude 'y/' ";
    for (const std::string& side : {one, two}) {
        const auto [status, out] =
            run("snapshot " + patterns + "'" + side + "' '" + side + ".snapshot'");
        EXPECT_EQ(status, 0) << out;
    }
    const std::string expected = one + "/x\t----------\tFile path one does not exist\n" +
                                 "----------\t" + two + "/y\tFile path two does not exist\n";
    for (const std::string& roots :
         {"'" + one + "' '" + two + "'", "'" + one + ".snapshot' '" + two + "'",
          "'" + one + "' '" + two + ".snapshot'",
          "'" + one + ".snapshot' '" + two + ".snapshot'"}) {
        const auto [status, out] = run(patterns + roots);
        EXPECT_EQ(status, 1) << roots;
        EXPECT_EQ(out, expected) << roots;
    }
}

// The program on a real tree: the tree equals its snapshot, which sqlite3 can read.
TEST(SnapshotCliProgram, ARealTreeEqualsItsSnapshot) {
    test::CTempTree tree;
    tree.File("data/a.txt", "alpha", 100);
    tree.File("data/sub/b.bin", std::string(300000, 'b'), 200);
    tree.Symlink("data/link", "a.txt");
    tree.File("data/skip/x", "x");
    const std::string data = tree.Path("data"), file = tree.Path("data.snapshot");
    const auto run = [](const std::string& args) {
        return RunMerged(std::string(CLI_BINARY) + " " + args);
    };
    auto [status, out] = run("snapshot --exclude 'skip/' '" + data + "' '" + file + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    std::tie(status, out) = run("-o 0x030E01FF '" + file + "' '" + data + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    // With cross-check, the excluded folder is what the snapshot lacks.
    std::tie(status, out) = run("'" + file + "' '" + data + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, data + "/skip\t----------\tDirectory path one does not exist\n" + data +
                       "/skip/x\t----------\tFile path one does not exist\n");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string rows;
    sqlite3_exec(
        db,
        "SELECT value FROM meta WHERE key IN ('root', 'hash', 'exclude') ORDER BY key;"
        "SELECT path, CASE kind WHEN 1 THEN 'dir' ELSE size END FROM path ORDER BY path",
        [](void* text, int n, char** values, char**) {
            for (int i = 0; i < n; ++i) {
                *static_cast<std::string*>(text) +=
                    std::string(values[i]) + (i + 1 < n ? " " : ";");
            }
            return 0;
        },
        &rows, nullptr);
    // A snapshot made inside the tree it records does not record itself while it is written.
    std::tie(status, out) = run("snapshot '" + data + "' '" + data + "/own.snapshot'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    sqlite3* own = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((data + "/own.snapshot").c_str(), &own, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_exec(
        own,
        "SELECT group_concat(path, ' ') FROM (SELECT path FROM path WHERE kind != 1 ORDER BY path)",
        [](void* text, int, char** values, char**) {
            *static_cast<std::string*>(text) += std::string("own: ") + values[0];
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(own);
    sqlite3_close(db);
    EXPECT_EQ(
        rows,
        "skip/\n;xxh3-128;" + data +
            "; dir;a.txt 5;link 5;sub/ dir;sub/b.bin 300000;own: a.txt link skip/x sub/b.bin");
}

// A snapshot that reuses an older one's digests takes them unread where nothing changed (a
// digest spoilt in the old file stays spoilt), and the sample reads them again: a mismatch is
// possible corruption, exit 3, the new snapshot holding what was read.
TEST(SnapshotCliProgram, ReuseTakesUnchangedDigestsAndTheSampleChecksThem) {
    test::CTempTree tree;
    tree.File("data/a.txt", "alpha", 100);
    tree.File("data/sub/b.bin", std::string(70000, 'b'), 200);
    const std::string data = tree.Path("data"), old = tree.Path("old.db");
    const auto run = [](const std::string& args) {
        return RunMerged(std::string(CLI_BINARY) + " " + args);
    };
    auto [status, out] = run("snapshot '" + data + "' '" + old + "'");
    ASSERT_EQ(status, 0) << out;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(
                  db, "UPDATE entry SET digest = zeroblob(16) WHERE name = CAST('a.txt' AS BLOB)",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);

    const std::string unread = tree.Path("unread.db"), checked = tree.Path("checked.db");
    std::tie(status, out) = run("snapshot --reuse '" + old + "' '" + data + "' '" + unread + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    std::tie(status, out) = run("-o 0x030E01FF '" + unread + "' '" + data + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, data + "/a.txt\t" + data + "/a.txt\tBinary compare difference\n");

    std::tie(status, out) =
        run("snapshot --reuse='" + old + "' --verify-sample 100 '" + data + "' '" + checked + "'");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out, "brindlemark-cli: possible corruption: \"" + data +
                       "/a.txt\": its content changed while its size, modification time, inode "
                       "change time and inode number did not\n");
    std::tie(status, out) = run("-o 0x030E01FF '" + checked + "' '" + data + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");

    // An old snapshot that is not there, or one of another digest.
    std::tie(status, out) =
        run("snapshot --reuse '" + tree.Path("none.db") + "' '" + data + "' '" + checked + "'");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "brindlemark-cli: cannot reuse \"" + tree.Path("none.db") +
                       "\": No such file or directory\n");
    std::tie(status, out) =
        run("snapshot --hash sha256 --reuse '" + old + "' '" + data + "' '" + checked + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "brindlemark-cli: snapshot: nothing of \"" + old +
                       "\" is reused: its digests are xxh3-128, not sha256\n");
}

// export writes the list sha256sum writes, which `sha256sum -c` accepts; a list sha256sum made
// compares with the tree as nothing and finds an edited file; a test that a list cannot answer
// and a snapshot without SHA-256 digests are errors that name what is wrong.
TEST(SnapshotCliProgram, ChecksumListsRoundTripWithSha256sum) {
    test::CTempTree tree;
    tree.File("data/a.txt", "alpha", 100);
    tree.File("data/sub/b.bin", std::string(70000, 'b'), 200);
    tree.File("data/sub/back\\slash", "x");
    tree.File("data/new\nline", "y");
    const std::string data = tree.Path("data"), snap = tree.Path("sha.db");
    const std::string exported = tree.Path("exported.sha256"), made = tree.Path("made.sha256");
    const auto run = &RunMerged;
    const std::string cli = CLI_BINARY;
    auto [status, out] = run(cli + " snapshot --hash sha256 '" + data + "' '" + snap + "'");
    ASSERT_EQ(status, 0) << out;
    std::tie(status, out) =
        run(cli + " export --format sha256sum '" + snap + "' > '" + exported + "'");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(ReadText(exported),
              "8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8  a.txt\n"
              "\\a1fce4363854ff888cff4b8e7875d600c2682390412a8cf79b37d0b11148b0fa  new\\nline\n"
              "e17a5aac4901b92f9dc2e602fd96e40ad98697213ec71392f66042541e8434ea  sub/b.bin\n"
              "\\2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881  "
              "sub/back\\\\slash\n");
    std::tie(status, out) = run("cd '" + data + "' && sha256sum -c '" + exported + "'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "a.txt: OK\n\\new\\nline: OK\nsub/b.bin: OK\nsub/back\\slash: OK\n");

    std::tie(status, out) =
        run("cd '" + data + "' && find . -type f -exec sha256sum {} + > '" + made + "'");
    ASSERT_EQ(status, 0) << out;
    const std::string contentOnly = cli + " --compare content --compare-dirs none '";
    for (const std::string& list : {made, exported}) {
        std::tie(status, out) = run(contentOnly + list + "' '" + data + "'");
        EXPECT_EQ(status, 0) << list;
        EXPECT_EQ(out, "") << list;
    }
    tree.File("data/sub/b.bin", std::string(69999, 'b') + "c", 200);
    std::tie(status, out) = run(contentOnly + made + "' '" + data + "'");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, made + "/sub/b.bin\t" + data + "/sub/b.bin\tBinary compare difference\n");
    // A list records no size: its side of the row shows none.
    std::tie(status, out) = run(cli + " --format jsonl --compare content --compare-dirs none '" +
                                made + "' '" + data + "'");
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("\"one_size\": null, \"two_size\": 70000"), std::string::npos) << out;

    // A test of the option word, and one beyond it, each named in the list's own words.
    for (const auto& [options, test] :
         {std::pair<std::string, std::string>{"", "hidden"}, {" --compare content,mode", "mode"}}) {
        std::tie(status, out) = run(cli + options + " '" + made + "' '" + data + "'");
        EXPECT_EQ(status, 2) << test;
        EXPECT_EQ(out, "brindlemark-cli: \"" + made +
                           "\": a checksum list holds nothing but paths and digests: it cannot "
                           "answer the test " +
                           test + " (compare the content alone)\n");
    }

    const std::string xxh = tree.Path("xxh.db");
    std::tie(status, out) = run(cli + " snapshot '" + data + "' '" + xxh + "'");
    ASSERT_EQ(status, 0) << out;
    std::tie(status, out) = run(cli + " export --format sha256sum '" + xxh + "'");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out, "brindlemark-cli: \"" + xxh +
                       "\": the snapshot records xxh3-128 digests, not sha256: record it with "
                       "--hash sha256\n");
    // Against a remote side, the list is a local root, and its SHA-256 digests are what the
    // remote snapshot is asked to record (the ssh here only notes its words and fails).
    const std::string fakeSsh = tree.Path("fake-ssh"), words = tree.Path("ssh-words");
    tree.File("fake-ssh", "#!/bin/sh\necho \"$@\" > '" + words + "'\nexit 255\n");
    ::chmod(fakeSsh.c_str(), 0755);
    std::tie(status, out) =
        run(cli + " --ssh '" + fakeSsh + "'" + " --compare content --compare-dirs none '" + made +
            "' ssh://host/srv/data");
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("ssh failed (status 255"), std::string::npos) << out;
    EXPECT_NE(ReadText(words).find("'--hash' 'sha256'"), std::string::npos) << ReadText(words);

    std::tie(status, out) = run(cli + " export --format md5sum '" + snap + "'");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "brindlemark-cli: export: unknown format 'md5sum' (sha256sum)");
}

}  // namespace
}  // namespace brindlemark
