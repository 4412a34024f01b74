// The snapshot command and snapshot roots against input they do not choose: pattern files past
// their limits, values and files whose text carries terminal escapes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "TempTree.h"

namespace brindlemark {
namespace {

using test::HasControl;
using test::Result;
using test::RunCliOn;

class SnapshotInput : public ::testing::Test {
protected:
    void SetUp() override { test::BuildEveryKind(fs); }
    test::CMemoryFileSystem fs;
    test::CTempTree files;
};

// What the options of the snapshot command carry reaches standard error quoted, and a pattern
// file past its limits is refused before anything is recorded.
TEST_F(SnapshotInput, MessagesQuoteWhatTheOptionsCarry) {
    std::string lines;
    for (int i = 0; i < 100001; ++i) {
        lines += "*.o\n";
    }
    files.File("many", lines);
    files.File("bad", "ok\n\x1B[31m[\n");
    const std::string many = files.Path("many");
    const std::string bad = files.Path("bad");
    const std::string snap = files.Path("x.snap");
    struct Case {
        std::vector<std::string> args;
        std::string line;  // the first line of standard error
    };
    const Case cases[] = {
        {{"--hash", "md5\x1B[1m"},
         "brindlemark-cli: snapshot: unknown hash $'md5\\x1B[1m' (xxh3-128 or sha256)"},
        {{"--x\x1B"}, "brindlemark-cli: snapshot: unknown option $'--x\\x1B'"},
        {{"--exclude", "\x1B["},
         "brindlemark-cli: snapshot: --exclude: bad pattern \"$'\\x1B['\": unclosed ["},
        {{"--include", "\x1B[31m["},
         "brindlemark-cli: snapshot: --include: bad pattern \"$'\\x1B[31m['\": unclosed ["},
        {{"--exclude-from", many},
         "brindlemark-cli: cannot read \"" + many +
             "\": more than 100000 lines, the most a pattern file may hold"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"snapshot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"/one", snap});
        const Result r = RunCliOn(fs, args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_FALSE(HasControl(r.err)) << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
        EXPECT_FALSE(std::filesystem::exists(snap)) << c.line;
    }
}

// A file that claims to be a snapshot is input from elsewhere: the text of its rejection (here
// the database library's, which names a table of the file) cannot put escapes on a terminal.
TEST_F(SnapshotInput, ARejectedSnapshotIsNamedQuoted) {
    const std::string file = files.Path("crafted.snap");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* const sql =
        "PRAGMA application_id = 1112689995;"  // the snapshots' own
        "CREATE TABLE meta(key TEXT, value TEXT);"
        "PRAGMA writable_schema = ON;"
        "INSERT INTO sqlite_master VALUES('table', 'x\x1B[2Jy', 'x\x1B[2Jy', 0,"
        " 'CREATE TABLE \"x\x1B[2Jy\"(a');";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const Result r = RunCliOn(fs, {file, "/two"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(HasControl(r.err)) << r.err;
    EXPECT_TRUE(r.err.starts_with("brindlemark-cli: ")) << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
}

}  // namespace
}  // namespace brindlemark
