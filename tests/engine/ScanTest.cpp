#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "CDirIndex.h"
#include "CPathFilter.h"
#include "MemoryFileSystem.h"
#include "TreeScan.h"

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

// The scan hands on every node once, in key order, with its names final by then; what the
// receiver throws ends the scan and is thrown on.
TEST_F(ScanTest, HandsOnEveryNodeOnceInKeyOrder) {
    engine.ScanTrees();
    const Index expected = Snapshot(engine);
    for (const unsigned threads : {1u, 4u}) {
        CDirIndex index;
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> entries{0};
        const std::string one = "/one/", two = "/two/";
        const std::vector<CTreeScan::Root> roots{{&fs, &one, 1}, {&fs, &two, 2}};
        CTreeScan scan(threads, cancel, entries);
        std::vector<std::string> keys;
        Index names;
        scan.SetNodeReady([&](std::uint32_t id) {
            std::string key;
            index.AppendKey(id, key);
            keys.push_back(key);
            for (const std::string_view name : index.Node(id).m_pNames) {
                names[key].emplace_back(name);
            }
        });
        scan.Run(roots, true, index);
        EXPECT_EQ(keys, (std::vector<std::string>{"", "Empty/", "Sub/", "Sub/deep/", "Sub2/"}))
            << threads;
        EXPECT_EQ(names, expected) << threads;

        CDirIndex failing;
        CTreeScan failingScan(threads, cancel, entries);
        failingScan.SetNodeReady([&](std::uint32_t id) {
            if (id != 0) {  // the roots' node is handed on first
                throw std::runtime_error("full");
            }
        });
        EXPECT_THROW(failingScan.Run(roots, true, failing), std::runtime_error) << threads;
    }
}

// A tree wide enough that each thread takes several directories at a time, with keys that
// interleave across levels and roots and a directory that cannot be listed among them: every
// thread count hands on the same nodes, names and all, in key order.
TEST(ScanOrder, WideTreesHandOnInKeyOrderOnAnyThreadCount) {
    test::CMemoryFileSystem fs;
    const char* const tops[] = {"a", "a-b", "a.c", "A", "b", "B0", "a0", "z"};
    const char* const subs[] = {"x", "x-y", "X", "x.z", "y"};
    int n = 0;
    for (const char* top : tops) {
        for (const char* sub : subs) {
            const std::string rel = std::string(top) + "/" + sub;
            fs.File("/one/" + rel + "/f");
            fs.File((n % 3 == 0 ? "/one/" : "/two/") + rel + "/deep/g");
            if (n % 4 != 1) {
                fs.File("/two/" + rel + "/f");
            }
            ++n;
        }
    }
    fs.At("/two/a.c/X").failList = true;

    const std::string one = "/one/", two = "/two/";
    const std::vector<CTreeScan::Root> roots{{&fs, &one, 1}, {&fs, &two, 2}};
    Index first;
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        CDirIndex index;
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> entries{0};
        CTreeScan scan(threads, cancel, entries);
        std::vector<std::uint32_t> handed;
        Index names;
        scan.SetNodeReady([&](std::uint32_t id) {
            handed.push_back(id);
            std::string key;
            index.AppendKey(id, key);
            for (const std::string_view name : index.Node(id).m_pNames) {
                names[key].emplace_back(name);
            }
        });
        scan.Run(roots, true, index);
        EXPECT_EQ(handed, index.InKeyOrder()) << threads;
        EXPECT_EQ(handed.size(), 1 + 8 + 8 * 5 * 2u) << threads;
        if (threads == 1) {
            first = names;
        }
        EXPECT_EQ(names, first) << threads;
    }
    EXPECT_EQ(first.at("a.c/X/"), (std::vector<std::string>{".", "f"}));
}

// The file names of each large directory of root one are handed on as they are listed, in runs,
// each name once; no other directory's and no other root's. What the receiver marks stays
// marked in the directory's node once the other root's names are merged in, and only that.
TEST(ScanOrder, LargeListingsAreHandedOnAsTheyGo) {
    test::CMemoryFileSystem fs;
    std::multiset<std::string> expected;
    // Paths built by appending: GCC 12 misjudges chained + at -O3.
    const auto path = [](const char* dir, std::string_view prefix, int i) {
        std::string p = dir;
        p += prefix;
        p += std::to_string(i);
        return p;
    };
    for (int i = 0; i < 700; ++i) {
        const std::string name = path("", "f", i);
        fs.File(path("/one/big/", "f", i));
        if (i % 5 != 0) {
            fs.File(path("/two/big/", "f", i));
        }
        if (i % 10 != 5) {
            expected.insert(name);
        }
    }
    for (int i = 0; i < 50; ++i) {
        fs.File(path("/two/big/", "two", i));
        fs.File(path("/one/small/", "f", i));
    }
    fs.Dir("/one/big/sub");
    fs.File("/one/big/sub/deep");
    CPathFilter filter;
    std::string error;
    ASSERT_TRUE(filter.AddLines("big/f*5\n", error)) << error;
    const std::string one = "/one/", two = "/two/";
    for (const unsigned threads : {1u, 4u}) {
        CDirIndex index;
        std::atomic<bool> cancel{false};
        std::atomic<std::uint64_t> entries{0};
        CTreeScan scan(threads, cancel, entries);
        std::multiset<std::string> handed;
        scan.SetLargeListing(
            [&](CTreeScan::ListedRun&& run) {
                EXPECT_EQ(run.parent, 0u);  // the root's node
                EXPECT_EQ(run.name, "big");
                CNameList::ForEachStored(run.first, run.last, [&](std::string_view name) {
                    handed.emplace(name);
                    if (name.back() != '1') {
                        run.run->MarkSame(name);
                    }
                });
            },
            100);
        scan.SetFilter(&filter);
        scan.Run({{&fs, &one, 1}, {&fs, &two, 2}}, true, index);
        EXPECT_EQ(handed, expected) << threads;
        std::size_t flagged = 0;
        std::size_t names = 0;
        CDirNode& big = index.Node(index.Child(0, "big"));
        ASSERT_TRUE(big.m_pAhead) << threads;
        EXPECT_FALSE(index.Node(index.Child(0, "small")).m_pAhead) << threads;
        for (const CNameNode& name : big.m_pNames) {
            ++names;
            if (big.m_pAhead->Same(name)) {
                ++flagged;
                EXPECT_TRUE(expected.count(std::string(name)) == 1 && name.back() != '1') << name;
            }
        }
        EXPECT_EQ(flagged, std::count_if(expected.begin(), expected.end(),
                                         [](const auto& name) { return name.back() != '1'; }))
            << threads;
        EXPECT_EQ(names, 1 + expected.size() + 50) << threads;  // "." and root two's own
    }
}

// A name that holds a NUL byte, which no file system gives, ends the runs of its listing: what
// was handed on before it is whole names, and marking them changes no name of the index.
TEST(ScanOrder, ANameWithANulEndsTheLargeListing) {
    test::CMemoryFileSystem fs;
    std::set<std::string> names{"."};
    for (int i = 0; i < 300; ++i) {
        std::string name = "f";
        name += std::to_string(1000 + i);
        if (i == 150) {
            name += '\0';
            name += "tail";
        }
        fs.File("/one/big/" + name);
        names.insert(name);
    }
    fs.Dir("/two");
    const std::string one = "/one/", two = "/two/";
    CDirIndex index;
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> entries{0};
    CTreeScan scan(1, cancel, entries);
    std::size_t handed = 0;
    scan.SetLargeListing(
        [&](CTreeScan::ListedRun&& run) {
            CNameList::ForEachStored(run.first, run.last, [&](std::string_view name) {
                EXPECT_EQ(names.count(std::string(name)), 1u) << name;
                run.run->MarkSame(name);
                ++handed;
            });
        },
        10);
    scan.Run({{&fs, &one, 1}, {&fs, &two, 2}}, true, index);
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, 300u);
    std::set<std::string> indexed;
    for (const CNameNode& name : index.Node(index.Child(0, "big")).m_pNames) {
        indexed.emplace(name);
    }
    EXPECT_EQ(indexed, names);
}

// A cancel while a thread works through the directories it took lists none of the rest.
TEST(ScanOrder, ACancelEndsABatchOfDirectories) {
    test::CMemoryFileSystem fs;
    for (int d = 0; d < 40; ++d) {
        fs.File("/one/d" + std::to_string(100 + d) + "/f");
    }
    fs.Dir("/two");
    std::atomic<bool> cancel{false};
    fs.onReach = [&](const std::string& path) {
        if (path.find("/d1") != std::string::npos) {
            cancel = true;
        }
    };
    std::atomic<std::uint64_t> entries{0};
    CTreeScan scan(1, cancel, entries);
    const std::string one = "/one/", two = "/two/";
    CDirIndex index;
    scan.Run({{&fs, &one, 1}, {&fs, &two, 2}}, true, index);
    EXPECT_LE(fs.Listings(), 3);  // the roots, and at most the directory being reached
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

// The progress count of entries met: every name a listing gave and the filter kept, in each
// directory listed, once, on either road of a run and any thread count; a new run counts anew.
TEST(ScanProgress, EntriesScannedCountsEachKeptNameOnce) {
    test::CMemoryFileSystem fs;
    for (const char* file : {"/one/a/f1", "/one/a/f2", "/one/g", "/one/x", "/one/a/x", "/two/a/f1",
                             "/two/h", "/two/x"}) {
        fs.File(file);
    }
    fs.Dir("/one/e");
    const struct {
        CompareOptions options;
        std::uint64_t entries;
    } cases[] = {
        // Root one: a, g, e; a: f1, f2. Root two: a, h; a: f1.
        {OPT_DEFAULTS, 8},
        {OPT_DEFAULTS & ~OPT_CROSS_CHECK, 5},
        // Without subdirectories only the roots are listed.
        {OPT_DEFAULTS & ~OPT_TRAVERSE_SUBDIRS, 5},
    };
    for (const auto& c : cases) {
        for (const unsigned threads : {1u, 4u}) {
            for (const bool overlapped : {false, true}) {
                CCompareEngine engine(fs);
                engine.SetThreadCount(threads);
                engine.m_dwOptions = c.options;
                std::string error;
                ASSERT_TRUE(engine.m_filter.AddLines("x\n", error)) << error;
                for (int run = 0; run < 2; ++run) {
                    engine.SetPathOne("/one");
                    engine.SetPathTwo("/two");
                    if (overlapped) {
                        engine.CompareTrees();
                    } else {
                        engine.ScanTrees();
                        engine.CompareAll();
                    }
                    EXPECT_EQ(engine.EntriesScanned(), c.entries)
                        << std::hex << c.options << " threads " << threads << " overlapped "
                        << overlapped << " run " << run;
                    engine.Reset();
                }
            }
        }
    }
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
