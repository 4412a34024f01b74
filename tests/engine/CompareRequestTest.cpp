#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "CDirIndex.h"
#include "CompareError.h"
#include "CompareRequest.h"
#include "CompareRoots.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"
#include "TempTree.h"
#include "platform/IFileSystem.h"

namespace brindlemark {
namespace {

using test::Row;

CompareRequest RequestFor(const std::string& one, const std::string& two, unsigned threads) {
    CompareRequest request;
    request.one.path = one;
    request.two.path = two;
    request.threads = threads;
    return request;
}

void ExpectSameTotals(const CompareTotals& got, const CompareTotals& want, const char* what) {
    EXPECT_EQ(got.dirsDifferent, want.dirsDifferent) << what;
    EXPECT_EQ(got.dirsSame, want.dirsSame) << what;
    EXPECT_EQ(got.filesDifferent, want.filesDifferent) << what;
    EXPECT_EQ(got.filesSame, want.filesSame) << what;
    EXPECT_EQ(got.onlyInOne, want.onlyInOne) << what;
    EXPECT_EQ(got.onlyInTwo, want.onlyInTwo) << what;
    EXPECT_EQ(got.unreadable, want.unreadable) << what;
    EXPECT_EQ(got.rows, want.rows) << what;
    EXPECT_EQ(got.stopped, want.stopped) << what;
}

// Run takes everything from its request: the rows and totals are those of the comparer driven
// through its fields, and the fields, the sink and the counters are as they were before.
TEST(CompareRequest, RunGivesTheRowsOfTheFieldsAndLeavesThemAsTheyWere) {
    test::CMemoryFileSystem fs;
    test::BuildEveryKind(fs);
    for (const unsigned threads : {1u, 4u}) {
        CCompareEngine stepped(fs);
        stepped.SetThreadCount(threads);
        stepped.m_dwOptions = OPT_DEFAULTS | OPT_FILE_ARCHIVE;
        const std::vector<Row> want = test::RunCompare(stepped, "/one", "/two");
        const CompareTotals wantTotals = stepped.Totals();
        ASSERT_FALSE(want.empty());

        CCompareEngine engine(fs);
        test::CRecordingSink other;
        engine.m_pList = &other;
        engine.m_dwOptions = OPT_SHOW_DIFFERENCES;  // no test at all: what the request says counts
        CompareRequest request = RequestFor("/one", "/two", threads);
        request.options = OPT_DEFAULTS | OPT_FILE_ARCHIVE;
        test::CRecordingSink sink;
        const CompareTotals totals = engine.Run(request, sink);
        EXPECT_EQ(sink.rows, want) << threads;
        ExpectSameTotals(totals, wantTotals, "totals");
        EXPECT_EQ(engine.m_dwOptions, OPT_SHOW_DIFFERENCES);
        EXPECT_EQ(engine.m_pList, &other);
        EXPECT_TRUE(other.rows.empty());
        EXPECT_FALSE(engine.m_pszPathOne.has_value());
        EXPECT_EQ(engine.m_nFilesDifferent, 0);
        EXPECT_TRUE(engine.m_pDirList->empty());
    }
}

// A sink that stops the run is no failure: the run ends as complete, with the rows it took (the
// first ones of a whole run, in order) and the counts of their pairs, and the next run starts
// clean. A sink that fails still ends it with CSinkFailed.
TEST(CompareRequest, ASinkThatStopsEndsTheRunAsCompleteWithItsRows) {
    test::CMemoryFileSystem fs;
    for (int i = 0; i < 300; ++i) {
        fs.File("/one/d" + std::to_string(i % 3) + "/f" + std::to_string(1000 + i), "a");
        fs.File("/two/d" + std::to_string(i % 3) + "/f" + std::to_string(1000 + i),
                i % 2 ? "b" : "a");
    }
    CCompareEngine whole(fs);
    whole.SetThreadCount(1);
    const std::vector<Row> all = test::RunCompare(whole, "/one", "/two");
    ASSERT_EQ(all.size(), 150u);

    for (const unsigned threads : {1u, 4u, 16u}) {
        CCompareEngine engine(fs);
        test::CRecordingSink sink;
        sink.stopAfter = 7;
        CompareTotals totals;
        ASSERT_NO_THROW(totals = engine.Run(RequestFor("/one", "/two", threads), sink));
        EXPECT_TRUE(totals.stopped) << threads;
        EXPECT_EQ(sink.rows, std::vector<Row>(all.begin(), all.begin() + 7)) << threads;
        EXPECT_EQ(totals.rows, 7);
        // Seven pairs with a row, each counted different; the pairs found the same before them
        // are counted too, the roots' pair and the directories' among them.
        EXPECT_EQ(totals.filesDifferent, 7) << threads;
        EXPECT_LE(totals.filesSame, 8) << threads;

        // Through the fields, as the window runs it: the counters stay for the caller.
        test::CRecordingSink fieldsSink;
        fieldsSink.stopAfter = 3;
        engine.SetThreadCount(threads);
        engine.m_pList = &fieldsSink;
        engine.SetPathOne("/one");
        engine.SetPathTwo("/two");
        ASSERT_NO_THROW(engine.CompareTrees());
        EXPECT_TRUE(engine.Stopped());
        EXPECT_EQ(engine.m_nFilesDifferent, 3);
        EXPECT_EQ(fieldsSink.rows, std::vector<Row>(all.begin(), all.begin() + 3));
        engine.Reset();
        EXPECT_FALSE(engine.Stopped());

        test::CRecordingSink failing;
        failing.failAt = 2;
        EXPECT_THROW(engine.Run(RequestFor("/one", "/two", threads), failing), CSinkFailed);
        EXPECT_EQ(failing.rows.size(), 2u);

        test::CRecordingSink again;
        totals = engine.Run(RequestFor("/one", "/two", threads), again);
        EXPECT_EQ(again.rows, all);
        EXPECT_FALSE(totals.stopped);
        EXPECT_EQ(totals.filesDifferent, 150);
    }
}

// Every speed-up is a switch, and none changes a row or a count: each one off alone and all of
// them off give the rows and totals of one thread, with a large directory (tested ahead while
// it is listed), nested directories and pairs that differ, on the in-memory and the real file
// system.
TEST(CompareRequest, EverySpeedUpOffGivesTheSameRows) {
    struct Case {
        const char* name;
        CompareTuning tuning;
    };
    const Case cases[] = {
        {"all on", CompareTuning{}},
        {"no test ahead", CompareTuning{false, true, true, true}},
        {"no kept handles", CompareTuning{true, false, true, true}},
        {"no reader growth", CompareTuning{true, true, false, true}},
        {"no private handles", CompareTuning{true, true, true, false}},
        {"all off", CompareTuning{false, false, false, false}},
    };
    const auto checkAll = [&cases](IFileSystem& fs, const std::string& one,
                                   const std::string& two) {
        CCompareEngine reference(fs);
        test::CRecordingSink want;
        const CompareTotals wantTotals = reference.Run(RequestFor(one, two, 1), want);
        ASSERT_GT(want.rows.size(), 10u);
        for (const Case& c : cases) {
            for (const unsigned threads : {0u, 1u, 4u}) {
                CCompareEngine engine(fs);
                CompareRequest request = RequestFor(one, two, threads);
                request.tuning = c.tuning;
                test::CRecordingSink sink;
                const CompareTotals totals = engine.Run(request, sink);
                EXPECT_EQ(sink.rows, want.rows) << c.name << ", threads " << threads;
                ExpectSameTotals(totals, wantTotals, c.name);
            }
        }
    };

    test::CMemoryFileSystem memory;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "/big/f" + std::to_string(i);
        memory.File("/one" + name, "a");
        if (i % 997 != 5) {
            memory.File("/two" + name, i % 1009 == 3 ? "b" : "a");
        }
    }
    for (int i = 0; i < 40; ++i) {
        const std::string name =
            "/d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i);
        memory.File("/one" + name, std::string(static_cast<std::size_t>(i), 'x'));
        memory.File("/two" + name, std::string(static_cast<std::size_t>(i), i % 5 ? 'x' : 'y'));
    }
    checkAll(memory, "/one", "/two");

    test::CTempTree tree;
    for (int i = 0; i < 60; ++i) {
        const std::string name =
            "d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i);
        tree.File("one/" + name, std::string(static_cast<std::size_t>(i), 'x'));
        if (i % 11 != 4) {
            tree.File("two/" + name, std::string(static_cast<std::size_t>(i), i % 5 ? 'x' : 'y'));
        }
    }
    checkAll(NativeFileSystem(), tree.Path("one"), tree.Path("two"));
}

// The roots are opened the one way both front ends take them: a directory that is missing or is
// a file is a problem of its own root, each told; a test the system cannot answer is refused.
TEST(CompareRoots, EveryRootThatCannotBeComparedIsAProblemOfItsOwn) {
    test::CTempTree tree;
    tree.Dir("one");
    tree.File("file", "x");
    CCompareRoots roots;
    std::vector<CRootProblem> problems =
        roots.Open(NativeFileSystem(), tree.Path("missing"), tree.Path("file"), OPT_DEFAULTS, 0);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].path, tree.Path("missing"));
    EXPECT_TRUE(problems[0].notARoot);
    EXPECT_EQ(problems[1].path, tree.Path("file"));
    EXPECT_TRUE(problems[1].notARoot);
    EXPECT_EQ(problems[1].Text().rfind("\"" + tree.Path("file") + "\": ", 0), 0u)
        << problems[1].Text();

    problems = roots.Open(NativeFileSystem(), tree.Path("one"), tree.Path("one"), OPT_DEFAULTS, 0);
    EXPECT_TRUE(problems.empty());
    CompareRequest request;
    roots.Apply(request);
    EXPECT_EQ(request.one.path, tree.Path("one"));
    EXPECT_EQ(request.one.fs, nullptr);

    // The in-memory file system knows no owners: the test is refused before anything is listed.
    test::CMemoryFileSystem memory;
    memory.Dir("/a");
    problems = roots.Open(memory, "/a", "/a", OPT_DEFAULTS, EXTRA_FILE_OWNER);
    if (UnknownExtraTest(memory, EXTRA_FILE_OWNER).empty()) {
        GTEST_SKIP() << "the in-memory file system answers the owner test";
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Text(), "the test owner is not available on this system");
}

}  // namespace
}  // namespace brindlemark
