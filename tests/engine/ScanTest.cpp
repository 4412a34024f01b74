#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "CCompareEngine.h"
#include "CDirNode.h"
#include "MemoryFileSystem.h"

namespace brindlemark {
namespace {

using Index = std::map<std::string, std::vector<std::string>>;

// The index as plain data: each key with its names in order.
Index Snapshot(CCompareEngine& engine) {
    Index index;
    for (auto& [key, node] : *engine.m_pDirList) {
        auto& names = index[key];
        for (const std::string_view name : node.m_pNames) {
            names.emplace_back(name);
        }
    }
    return index;
}

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs.File("/one/a.txt");
        fs.File("/one/B.txt");
        fs.File("/one/b.txt");
        fs.Dir("/one/Empty");
        fs.File("/one/Sub/deep/x");
        fs.File("/two/a.txt");
        fs.File("/two/only2.txt");
        fs.File("/two/Sub2/y");
        engine.SetPathOne("/one");
        engine.SetPathTwo("/two/");
    }
    test::CMemoryFileSystem fs;
    CCompareEngine engine{fs};
};

TEST_F(ScanTest, RecordsEveryDirectoryWithDotAndItsFilesFromBothRoots) {
    engine.ScanTrees();
    EXPECT_EQ(Snapshot(engine), (Index{{"", {".", "a.txt", "B.txt", "b.txt", "only2.txt"}},
                                       {"Empty/", {"."}},
                                       {"Sub/", {"."}},
                                       {"Sub/deep/", {".", "x"}},
                                       {"Sub2/", {".", "y"}}}));
}

TEST_F(ScanTest, SwitchesAndRoots) {
    struct Case {
        const char* what;
        CompareOptions options;
        Index expected;
    };
    const Case cases[] = {
        {"no cross-check",
         OPT_DEFAULTS & ~OPT_CROSS_CHECK,
         {{"", {".", "a.txt", "B.txt", "b.txt"}},
          {"Empty/", {"."}},
          {"Sub/", {"."}},
          {"Sub/deep/", {".", "x"}}}},
        {"no traversal",
         OPT_DEFAULTS & ~OPT_TRAVERSE_SUBDIRS,
         {{"", {".", "a.txt", "B.txt", "b.txt", "only2.txt"}}}},
    };
    for (const Case& c : cases) {
        engine.m_dwOptions = c.options;
        engine.ScanTrees();
        EXPECT_EQ(Snapshot(engine), c.expected) << c.what;
        engine.Reset();
    }
}

TEST_F(ScanTest, UnlistableDirectoriesContributeNothing) {
    fs.At("/one/Sub").failList = true;
    fs.Remove("/two");
    engine.ScanTrees();
    EXPECT_EQ(Snapshot(engine), (Index{{"", {".", "a.txt", "B.txt", "b.txt"}}, {"Empty/", {"."}}}));

    // A missing root one with cross-checking on still records all of root two.
    engine.Reset();
    fs.Remove("/one");
    fs.File("/two/z");
    engine.ScanTrees();
    EXPECT_EQ(Snapshot(engine), (Index{{"", {".", "z"}}}));
}

TEST_F(ScanTest, NothingHappensUntilBothRootsAreSet) {
    CCompareEngine fresh(fs);
    fresh.ScanTrees();
    EXPECT_TRUE(fresh.m_pDirList->empty());
    fresh.SetPathOne("/one");
    fresh.ScanTrees();
    EXPECT_TRUE(fresh.m_pDirList->empty());
    fresh.ScanTree(3);
    EXPECT_TRUE(fresh.m_pDirList->empty());
    fresh.ScanTree(1);
    EXPECT_FALSE(fresh.m_pDirList->empty());
}

TEST(SetPath, AddsOneTrailingSeparatorOnlyWhenMissing) {
    test::CMemoryFileSystem fs;
    CCompareEngine engine(fs);
    EXPECT_FALSE(engine.m_pszPathOne.has_value());
    engine.SetPathOne("/data/One");
    engine.SetPathTwo("/data/Two/");
    EXPECT_EQ(*engine.m_pszPathOne, "/data/One/");
    EXPECT_EQ(*engine.m_pszPathTwo, "/data/Two/");
    engine.SetPathOne(" ");
    EXPECT_EQ(*engine.m_pszPathOne, " /");
    const std::string longRoot(300, 'x');
    engine.SetPathTwo(longRoot);
    EXPECT_EQ(*engine.m_pszPathTwo, longRoot + "/");
}

}  // namespace
}  // namespace brindlemark
