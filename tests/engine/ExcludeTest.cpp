// Exclude patterns in a whole run: what the scan leaves out gives no row and no count on either
// side, and an excluded directory is never listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "CompareError.h"
#include "MemoryFileSystem.h"
#include "PatternFile.h"
#include "RecordingSink.h"

namespace brindlemark {
namespace {

using test::Row;
constexpr const char* P = "----------";

class ExcludeTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        engine.SetThreadCount(GetParam());
        fs.Dir("/one");
        fs.Dir("/two");
    }

    void Patterns(std::string_view lines) {
        std::string error;
        ASSERT_TRUE(engine.m_filter.AddLines(lines, error)) << error;
    }

    std::vector<Row> Run(CompareOptions options = OPT_DEFAULTS) {
        engine.m_dwOptions = options;
        return test::RunCompare(engine, "/one", "/two");
    }

    void Counts(int dirsSame, int dirsDifferent, int filesSame, int filesDifferent) {
        EXPECT_EQ(engine.m_nDirsSame, dirsSame);
        EXPECT_EQ(engine.m_nDirsDifferent, dirsDifferent);
        EXPECT_EQ(engine.m_nFilesSame, filesSame);
        EXPECT_EQ(engine.m_nFilesDifferent, filesDifferent);
    }

    test::CMemoryFileSystem fs;
    CCompareEngine engine{fs};
};

// A tree where every excluded entry would give a row of its own: a differing .git, a
// node_modules on one side only, object files that differ, one of them brought back.
void BuildProject(test::CMemoryFileSystem& fs) {
    fs.File("/one/.git/HEAD", "a");
    fs.File("/two/.git/HEAD", "b");
    fs.File("/one/.git/objects/x", "1");
    fs.File("/one/node_modules/lib/index.js", "x");
    fs.File("/one/src/main.c", "same");
    fs.File("/two/src/main.c", "same");
    fs.File("/one/src/main.o", "1");
    fs.File("/two/src/main.o", "2");
    fs.File("/one/src/keep.o", "1");
    fs.File("/two/src/keep.o", "2");
    fs.File("/two/src/only-two.o", "2");
    fs.File("/one/README", "r");
    fs.File("/two/README", "r");
}

TEST_P(ExcludeTest, ExcludedEntriesGiveNoRowNoCountAndExcludedDirectoriesAreNeverListed) {
    BuildProject(fs);
    Patterns(".git/\nnode_modules\n*.o\n!keep.o\n");
    const std::vector<Row> expected = {
        {"/one/src/keep.o", "/two/src/keep.o", "Binary compare difference", ICON_FILE},
    };
    EXPECT_EQ(Run(), expected);
    // The roots and src; README, main.c and keep.o.
    Counts(2, 0, 2, 1);
    for (const char* dir : {"/one/.git", "/two/.git", "/one/.git/objects", "/one/node_modules",
                            "/one/node_modules/lib"}) {
        EXPECT_EQ(fs.ListingsOf(dir), 0) << dir;
    }
    EXPECT_EQ(fs.ListingsOf("/one/src"), 1);
    EXPECT_EQ(fs.ListingsOf("/two/src"), 1);

    // The same tree without patterns: every one of those entries shows up.
    engine.m_filter.Clear();
    const std::vector<Row> all = Run();
    // .git/objects, node_modules and its lib; HEAD, objects/x, index.js and the three .o files.
    EXPECT_EQ(all.size(), 9u);
    Counts(3, 3, 2, 6);
}

TEST_P(ExcludeTest, AnchorsDirectoryOnlyPatternsAndGlobStarsInARun) {
    fs.File("/one/build", "file named like the directory pattern");
    fs.File("/one/lib/build/out.bin", "1");
    fs.File("/one/docs/build/x", "1");
    fs.File("/one/docs/a.txt", "1");
    fs.File("/one/docs/deep/b.txt", "1");
    fs.File("/one/docs/deep/c.md", "1");
    fs.Dir("/two");
    // `build/` takes directories only, at any depth; `/docs/**/*.txt` the .txt files at any
    // depth below docs, none elsewhere.
    Patterns("build/\n/docs/**/*.txt\n");
    const std::vector<Row> expected = {
        {P, "/two/build", "File path two does not exist", ICON_FILE_MISSING},
        {P, "/two/docs", "Directory path two does not exist", ICON_DIR_MISSING},
        {P, "/two/docs/deep", "Directory path two does not exist", ICON_DIR_MISSING},
        {P, "/two/docs/deep/c.md", "File path two does not exist", ICON_FILE_MISSING},
        {P, "/two/lib", "Directory path two does not exist", ICON_DIR_MISSING},
    };
    EXPECT_EQ(Run(), expected);
    EXPECT_EQ(fs.ListingsOf("/one/lib/build"), 0);
    EXPECT_EQ(fs.ListingsOf("/one/docs/build"), 0);
}

// A pattern for directories only (`x/`) leaves out a directory and keeps a file of the same
// name: where the name is a directory on one side and a file on the other, the directory's
// side holds nothing and the file is the one row, as where that side was recorded with the same
// pattern. A pattern without the '/' leaves out both, and the name gives no row.
TEST_P(ExcludeTest, ADirectoryOnlyPatternDropsTheDirectorySideOfAFileAndDirectoryPair) {
    fs.File("/one/x/inside", "1");
    fs.File("/two/x", "file");
    fs.File("/one/y", "file");
    fs.File("/two/y/inside", "1");
    fs.File("/one/same", "s");
    fs.File("/two/same", "s");
    Patterns("x/\ny/\n");
    const std::vector<Row> expected = {
        {"/one/x", P, "File path one does not exist", ICON_FILE_MISSING},
        {P, "/two/y", "File path two does not exist", ICON_FILE_MISSING},
    };
    EXPECT_EQ(Run(), expected);
    Counts(1, 0, 1, 2);
    EXPECT_EQ(fs.ListingsOf("/one/x"), 0);
    EXPECT_EQ(fs.ListingsOf("/two/y"), 0);

    engine.m_filter.Clear();
    Patterns("x\ny\n");
    EXPECT_EQ(Run(), std::vector<Row>{});
    Counts(1, 0, 1, 0);
}

// The patterns act on both sides: an entry found only under root two is left out as well, and
// without the cross-check an excluded entry of root one is not looked for under root two.
TEST_P(ExcludeTest, BothSidesAndWithoutTheCrossCheck) {
    fs.File("/one/a.log", "1");
    fs.File("/two/b.log", "1");
    fs.File("/two/logs/x", "1");
    fs.File("/one/kept", "1");
    Patterns("*.log\nlogs/\n");
    const std::vector<Row> expected = {
        {P, "/two/kept", "File path two does not exist", ICON_FILE_MISSING},
    };
    EXPECT_EQ(Run(), expected);
    Counts(1, 0, 0, 1);
    EXPECT_EQ(fs.ListingsOf("/two/logs"), 0);
    EXPECT_EQ(Run(OPT_DEFAULTS & ~OPT_CROSS_CHECK), expected);
    Counts(1, 0, 0, 1);
}

// A directory brought back inside an excluded one stays out: nothing below an excluded
// directory is listed, so there is nothing to bring back.
TEST_P(ExcludeTest, AReIncludeBelowAnExcludedDirectoryBringsNothingBack) {
    fs.File("/one/out/keep/f", "1");
    fs.File("/two/out/keep/f", "2");
    Patterns("out/\n!out/keep/\n");
    EXPECT_EQ(Run(), std::vector<Row>{});
    Counts(1, 0, 0, 0);
    EXPECT_EQ(fs.ListingsOf("/one/out"), 0);
}

// Per-directory pattern files, as git reads them: each applies below its own directory, the
// deepest with a matching pattern decides, a re-include there brings back what a file above
// left out, and the command's own patterns decide before any file. Each tree's files apply as
// that tree is listed, so a name that one tree's files leave out and the other's keep is
// compared on both sides (deep/t.tmp); a file that is a link is not read.
TEST_P(ExcludeTest, PerDirectoryFilesApplyBelowTheirDirectoryOnTheirOwnTree) {
    for (const char* root : {"/one", "/two"}) {
        const std::string r = root;
        fs.File(r + "/.gitignore", "*.log\n/build/\n[z-a]\n/patterns\n");
        fs.File(r + "/sub/.gitignore", "!keep.log\n/inner/\n");
        fs.File(r + "/a.log", "1");
        fs.File(r + "/sub/keep.log", r);
        fs.File(r + "/sub/other.log", r);
        fs.File(r + "/build/x", r);
        fs.File(r + "/sub/build/x", r);
        fs.File(r + "/sub/inner/x", r);
        fs.File(r + "/cmd.log", r);
        fs.File(r + "/patterns", "*.tmp\n");
        fs.File(r + "/deep/t.tmp", r);
        fs.File(r + "/deep/u.tmp", "1");
    }
    fs.File("/two/deep/.gitignore", "*.tmp\n");
    fs.Link("/one/deep/.gitignore", "../patterns");
    std::string error;
    ASSERT_TRUE(engine.m_filter.Add("cmd.log", true, error)) << error;
    engine.m_filter.SetPerDirectoryFile(".gitignore");
    const std::vector<Row> expected = {
        {"/one/cmd.log", "/two/cmd.log", "Binary compare difference", ICON_FILE},
        {"/one/deep/.gitignore", "/two/deep/.gitignore", "Modification time difference", ICON_FILE},
        {"/one/deep/.gitignore", "/two/deep/.gitignore", "File size difference", ICON_FILE},
        {"/one/deep/.gitignore", "/two/deep/.gitignore", "Binary compare difference", ICON_FILE},
        {"/one/deep/t.tmp", "/two/deep/t.tmp", "Binary compare difference", ICON_FILE},
        {"/one/sub/keep.log", "/two/sub/keep.log", "Binary compare difference", ICON_FILE},
        {"/one/sub/build/x", "/two/sub/build/x", "Binary compare difference", ICON_FILE},
    };
    const std::vector<Row> rows = Run();
    EXPECT_EQ(rows, expected);
    for (const char* dir : {"/one/build", "/two/build", "/one/sub/inner", "/two/sub/inner"}) {
        EXPECT_EQ(fs.ListingsOf(dir), 0) << dir;
    }
}

// A pattern file that cannot be used ends the run with an error that names it: one past the
// limits of a pattern file.
TEST_P(ExcludeTest, APerDirectoryFilePastTheLimitsIsAnErrorNamingIt) {
    fs.File("/one/sub/.gitignore", std::string(kMaxPatternFileLines + 1, '\n'));
    fs.File("/two/sub/.gitignore", "");
    engine.m_filter.SetPerDirectoryFile(".gitignore");
    try {
        Run();
        FAIL() << "no error";
    } catch (const CCompareError& e) {
        EXPECT_EQ(e.Path(), "/one/sub/.gitignore");
        EXPECT_EQ(e.ErrorText(), "more than 100000 lines, the most a pattern file may hold");
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ExcludeTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace brindlemark
