// `brindlemark-cli verify SNAPSHOT [ROOT]` on real trees: the report, the JSON lines, the exit
// statuses and the errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "MemoryFileSystem.h"
#include "TempTree.h"
#include "platform/IFileSystem.h"

namespace brindlemark {
namespace {

using test::Result;
using test::RunCliOn;

// Takes a snapshot of a small tree before each test, then runs the verify command on the tree as
// it stands, or after altering it, and checks the output and exit status. The snapshot is written
// beside the tree, not in it, so it cannot turn up among the findings. Tests that need differences
// call Change or rewrite files themselves after SetUp has recorded the first state. The statuses
// expected are 0 for no change, 1 for differences, 2 for errors and 3 for possible corruption,
// which outranks both differences and an unreadable file.
class VerifyCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole tree gets the time 1000, so a later write with the same time leaves the
        // modification time as recorded, and one with 2000 or 3000 changes it.
        tree.File("root/edited", "first", 1000);
        tree.File("root/removed", "removed", 1000);
        tree.File("root/rotten", "12345678", 1000);
        tree.File("root/sub/moved", "moving content", 1000);
        tree.File("root/sub/kept", "kept", 1000);
        tree.File("root/touched", "touched", 1000);
        tree.File("root/scratch.tmp", "left out", 1000);
        // The exclusion is given only here. The verify runs do not repeat it, yet expect no .tmp
        // file in their findings, so it has to come from the snapshot.
        const Result r = RunCliOn(fs, {"snapshot", "--exclude", "*.tmp", Root(), Snapshot()});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Every kind of change but the corruption, which `rot` adds.
    void Change(bool rot) {
        // Size goes from 5 to 14 bytes and time from 1000 to 2000, so this one entry differs in
        // mtime, size and content together.
        tree.File("root/edited", "second version", 2000);
        tree.File("root/added", "new", 1000);
        ASSERT_EQ(::unlink(tree.Path("root/removed").c_str()), 0);
        // A rename keeps content and modification time, which lets the old and new paths be
        // reported as one move instead of a removal and an addition.
        ASSERT_EQ(::rename(tree.Path("root/sub/moved").c_str(), tree.Path("root/moved").c_str()),
                  0);
        tree.Touch("root/touched", 3000);
        // Matches the recorded pattern but was not there at the recording; without the pattern it
        // would be reported as added.
        tree.File("root/new.tmp", "left out too", 1000);
        if (rot) {
            tree.File("root/rotten", "12345679", 1000);  // same size, same time
        }
    }

    std::string Root() const { return tree.Path("root"); }
    // SetUp writes this file, and the tests that alter the tree leave it as it is.
    std::string Snapshot() const { return tree.Path("root.db"); }

    // The report without its first line, which names the host and the time of the recording.
    static std::string Body(const std::string& out) { return out.substr(out.find('\n') + 1); }

    test::CTempTree tree;
    IFileSystem& fs = NativeFileSystem();
};

TEST_F(VerifyCli, AnUnchangedTreeVerifiesWithStatusZero) {
    const Result r = RunCliOn(fs, {"verify", Snapshot()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Verified \"" + Root() + "\" against \"" + Snapshot() +
                                  "\", recorded on "))
        << r.out;
    EXPECT_EQ(Body(r.out), "Nothing changed.\n");
    // A copy elsewhere, named as ROOT, is verified as the recorded tree.
    tree.File("copy/edited", "first", 1000);
    // Only edited exists in the copy, with its recorded content and time, so it gives no line. The
    // directory sub is reported as well as the two files in it, and sub/moved counts as removed
    // because no new file could be its destination.
    EXPECT_EQ(
        RunCliOn(fs, {"verify", "--format", "jsonl", Snapshot(), tree.Path("copy")}).out,
        "{\"change\": \"removed\", \"kind\": \"file\", \"path\": \"removed\", \"tests\": []}\n"
        "{\"change\": \"removed\", \"kind\": \"file\", \"path\": \"rotten\", \"tests\": []}\n"
        "{\"change\": \"removed\", \"kind\": \"file\", \"path\": \"touched\", \"tests\": []}\n"
        "{\"change\": \"removed\", \"kind\": \"dir\", \"path\": \"sub\", \"tests\": []}\n"
        "{\"change\": \"removed\", \"kind\": \"file\", \"path\": \"sub/kept\", \"tests\": []}\n"
        "{\"change\": \"removed\", \"kind\": \"file\", \"path\": \"sub/moved\", \"tests\": "
        "[]}\n");
}

// A snapshot written into the tree it records is no addition to it, even named through a link.
TEST_F(VerifyCli, TheSnapshotFileInsideItsTreeIsLeftOut) {
    // Read as a glob, [self] would stand for a single character and the name would not match
    // itself, so this fails if the path is used as an unescaped pattern to leave the file out.
    const std::string inside = tree.Path("root/sub/[self] *.db");
    ASSERT_EQ(RunCliOn(fs, {"snapshot", Root(), inside}).status, 0);
    // Through the link the path no longer begins with the recorded root, so comparing the path
    // text alone would not find the snapshot inside the tree.
    tree.Symlink("link", "root");
    for (const std::string& name : {inside, tree.Path("link/sub/[self] *.db")}) {
        const Result r = RunCliOn(fs, {"verify", name});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Body(r.out), "Nothing changed.\n");
    }
    // Another file of that name elsewhere in the tree is one.
    tree.File("root/[self] *.db", "not the snapshot", 1000);
    const Result r = RunCliOn(fs, {"verify", inside});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Added (1):\n  [self] *.db\n"), std::string::npos) << r.out;
}

TEST_F(VerifyCli, TheReportGroupsTheChangesAndSetsCorruptionApart) {
    Change(false);
    const Result changed = RunCliOn(fs, {"verify", Snapshot()});
    EXPECT_EQ(changed.status, 1) << changed.err;
    // The exact comparison also shows that groups without entries get no heading, while the last
    // line still counts them as 0.
    EXPECT_EQ(Body(changed.out),
              "Edited (1):\n"
              "  edited (mtime,size,content)\n"
              "Added (1):\n"
              "  added\n"
              "Removed (1):\n"
              "  removed\n"
              "Moved (1):\n"
              "  sub/moved -> moved\n"
              "Changed otherwise (1):\n"
              "  touched (mtime)\n"
              "\n"
              "1 edited, 1 added, 1 removed, 1 moved, 1 changed otherwise, 0 unreadable, 0 "
              "possibly corrupt\n");

    // The other changes stay in place, so the status rising from 1 to 3 comes from this file
    // alone.
    tree.File("root/rotten", "12345679", 1000);
    const Result rotten = RunCliOn(fs, {"verify", Snapshot(), Root()});
    EXPECT_EQ(rotten.status, 3) << rotten.err;
    EXPECT_NE(Body(rotten.out)
                  .find("\nPossible corruption: the content changed, the size and "
                        "modification time did not (1):\n  rotten\n"),
              std::string::npos)
        << rotten.out;
}

// Files of a directory come before its subdirectories, so touched precedes sub/moved. A move is
// listed at its recorded path: under its new name, moved, it would stand between edited and
// removed.
TEST_F(VerifyCli, JsonLinesGiveEachFindingInTheOrderOfTheTree) {
    Change(true);
    const Result r = RunCliOn(fs, {"verify", "--format=jsonl", "--threads", "1", Snapshot()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(
        r.out,
        "{\"change\": \"added\", \"kind\": \"file\", \"path\": \"added\", \"tests\": []}\n"
        "{\"change\": \"edited\", \"kind\": \"file\", \"path\": \"edited\", \"tests\": "
        "[\"mtime\", \"size\", \"content\"]}\n"
        "{\"change\": \"removed\", \"kind\": \"file\", \"path\": \"removed\", \"tests\": []}\n"
        "{\"change\": \"corrupt\", \"kind\": \"file\", \"path\": \"rotten\", \"tests\": "
        "[\"content\"]}\n"
        "{\"change\": \"changed\", \"kind\": \"file\", \"path\": \"touched\", \"tests\": "
        "[\"mtime\"]}\n"
        "{\"change\": \"moved\", \"kind\": \"file\", \"path\": \"sub/moved\", \"path_two\": "
        "\"moved\", \"tests\": []}\n");
}

TEST_F(VerifyCli, ErrorsExitWithTwo) {
    tree.File("not-a-snapshot", "text", 1000);
    // A snapshot whose recorded root is gone: the tree moved, or it was made on another machine.
    tree.File("away/root/file", "content", 1000);
    ASSERT_EQ(RunCliOn(fs, {"snapshot", tree.Path("away/root"), tree.Path("elsewhere.db")}).status,
              0);
    // rmdir removes only an empty directory, so the file has to go first.
    ASSERT_EQ(::unlink(tree.Path("away/root/file").c_str()), 0);
    ASSERT_EQ(::rmdir(tree.Path("away/root").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;  // what standard error must hold
    };
    // The last two cases differ in where the missing root comes from: named on the command line it
    // gets the plain error, taken from the snapshot it gets the added advice to name the tree.
    const Case cases[] = {
        {{"verify"}, "verify: a snapshot is needed"},
        {{"verify", "--format", "csv", Snapshot()}, "unknown format 'csv' (text or jsonl)"},
        {{"verify", "--bogus", Snapshot()}, "unknown option '--bogus'"},
        {{"verify", Snapshot(), Root(), Root()}, "more than a snapshot and a root given"},
        {{"verify", tree.Path("missing.db")}, "missing.db\": No such file or directory"},
        {{"verify", tree.Path("not-a-snapshot")}, "not-a-snapshot\": not a snapshot"},
        {{"verify", Snapshot(), tree.Path("gone")}, "gone\": No such file or directory"},
        {{"verify", tree.Path("elsewhere.db")},
         "root\": No such file or directory (the root the snapshot recorded; give the tree to "
         "verify after the snapshot)"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        // A substring is enough, since the full messages hold paths of the temporary directory.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.err;
    }
}

// An entry that cannot be read is not verified: an error, unless a corruption was found too.
TEST_F(VerifyCli, AFileThatCannotBeReadIsAnError) {
    // The tree is in memory so that a failing open can be set on one file; taking away read
    // permission on a real file would not stop a run as root. The snapshot itself still goes to
    // the temporary directory.
    test::CMemoryFileSystem memory;
    memory.File("/t/busy", "content", 1000);
    memory.File("/t/rotten", "12345678", 1000);
    const std::string file = tree.Path("t.db");
    ASSERT_EQ(RunCliOn(memory, {"snapshot", "/t", file}).status, 0);
    // Set only after the recording, which needs to read the file to succeed.
    memory.At("/t/busy").failOpen = true;
    const Result busy = RunCliOn(memory, {"verify", file});
    EXPECT_EQ(busy.status, 2) << busy.err;
    // Unlike the errors that stop the command early, this one still leaves a report on standard
    // output.
    EXPECT_NE(busy.out.find("Cannot be read (1):\n  busy\n"), std::string::npos) << busy.out;
    // The open of busy still fails here, so both conditions hold at once and 3 has to win over 2.
    memory.File("/t/rotten", "12345679", 1000);
    const Result rotten = RunCliOn(memory, {"verify", file});
    EXPECT_EQ(rotten.status, 3) << rotten.out;
}

}  // namespace
}  // namespace brindlemark
