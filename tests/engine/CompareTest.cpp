#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "CCompareEngine.h"
#include "CDirIndex.h"
#include "CompareError.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"

namespace brindlemark {
namespace {

using test::Row;
constexpr const char* P = "----------";
constexpr CompareOptions kEveryTest = OPT_DEFAULTS | 0x7F01FF;

// How a case runs: on how many threads, and whether the pairs are compared while the scan goes
// on (CompareTrees) or after it (ScanTrees, then CompareAll).
struct RunMode {
    unsigned threads;
    bool overlapped;
};

void PrintTo(const RunMode& mode, std::ostream* os) {
    *os << mode.threads << (mode.overlapped ? " threads, overlapped" : " threads");
}

// Every case runs sequentially, on several threads and overlapped: the rows and counts must
// agree.
class CompareTest : public ::testing::TestWithParam<RunMode> {
protected:
    void SetUp() override {
        engine.SetThreadCount(GetParam().threads);
        engine.m_pList = &sink;
        fs.Dir("/one");
        fs.Dir("/two");
    }

    // One whole run, as the Compare command makes it.
    std::vector<Row> Run(CompareOptions options) {
        sink.rows.clear();
        engine.m_dwOptions = options;
        engine.SetPathOne("/one");
        engine.SetPathTwo("/two");
        if (GetParam().overlapped) {
            engine.CompareTrees();
        } else {
            engine.ScanTrees();
            engine.CompareAll();
        }
        return sink.rows;
    }

    void Counts(int dirsSame, int dirsDifferent, int filesSame, int filesDifferent) {
        EXPECT_EQ(engine.m_nDirsSame, dirsSame);
        EXPECT_EQ(engine.m_nDirsDifferent, dirsDifferent);
        EXPECT_EQ(engine.m_nFilesSame, filesSame);
        EXPECT_EQ(engine.m_nFilesDifferent, filesDifferent);
    }

    void BuildEveryKind() { test::BuildEveryKind(fs); }

    test::CMemoryFileSystem fs;
    CCompareEngine engine{fs};
    test::CRecordingSink sink;
};

TEST_P(CompareTest, EveryKindOfDifferenceRowInOrder) {
    BuildEveryKind();
    const std::string o = "/one/", t = "/two/";
    const std::vector<Row> expected = {
        {o + "a-archive", t + "a-archive", "Archive attribute difference", ICON_FILE},
        {o + "b-hidden", t + "b-hidden", "Hidden attribute difference", ICON_FILE},
        {o + "c-readonly", t + "c-readonly", "ReadOnly attribute difference", ICON_FILE},
        {o + "d-system", t + "d-system", "System attribute difference", ICON_FILE},
        {o + "e-access", t + "e-access", "Access time difference", ICON_FILE},
        {o + "f-creation", t + "f-creation", "Creation time difference", ICON_FILE},
        {o + "g-modified", t + "g-modified", "Modification time difference", ICON_FILE},
        {o + "h-size", t + "h-size", "File size difference", ICON_FILE},
        {o + "h-size", t + "h-size", "Binary compare difference", ICON_FILE},
        {o + "i-binary", t + "i-binary", "Binary compare difference", ICON_FILE},
        {o + "j-busy-one", P, "Unable to access file one, possible busy file", ICON_FILE_BUSY},
        {P, t + "k-busy-two", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
        {o + "l-busy-both", P, "Unable to access file one, possible busy file", ICON_FILE_BUSY},
        {P, t + "l-busy-both", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
        {P, t + "m-only-one", "File path two does not exist", ICON_FILE_MISSING},
        {o + "n-only-two", P, "File path one does not exist", ICON_FILE_MISSING},
        {o + "p-dir", t + "p-dir", "Hidden attribute difference", ICON_DIR},
        {o + "p-dir", t + "p-dir", "Modification time difference", ICON_DIR},
        {P, t + "q-dir-one", "Directory path two does not exist", ICON_DIR_MISSING},
        {P, t + "q-dir-one/f", "File path two does not exist", ICON_FILE_MISSING},
        {o + "r-dir-readonly", t + "r-dir-readonly", "Read-Only attribute difference", ICON_DIR},
        {o + "s-dir-rest", t + "s-dir-rest", "Archive attribute difference", ICON_DIR},
        {o + "s-dir-rest", t + "s-dir-rest", "System attribute difference", ICON_DIR},
        {o + "s-dir-rest", t + "s-dir-rest", "Access time difference", ICON_DIR},
        {o + "s-dir-rest", t + "s-dir-rest", "Creation time difference", ICON_DIR},
    };
    EXPECT_EQ(Run(kEveryTest), expected);
    Counts(1, 4, 1, 15);
    EXPECT_EQ(engine.m_nNextRow, static_cast<int>(expected.size()));
}

TEST_P(CompareTest, SimilaritiesModeListsEqualPairsAndErrorsOnly) {
    BuildEveryKind();
    const std::string o = "/one/", t = "/two/";
    const std::vector<Row> expected = {
        {"/one", "/two", "Directories are the same", ICON_DIR},
        {o + "j-busy-one", P, "Unable to access file one, possible busy file", ICON_FILE_BUSY},
        {P, t + "k-busy-two", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
        {o + "l-busy-both", P, "Unable to access file one, possible busy file", ICON_FILE_BUSY},
        {P, t + "l-busy-both", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
        {o + "o-same", t + "o-same", "Files are the same", ICON_FILE},
    };
    EXPECT_EQ(Run(kEveryTest & ~OPT_SHOW_DIFFERENCES), expected);
    Counts(1, 4, 1, 15);  // counting does not depend on the mode
}

TEST_P(CompareTest, OptionBitsGateTheirTests) {
    BuildEveryKind();
    // Without the size test no file is opened, whatever the binary bit says.
    std::vector<Row> rows = Run(kEveryTest & ~OPT_FILE_SIZE);
    EXPECT_EQ(fs.Opens(), 0);
    for (const Row& r : rows) {
        EXPECT_NE(r.desc, "Binary compare difference");
        EXPECT_NE(r.desc, "File size difference");
    }
    engine.Reset();

    // With every test off, only the missing sides are findings.
    rows = Run(OPT_CROSS_CHECK | OPT_SHOW_DIFFERENCES | OPT_TRAVERSE_SUBDIRS);
    EXPECT_EQ(rows.size(), 4u);
    Counts(4, 1, 13, 3);
    engine.Reset();
    rows = Run(OPT_CROSS_CHECK | OPT_TRAVERSE_SUBDIRS);
    EXPECT_EQ(rows.size(), 4u + 13u);
    for (const Row& r : rows) {
        EXPECT_TRUE(r.desc == "Directories are the same" || r.desc == "Files are the same") << r;
    }
}

TEST_P(CompareTest, ContentComparison) {
    const std::string big(300000, 'q');
    std::string changed = big;
    changed[200000] = 'r';
    fs.File("/one/big", big);
    fs.File("/two/big", changed);
    fs.File("/one/empty", "");
    fs.File("/two/empty", "");
    fs.File("/one/equal", big);
    fs.File("/two/equal", big);
    const std::vector<Row> expected = {
        {"/one/big", "/two/big", "Binary compare difference", ICON_FILE},
    };
    EXPECT_EQ(Run(OPT_DEFAULTS), expected);
    Counts(1, 0, 2, 1);
}

TEST_P(CompareTest, FileAgainstDirectoryOfTheSameName) {
    fs.File("/one/k", "x");
    fs.File("/two/k/c");
    fs.At("/two/k").info.modificationTime = 1;
    const std::vector<Row> expected = {
        {"/one/k", "/two/k", "File size difference", ICON_FILE},
        {P, "/two/k", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
        {"/one/k/c", P, "File path one does not exist", ICON_FILE_MISSING},
    };
    EXPECT_EQ(Run(OPT_DEFAULTS), expected);
    Counts(2, 0, 0, 2);
}

TEST_P(CompareTest, DevicesAndOtherSpecialFilesAreNeverOpened) {
    fs.File("/one/dev", "x");
    fs.File("/two/dev", "x");
    fs.At("/two/dev").info.kind = EntryKind::Other;
    const std::vector<Row> expected = {
        {P, "/two/dev", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
    };
    EXPECT_EQ(Run(OPT_DEFAULTS), expected);
    EXPECT_EQ(fs.Opens(), 1);  // only file one's
}

TEST_P(CompareTest, RowOrderFollowsKeysThenNames) {
    for (const char* f : {"Sub/Deep/z", "Sub-x/y", "Sub/b", "Sub/A", "top", "Sub0/w"}) {
        fs.File(std::string("/one/") + f);
        fs.File(std::string("/two/") + f);
    }
    std::vector<std::string> order;
    for (const Row& r : Run(OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES)) {
        order.push_back(r.one);
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"/one", "/one/top", "/one/Sub-x", "/one/Sub-x/y",
                                        "/one/Sub", "/one/Sub/A", "/one/Sub/b", "/one/Sub/Deep",
                                        "/one/Sub/Deep/z", "/one/Sub0", "/one/Sub0/w"}));
}

// Keys whose order is not the order the directories are found in: "a/x/" is found when "a/"
// is listed, but "a-b/" and "a.c/" sort between them, and "A/" ties with "a/" but for case.
// Rows must come in key order whatever the scan lists first; one side lacks some directories,
// and a deep chain under "a/" is listed long after its neighbours were final.
TEST_P(CompareTest, InterleavedKeysKeepTheKeyOrder) {
    for (const char* f : {"a/x/f", "a-b/f", "a.c/f", "A/f", "a/f", "a/x/y/z/w/f", "a0/f", "b/f"}) {
        fs.File(std::string("/one/") + f);
        if (std::string_view(f) != "a-b/f") {
            fs.File(std::string("/two/") + f);
        }
    }
    fs.File("/two/a.c/only-two");
    std::vector<std::string> order;
    for (const Row& r : Run(OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES)) {
        order.push_back(r.one);
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "/one", "/one/a.c", "/one/a.c/f", "/one/A", "/one/A/f", "/one/a", "/one/a/f",
                  "/one/a/x", "/one/a/x/f", "/one/a/x/y", "/one/a/x/y/z", "/one/a/x/y/z/w",
                  "/one/a/x/y/z/w/f", "/one/a0", "/one/a0/f", "/one/b", "/one/b/f"}));
    Counts(10, 1, 7, 2);
    EXPECT_EQ(Run(OPT_DEFAULTS),
              (std::vector<Row>{
                  {P, "/two/a-b", "Directory path two does not exist", ICON_DIR_MISSING},
                  {P, "/two/a-b/f", "File path two does not exist", ICON_FILE_MISSING},
                  {"/one/a.c/only-two", P, "File path one does not exist", ICON_FILE_MISSING}}));
}

// Where the file system ignores case, names that differ only in case are one entry whoever
// lists them first, each column with its own root's spelling of every component of the path;
// where it does not, they are two entries.
TEST_P(CompareTest, NamesThatDifferOnlyInCase) {
    const std::string o = "/one/", t = "/two/";
    const std::vector<Row> asOne = {
        {o + "Readme.txt", t + "README.TXT", "Binary compare difference", ICON_FILE},
        {o + "\xc3\x84rger", t + "\xc3\xa4rger", "Binary compare difference", ICON_FILE},
        {o + "Sub/data.BIN", t + "SUB/Data.bin", "Binary compare difference", ICON_FILE},
        {o + "Sub/new", P, "File path one does not exist", ICON_FILE_MISSING},
    };
    const std::vector<Row> asTwo = {
        {o + "README.TXT", P, "File path one does not exist", ICON_FILE_MISSING},
        {P, t + "Readme.txt", "File path two does not exist", ICON_FILE_MISSING},
        {P, t + "\xc3\x84rger", "File path two does not exist", ICON_FILE_MISSING},
        {o + "\xc3\xa4rger", P, "File path one does not exist", ICON_FILE_MISSING},
        {o + "SUB", P, "Directory path one does not exist", ICON_DIR_MISSING},
        {o + "SUB/Data.bin", P, "File path one does not exist", ICON_FILE_MISSING},
        {o + "SUB/new", P, "File path one does not exist", ICON_FILE_MISSING},
        {P, t + "Sub", "Directory path two does not exist", ICON_DIR_MISSING},
        {P, t + "Sub/data.BIN", "File path two does not exist", ICON_FILE_MISSING},
    };
    struct Case {
        bool ignoreCase;
        bool twoListedFirst;  // root two's names reach the index before root one's
        const std::vector<Row>& expected;
    };
    for (const Case& c : {Case{true, false, asOne}, Case{true, true, asOne},
                          Case{false, false, asTwo}, Case{false, true, asTwo}}) {
        test::CMemoryFileSystem caseFs(c.ignoreCase);
        caseFs.File("/one/Readme.txt", "one");
        caseFs.File("/two/README.TXT", "two");
        caseFs.File("/one/\xc3\x84rger", "1");
        caseFs.File("/two/\xc3\xa4rger", "2");
        caseFs.File("/one/Sub/data.BIN", "x");
        caseFs.File("/two/SUB/Data.bin", "y");
        caseFs.File("/two/SUB/new", "z");
        CCompareEngine caseEngine(caseFs);
        caseEngine.SetThreadCount(GetParam().threads);
        caseEngine.m_dwOptions = OPT_DEFAULTS;
        test::CRecordingSink rows;
        caseEngine.m_pList = &rows;
        caseEngine.SetPathOne("/one");
        caseEngine.SetPathTwo("/two");
        if (c.twoListedFirst) {
            caseEngine.ScanTree(2);
            caseEngine.ScanTree(1);
            caseEngine.CompareAll();
        } else if (GetParam().overlapped) {
            caseEngine.CompareTrees();
        } else {
            caseEngine.ScanTrees();
            caseEngine.CompareAll();
        }
        EXPECT_EQ(rows.rows, c.expected) << c.ignoreCase << c.twoListedFirst;
    }
}

// Where names ignore case but a folder holds two names that differ only in case (a folder that
// tells case apart), neither is dropped: every spelling of that name on either side is a pair of
// its own, looked up by exactly that spelling, whichever root is listed first; two such folders
// are two directories, each reached by exactly its name.
TEST_P(CompareTest, NamesThatDifferOnlyInCaseInOneFolderArePairedExactly) {
    const std::string o = "/one/", t = "/two/";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // path, content
        std::vector<Row> rows;
        int filesSame, filesDifferent;
        int dirsDifferent = 0;
    };
    const Case cases[] = {
        {"both on one side, one of them on the other",
         {{"one/Index.html", "a"}, {"one/index.html", "b"}, {"two/index.html", "b"}},
         {{P, t + "Index.html", "File path two does not exist", ICON_FILE_MISSING}},
         1,
         1},
        {"both on one side, a third spelling on the other",
         {{"one/Index.html", "a"}, {"one/index.html", "b"}, {"two/INDEX.HTML", "b"}},
         {{o + "INDEX.HTML", P, "File path one does not exist", ICON_FILE_MISSING},
          {P, t + "Index.html", "File path two does not exist", ICON_FILE_MISSING},
          {P, t + "index.html", "File path two does not exist", ICON_FILE_MISSING}},
         0,
         3},
        {"both on root two, beside a subfolder's names that are one",
         {{"one/Index.html", "a"},
          {"two/Index.html", "b"},
          {"two/index.html", "b"},
          {"one/Sub/Readme", "r"},
          {"two/Sub/README", "R"}},
         {{o + "Index.html", t + "Index.html", "Binary compare difference", ICON_FILE},
          {o + "index.html", P, "File path one does not exist", ICON_FILE_MISSING},
          {o + "Sub/Readme", t + "Sub/README", "Binary compare difference", ICON_FILE}},
         0,
         3},
        {"both on both sides",
         {{"one/Index.html", "a"},
          {"one/index.html", "b"},
          {"two/Index.html", "a"},
          {"two/index.html", "c"}},
         {{o + "index.html", t + "index.html", "Binary compare difference", ICON_FILE}},
         1,
         1},
        {"two folders on root one",
         {{"one/Sub/a", "1"}, {"one/sub/b", "2"}, {"two/sub/b", "2"}},
         {{P, t + "Sub", "Directory path two does not exist", ICON_DIR_MISSING},
          {P, t + "Sub/a", "File path two does not exist", ICON_FILE_MISSING}},
         1,
         1,
         1},
        {"two folders on root two",
         {{"one/Sub/a", "1"}, {"two/Sub/a", "1"}, {"two/sub/b", "2"}},
         {{o + "sub", P, "Directory path one does not exist", ICON_DIR_MISSING},
          {o + "sub/b", P, "File path one does not exist", ICON_FILE_MISSING}},
         1,
         1,
         1},
    };
    for (const Case& c : cases) {
        for (const bool twoListedFirst : {false, true}) {
            test::CMemoryFileSystem caseFs(true);
            caseFs.Dir("/one");
            caseFs.Dir("/two");
            for (const auto& [path, content] : c.files) {
                caseFs.File("/" + path, content);
            }
            CCompareEngine caseEngine(caseFs);
            caseEngine.SetThreadCount(GetParam().threads);
            caseEngine.m_dwOptions = OPT_DEFAULTS;
            test::CRecordingSink rows;
            caseEngine.m_pList = &rows;
            caseEngine.SetPathOne("/one");
            caseEngine.SetPathTwo("/two");
            if (twoListedFirst) {
                caseEngine.ScanTree(2);
                caseEngine.ScanTree(1);
                caseEngine.CompareAll();
            } else if (GetParam().overlapped) {
                caseEngine.CompareTrees();
            } else {
                caseEngine.ScanTrees();
                caseEngine.CompareAll();
            }
            EXPECT_EQ(rows.rows, c.rows) << c.what << (twoListedFirst ? ", two listed first" : "");
            EXPECT_EQ(caseEngine.m_nFilesSame, c.filesSame) << c.what;
            EXPECT_EQ(caseEngine.m_nFilesDifferent, c.filesDifferent) << c.what;
            EXPECT_EQ(caseEngine.m_nDirsDifferent, c.dirsDifferent) << c.what;
        }
    }
}

// Where names ignore case, the pass runs while the scan lists, and a directory root two spells
// otherwise waits for root one's listing of it, even where root two's spelling sorts first and
// root one's listing comes late: no name is left out, and each root's spelling is its own.
TEST_P(CompareTest, WhereNamesIgnoreCaseADirectoryWaitsForBothRootsListings) {
    test::CMemoryFileSystem caseFs(true);
    caseFs.File("/one/sub/a", "1");
    caseFs.File("/one/sub/b", "2");
    caseFs.File("/two/SUB/a", "1");
    caseFs.onReach = [&caseFs, before = caseFs.Opens()](const std::string& path) {
        // A bounded number of looks, never a wait for something: root one's listing of the
        // directory comes late, unless a pair is read meanwhile.
        for (int k = 0; path == "/one/sub" && k < 5000000 && caseFs.Opens() == before; ++k) {
        }
    };
    CCompareEngine caseEngine(caseFs);
    caseEngine.SetThreadCount(GetParam().threads);
    caseEngine.m_dwOptions = OPT_DEFAULTS;
    test::CRecordingSink rows;
    caseEngine.m_pList = &rows;
    caseEngine.SetPathOne("/one");
    caseEngine.SetPathTwo("/two");
    if (GetParam().overlapped) {
        caseEngine.CompareTrees();
    } else {
        caseEngine.ScanTrees();
        caseEngine.CompareAll();
    }
    caseFs.onReach = nullptr;
    EXPECT_EQ(
        rows.rows,
        (std::vector<Row>{{P, "/two/SUB/b", "File path two does not exist", ICON_FILE_MISSING}}));
    EXPECT_EQ(caseEngine.m_nFilesSame, 1);
    EXPECT_EQ(caseEngine.m_nFilesDifferent, 1);
    EXPECT_EQ(caseEngine.m_nDirsSame, 2);
}

// A run opens each root once: its scan and its pass list and look up through the same open
// directory (so that a file system that keeps what a listing told answers the pass from it).
TEST_P(CompareTest, ARunOpensEachRootOnce) {
    fs.File("/one/Sub/a", "1");
    fs.File("/two/Sub/a", "2");
    for (const CompareOptions options : {OPT_DEFAULTS, OPT_DEFAULTS & ~OPT_CROSS_CHECK}) {
        const int before = fs.RootOpens();
        EXPECT_EQ(Run(options).size(), 1u);
        EXPECT_EQ(fs.RootOpens() - before, 2) << options;
        engine.Reset();
    }
}

TEST_P(CompareTest, MissingRootsGiveRowsForTheOtherSide) {
    fs.File("/two/t");
    fs.Remove("/one");
    EXPECT_EQ(Run(OPT_DEFAULTS),
              (std::vector<Row>{{"/one", P, "Directory path one does not exist", ICON_DIR_MISSING},
                                {"/one/t", P, "File path one does not exist", ICON_FILE_MISSING}}));
    engine.Reset();
    EXPECT_TRUE(Run(OPT_DEFAULTS & ~OPT_CROSS_CHECK).empty());
    Counts(0, 0, 0, 0);
}

TEST_P(CompareTest, ResetAndRepeatedPasses) {
    fs.File("/one/f");
    fs.File("/two/f");
    EXPECT_EQ(Run(OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES).size(), 2u);
    Counts(1, 0, 1, 0);
    // The pass drained the name lists: a second one compares the directory pair only.
    sink.rows.clear();
    engine.CompareAll();
    EXPECT_EQ(sink.rows,
              (std::vector<Row>{{"/one", "/two", "Directories are the same", ICON_DIR}}));
    Counts(1, 0, 0, 0);
    engine.Reset();
    Counts(0, 0, 0, 0);
    EXPECT_EQ(engine.m_nNextRow, 0);
    EXPECT_TRUE(engine.m_pDirList->empty());
    EXPECT_EQ(*engine.m_pszPathOne, "/one/");
    sink.rows.clear();
    engine.CompareAll();
    EXPECT_TRUE(sink.rows.empty());
}

TEST_P(CompareTest, FileSystemRootKeepsItsSeparator) {
    test::CMemoryFileSystem rootFs;
    rootFs.Dir("/");
    rootFs.File("/x");
    CCompareEngine rootEngine(rootFs);
    rootEngine.SetThreadCount(GetParam().threads);
    rootEngine.m_dwOptions = OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES;
    const std::vector<Row> rows = test::RunCompare(rootEngine, "/", "/");
    EXPECT_EQ(rows, (std::vector<Row>{{"/", "/", "Directories are the same", ICON_DIR},
                                      {"/x", "/x", "Files are the same", ICON_FILE}}));
}

TEST_P(CompareTest, ReadErrorEndsTheRunKeepsRowsAndLeavesTheEngineClean) {
    fs.File("/one/a", "1");
    fs.File("/two/a", "22");
    fs.File("/one/b", "payload");
    fs.File("/two/b", "payloaX");
    fs.At("/two/b").readErrorAt = 3;
    fs.File("/one/c", "1");
    fs.File("/two/c", "2");
    try {
        Run(OPT_DEFAULTS);
        FAIL() << "no error";
    } catch (const CCompareError& e) {
        EXPECT_EQ(e.Path(), "/two/b");
        EXPECT_EQ(e.Error(), EIO);
        EXPECT_NE(std::string(e.what()).find("/two/b"), std::string::npos);
    }
    EXPECT_EQ(sink.rows,
              (std::vector<Row>{{"/one/a", "/two/a", "File size difference", ICON_FILE},
                                {"/one/a", "/two/a", "Binary compare difference", ICON_FILE}}));
    EXPECT_TRUE(engine.m_pDirList->empty());
    Counts(0, 0, 0, 0);

    fs.At("/two/b").readErrorAt = -1;
    EXPECT_EQ(Run(OPT_DEFAULTS).size(), 4u);
    Counts(1, 0, 0, 3);
}

// Files of different sizes differ in content without a byte read: a pair that fails every read
// gives its two rows and no error, and the opens still decide the busy rows. A size of 0 proves
// nothing, so such a pair is read.
TEST_P(CompareTest, DifferentSizesGiveTheContentRowWithoutAnyRead) {
    fs.File("/one/a", "1");
    fs.File("/two/a", "22");
    fs.At("/one/a").readErrorAt = 0;
    fs.At("/two/a").readErrorAt = 0;
    fs.File("/one/b", "1");
    fs.File("/two/b", "22");
    fs.At("/two/b").failOpen = true;
    EXPECT_EQ(Run(OPT_DEFAULTS),
              (std::vector<Row>{
                  {"/one/a", "/two/a", "File size difference", ICON_FILE},
                  {"/one/a", "/two/a", "Binary compare difference", ICON_FILE},
                  {"/one/b", "/two/b", "File size difference", ICON_FILE},
                  {P, "/two/b", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
              }));
    Counts(1, 0, 0, 2);

    fs.File("/one/e", "");
    fs.File("/two/e", "x");
    fs.At("/one/e").readErrorAt = 0;
    EXPECT_THROW(Run(OPT_DEFAULTS), CCompareError);
}

TEST_P(CompareTest, AFailedSinkEndsTheRunAtOnce) {
    for (int i = 0; i < 300; ++i) {
        fs.File("/one/f" + std::to_string(1000 + i), "a");
        fs.File("/two/f" + std::to_string(1000 + i), "b");
    }
    int calls = 0;
    sink.afterRow = [&] { ++calls; };
    sink.failAt = 5;
    EXPECT_THROW(Run(OPT_DEFAULTS), CSinkFailed);
    // The refused row was the last one offered; the rows before it stay.
    EXPECT_EQ(calls, 5);
    ASSERT_EQ(sink.rows.size(), 5u);
    EXPECT_EQ(sink.rows[4].one, "/one/f1004");
    EXPECT_TRUE(engine.m_pDirList->empty());
    Counts(0, 0, 0, 0);
    EXPECT_EQ(engine.m_nNextRow, 0);

    sink.failAt = SIZE_MAX;
    EXPECT_EQ(Run(OPT_DEFAULTS).size(), 300u);
    Counts(1, 0, 0, 300);
}

// A lookup, an open or a listing that fails for the process (no descriptor left, no memory) says
// nothing of the entry: the run ends with CSystemFailure before any pair that could depend on it
// is applied, never with a row that says the entry is missing. The rows before are those of a
// whole run, and the next run starts clean.
TEST_P(CompareTest, AFailureOfTheProcessEndsTheRunWithoutARowOfIt) {
    for (int i = 0; i < 40; ++i) {
        for (const char* dir : {"a", "m", "z"}) {
            std::string name = "/";  // built by appending: GCC 12 misjudges chained + at -O3
            name += dir;
            name += "/f";
            name += std::to_string(100 + i);
            fs.File("/one" + name, "a");
            fs.File("/two" + name, i % 10 == 0 ? "b" : "a");
        }
    }
    const std::vector<Row> whole = Run(OPT_DEFAULTS);
    ASSERT_EQ(whole.size(), 12u);  // the content differences of f100, f110, f120, f130 of each
    // At most the rows of the pairs before the failing entry (a's four, then m's before it):
    // on one thread exactly those where pairs fail, none where a listing fails, since the scan
    // ends before any pair is tested. Overlapped, a's pairs may be applied before m is listed.
    const struct {
        const char* what;
        const char* where;
        int error;
        std::size_t rowsBefore;
        std::size_t rowsOnOneThread;
    } cases[] = {
        {"a file's lookup", "/two/m/f120", EMFILE, 6, 6},
        {"a file's open", "/one/m/f105", ENFILE, 5, 5},
        {"a directory's listing or open", "/two/m", EMFILE, 4, 0},
        {"a listing of root one's", "/one/m", ENOMEM, 4, 0},
    };
    for (const auto& c : cases) {
        fs.At(c.where).systemFailure = c.error;
        try {
            Run(OPT_DEFAULTS);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const CSystemFailure& e) {
            EXPECT_EQ(e.Error(), c.error) << c.what;
        }
        ASSERT_LE(sink.rows.size(), c.rowsBefore) << c.what;
        EXPECT_EQ(sink.rows, std::vector<Row>(whole.begin(), whole.begin() + sink.rows.size()))
            << c.what;
        if (GetParam().threads == 1) {
            EXPECT_EQ(sink.rows.size(), c.rowsOnOneThread) << c.what;
        }
        fs.At(c.where).systemFailure = 0;
        EXPECT_EQ(Run(OPT_DEFAULTS), whole) << c.what;
        Counts(4, 0, 108, 12);
    }
}

// A file that is there but cannot be looked up (no permission to reach it, an I/O error) is one
// that cannot be accessed, on either side, never one that does not exist.
TEST_P(CompareTest, AFileThatCannotBeLookedUpIsNoMissingFile) {
    fs.File("/one/a", "1");
    fs.File("/two/a", "1").failLookup = true;
    fs.File("/one/b", "1").failLookup = true;
    fs.File("/two/b", "1");
    fs.File("/one/c", "1");
    const std::vector<Row> expected = {
        {"----------", "/two/a", "Unable to access file two, possible busy file", ICON_FILE_BUSY},
        {"/one/b", "----------", "Unable to access file one, possible busy file", ICON_FILE_BUSY},
        {"----------", "/two/c", "File path two does not exist", ICON_FILE_MISSING},
    };
    EXPECT_EQ(Run(OPT_DEFAULTS), expected);
    Counts(1, 0, 0, 3);
}

TEST_P(CompareTest, CancelKeepsRowsSoFarAndTheNextRunStartsClean) {
    for (int i = 0; i < 300; ++i) {
        fs.File("/one/f" + std::to_string(1000 + i), "a");
        fs.File("/two/f" + std::to_string(1000 + i), "b");
    }
    sink.afterRow = [&] {
        if (sink.rows.size() == 10) {
            engine.RequestCancel();
        }
    };
    EXPECT_THROW(Run(OPT_DEFAULTS), CCompareCancelled);
    EXPECT_GE(sink.rows.size(), 10u);
    EXPECT_LT(sink.rows.size(), 300u);
    EXPECT_EQ(sink.rows[0].one, "/one/f1000");
    EXPECT_TRUE(engine.m_pDirList->empty());
    sink.afterRow = nullptr;
    EXPECT_EQ(Run(OPT_DEFAULTS).size(), 300u);
    Counts(1, 0, 0, 300);
}

TEST(CompareThreads, ManyMorePairsThanTheWindowGiveTheSequentialRows) {
    test::CMemoryFileSystem fs;
    for (int i = 0; i < 5000; ++i) {
        std::string name = "d";  // built by appending: GCC 12 misjudges chained + at -O3
        name += std::to_string(i % 37);
        name += "/f";
        name += std::to_string(i);
        fs.File("/one/" + name, std::string(static_cast<std::size_t>(i % 50), 'a'));
        fs.File("/two/" + name, std::string(static_cast<std::size_t>(i % 50), i % 7 ? 'a' : 'b'));
    }
    std::vector<std::vector<Row>> results;
    for (unsigned threads : {1u, 3u, 16u}) {
        CCompareEngine engine(fs);
        engine.SetThreadCount(threads);
        engine.m_dwOptions = OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES;
        results.push_back(test::RunCompare(engine, "/one", "/two"));
        EXPECT_EQ(engine.m_nFilesDifferent + engine.m_nFilesSame, 5000) << threads;
    }
    ASSERT_GT(results[0].size(), 4000u);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
}

// The pairs of a large directory are tested while it is still being listed, by workers with
// nothing else to do: whatever its pairs hold, the rows, their order and the counts are those of
// a sequential run, with each test option, again after the tree changed, and up to a read error.
TEST(CompareThreads, ALargeDirectoryTestedAheadGivesTheSequentialRows) {
    test::CMemoryFileSystem fs;
    const auto path = [](const char* dir, const char* prefix, int i) {
        std::string p = dir;  // built by appending: GCC 12 misjudges chained + at -O3
        p += prefix;
        p += std::to_string(i);
        return p;
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string content(static_cast<std::size_t>(i % 50 + 1), 'a');
        fs.File(path("/one/big/", "f", i), content);
        const std::string two = path("/two/big/", "f", i);
        switch (i % 100) {
            case 7:
                fs.File(two, std::string(content.size(), 'b'));
                break;
            case 11:
                fs.File(two, content + "a");
                break;
            case 13:
                break;  // only in one
            case 17:
                fs.File(two, content, 2);
                break;
            case 19:
                fs.File(two, content).failOpen = true;
                break;
            case 23:
                fs.Dir(two);
                break;
            default:
                fs.File(two, content);
        }
    }
    for (int i = 0; i < 30; ++i) {
        fs.File(path("/two/big/", "two", i));
    }
    // "a" sorts before "big": until it is listed, "big" cannot be final. Its listing waits until
    // pairs of "big" were looked up, which only a test ahead can do by then.
    fs.File("/one/a/f");
    fs.File("/two/a/f");
    std::atomic<int> lookedAhead{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> testedAhead{false};
    fs.onReach = [&](const std::string& reached) {
        if (reached.starts_with("/two/big/f")) {
            ++lookedAhead;
        } else if (reached == "/one/a" && hold.exchange(false)) {
            // Only a test ahead gets there: without one this hangs, and the test's time limit
            // ends it.
            while (lookedAhead.load() < 200) {
                std::this_thread::yield();
            }
            testedAhead = true;
        }
    };
    const auto compare = [&](CompareOptions options) {
        CCompareEngine sequential(fs), ahead(fs);
        sequential.SetThreadCount(1);
        ahead.SetThreadCount(4);
        std::vector<Row> rows[2];
        std::string errors[2];
        int n = 0;
        for (CCompareEngine* engine : {&sequential, &ahead}) {
            lookedAhead = 0;
            hold = engine == &ahead;
            testedAhead = false;
            engine->m_dwOptions = options;
            try {
                rows[n] = test::RunCompare(*engine, "/one", "/two");
            } catch (const CCompareError& e) {
                errors[n] = e.Path();
            }
            ++n;
        }
        EXPECT_TRUE(testedAhead.load()) << std::hex << options;
        EXPECT_EQ(rows[1], rows[0]) << std::hex << options;
        EXPECT_EQ(errors[1], errors[0]) << std::hex << options;
        EXPECT_EQ(ahead.m_nFilesSame, sequential.m_nFilesSame) << std::hex << options;
        EXPECT_EQ(ahead.m_nFilesDifferent, sequential.m_nFilesDifferent) << std::hex << options;
        EXPECT_EQ(ahead.m_nDirsSame + ahead.m_nDirsDifferent,
                  sequential.m_nDirsSame + sequential.m_nDirsDifferent);
        return rows[0].size();
    };
    for (const CompareOptions options :
         {OPT_DEFAULTS, OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES, OPT_DEFAULTS & ~OPT_CROSS_CHECK,
          OPT_DEFAULTS & ~(OPT_FILE_BINARY | OPT_FILE_MODIFICATION_TIME)}) {
        EXPECT_GT(compare(options), 100u) << std::hex << options;
    }
    fs.At("/two/big/f1").content = "b";  // same size, other bytes
    compare(OPT_DEFAULTS);
    fs.At("/two/big/f4321").readErrorAt = 0;
    compare(OPT_DEFAULTS);
}

// A directory swapped for a link to somewhere else while the run reads the tree never leads
// the run there: it gives the rows of a directory that is gone, whenever the swap comes.
TEST_P(CompareTest, ADirectorySwappedForALinkIsNeverFollowed) {
    struct Case {
        const char* what;
        int reach;  // swap at this reach of "/one/d1" (0: the scan's listing, 1: the compare's)
    };
    const Case cases[] = {{"before the listing", 0}, {"between the scan and the compare", 1}};
    for (const Case& c : cases) {
        test::CMemoryFileSystem tree;
        tree.File("/one/d1/f", "same");
        tree.File("/two/d1/f", "same");
        tree.File("/outside/f", "other bytes");
        tree.File("/outside/secret", "x");
        std::atomic<int> reaches{0};
        tree.onReach = [&](const std::string& path) {
            if (path == "/one/d1" && reaches++ == c.reach) {
                tree.Remove("/one/d1");
                tree.Link("/one/d1", "/outside");
            }
        };
        CCompareEngine swapped(tree);
        swapped.SetThreadCount(GetParam().threads);
        swapped.m_dwOptions = OPT_DEFAULTS & ~OPT_DIR_HIDDEN & ~OPT_DIR_READONLY & ~OPT_DIR_SYSTEM;
        const std::vector<Row> rows = test::RunCompare(swapped, "/one", "/two");
        for (const Row& r : rows) {
            EXPECT_EQ(r.one.find("secret"), std::string::npos) << c.what << ": " << r;
            EXPECT_NE(r.desc, "Binary compare difference") << c.what << ": " << r;
            EXPECT_NE(r.desc, "File size difference") << c.what << ": " << r;
        }
        EXPECT_NE(std::find(rows.begin(), rows.end(),
                            Row{"/one/d1/f", P, "File path one does not exist", ICON_FILE_MISSING}),
                  rows.end())
            << c.what;
    }
}

// A cancel, a failed sink and a read error on another thread all end a run that is reading a
// file that never ends.
TEST_P(CompareTest, AStopEndsAReadThatNeverEnds) {
    fs.File("/one/a", "1");
    fs.File("/two/a", "2");
    fs.File("/one/big");
    fs.File("/two/big");
    fs.At("/one/big").endless = true;
    fs.At("/two/big").endless = true;
    fs.File("/one/c", "1");
    fs.File("/two/c", "1");
    const auto waitForReads = [&] {
        const long start = fs.EndlessReads();
        while (fs.EndlessReads() < start + 20) {
            std::this_thread::yield();
        }
    };

    // Cancel from another thread while the endless pair is read.
    std::thread canceller([&] {
        waitForReads();
        engine.RequestCancel();
    });
    EXPECT_THROW(Run(OPT_DEFAULTS), CCompareCancelled);
    canceller.join();
    EXPECT_TRUE(engine.m_pDirList->empty());

    // A sink that fails on the first row, while the endless pair may be in flight.
    sink.failAt = 0;
    EXPECT_THROW(Run(OPT_DEFAULTS), CSinkFailed);
    sink.failAt = SIZE_MAX;

    // A read error on another thread: the error that stopped the run is the one reported. Threads
    // take runs of neighbouring pairs, so the failing file stands well after the endless one.
    if (GetParam().threads > 1) {
        for (int i = 10; i < 30; ++i) {
            fs.File("/one/d" + std::to_string(i), "same");
            fs.File("/two/d" + std::to_string(i), "same");
        }
        fs.File("/one/zz/err", "1");
        fs.File("/two/zz/err", "1");
        fs.At("/one/zz/err").readErrorAt = 0;
        try {
            Run(OPT_DEFAULTS);
            FAIL() << "no error";
        } catch (const CCompareError& e) {
            EXPECT_EQ(e.Path(), "/one/zz/err");
        }
    }
}

// One pair at a time, as the facade's own operations compare it: the paths as given (a trailing
// separator taken away, a file at a file system's top included), the rows of the pair and one
// count, and a read error thrown on.
TEST(CompareOnePair, FilesAndDirectoriesGiveTheRowsAndCountOfTheirPair) {
    test::CMemoryFileSystem fs;
    fs.File("/one/same", "abc");
    fs.File("/two/same", "abc");
    fs.File("/one/diff", "abc");
    fs.File("/two/diff", "abd");
    fs.File("/one/only", "x");
    fs.File("/top", "1");
    fs.Dir("/one/d");
    fs.Dir("/two/d");
    fs.File("/two/d/f");  // directories compare on their own properties, not their names
    const struct {
        bool directories;
        const char* one;
        const char* two;
        std::vector<Row> rows;
        int same;
        int different;
    } cases[] = {
        {false, "/one/same", "/two/same", {}, 1, 0},
        {false,
         "/one/diff",
         "/two/diff/",
         {{"/one/diff", "/two/diff", "Binary compare difference", ICON_FILE}},
         0,
         1},
        {false,
         "/one/only",
         "/two/only",
         {{"----------", "/two/only", "File path two does not exist", ICON_FILE_MISSING}},
         0,
         1},
        {false,
         "/top",
         "/one/same",
         {{"/top", "/one/same", "File size difference", ICON_FILE},
          {"/top", "/one/same", "Binary compare difference", ICON_FILE}},
         0,
         1},
        {true, "/one/d", "/two/d", {}, 1, 0},
        {true,
         "/one/d/",
         "/two/gone",
         {{"----------", "/two/gone", "Directory path two does not exist", ICON_DIR_MISSING}},
         0,
         1},
    };
    for (const auto& c : cases) {
        CCompareEngine engine(fs);
        test::CRecordingSink sink;
        engine.m_pList = &sink;
        engine.m_dwOptions =
            OPT_DEFAULTS & ~(OPT_FILE_MODIFICATION_TIME | OPT_DIR_MODIFICATION_TIME);
        if (c.directories) {
            engine.CompareDirectories(c.one, c.two);
        } else {
            engine.CompareFiles(c.one, c.two);
        }
        EXPECT_EQ(sink.rows, c.rows) << c.one;
        EXPECT_EQ(c.directories ? engine.m_nDirsSame : engine.m_nFilesSame, c.same) << c.one;
        EXPECT_EQ(c.directories ? engine.m_nDirsDifferent : engine.m_nFilesDifferent, c.different)
            << c.one;
    }
    fs.At("/two/same").readErrorAt = 1;
    CCompareEngine engine(fs);
    try {
        engine.CompareFiles("/one/same", "/two/same");
        ADD_FAILURE() << "no read error";
    } catch (const CCompareError& e) {
        EXPECT_EQ(e.Path(), "/two/same");
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, CompareTest,
                         ::testing::Values(RunMode{1, false}, RunMode{4, false}, RunMode{4, true}),
                         [](const auto& info) {
                             std::string name = "threads";
                             name += std::to_string(info.param.threads);
                             if (info.param.overlapped) {
                                 name += "overlapped";
                             }
                             return name;
                         });

}  // namespace
}  // namespace brindlemark
