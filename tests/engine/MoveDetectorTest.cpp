/*
 * Checks that a detector set between the comparer and a sink turns a file found only under /one
 * and its single match in content found only under /two into one "File moved" row, leaving other
 * rows alone. Cases build a tree in memory; Run compares it through the detector and RunPlain
 * without it, which gives the baseline rows. Both use the fixture's one engine, whose paths stay
 * set between runs. The detector holds rows back, so the sink is complete only after Finish or
 * Release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "CMoveDetector.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"

namespace brindlemark {
namespace {

using test::Row;
// Fills the column of the side that has the entry, while the other column names the missing path:
// a file only at /one/edited gives P and "/two/edited".
constexpr const char* P = "----------";

// Each case runs on one thread and on several: the moves must be the same.
class MoveDetectorTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override {
        engine.SetThreadCount(GetParam());
        fs.Dir("/one");
        fs.Dir("/two");
    }

    // One whole run with the detector between the comparer and the sink, then Finish.
    std::vector<Row> Run(const std::atomic<bool>& stop = kGo) {
        test::CRecordingSink sink;
        CMoveDetector detector(sink, fs, fs);
        detector.SetThreadCount(GetParam());
        engine.m_pList = &detector;
        engine.SetPathOne("/one");
        engine.SetPathTwo("/two");
        engine.CompareTrees();
        // A stopped run must return true here as well; false is left for a sink that fails.
        EXPECT_TRUE(detector.Finish(stop));
        moves = detector.Moves();
        // The engine outlives the local detector and sink, so it must not keep pointing at them.
        engine.m_pList = nullptr;
        return sink.rows;
    }

    // The same run straight into the sink.
    std::vector<Row> RunPlain() {
        test::CRecordingSink sink;
        engine.m_pList = &sink;
        engine.SetPathOne("/one");
        engine.SetPathTwo("/two");
        engine.CompareTrees();
        engine.m_pList = nullptr;
        return sink.rows;
    }

    // Static because a default argument cannot use a non-static member.
    static inline const std::atomic<bool> kGo{false};
    test::CMemoryFileSystem fs;
    // Built from fs, so it must be declared after it: members are initialized in declaration
    // order.
    CCompareEngine engine{fs};
    int moves = -1;
};

TEST_P(MoveDetectorTest, PairsAFileOnlyInOneWithTheOneOnlyInTwoOfTheSameContent) {
    fs.File("/one/a.txt", "alpha", 5);
    fs.File("/two/b.txt", "alpha", 7);  // renamed, its time changed too
    fs.File("/one/keep", "same");
    fs.File("/two/keep", "same");
    fs.File("/one/old/deep.bin", "deep content");  // its directory renamed
    fs.File("/two/new/deep-renamed.bin", "deep content");
    // Five bytes on each side, as in "alpha" and "abcde", so size cannot settle the pairing; only
    // the last byte differs.
    fs.File("/one/edited", "12345");  // moved and edited: same size
    fs.File("/two/edited-moved", "12346");
    fs.File("/one/grown", "1234");  // moved and grown
    fs.File("/two/grown-moved", "abcde");
    fs.File("/one/empty");  // empty files never pair
    fs.File("/two/empty-too");
    // Equal in size and in the default time, so only the bytes differ; the row must keep its place
    // after the held ones.
    fs.File("/one/z-after", "after");
    fs.File("/two/z-after", "AFTER");

    EXPECT_EQ(Run(),
              (std::vector<Row>{
                  {"/one/a.txt", "/two/b.txt", "File moved", ICON_FILE},
                  {P, "/two/edited", "File path two does not exist", ICON_FILE_MISSING},
                  {"/one/edited-moved", P, "File path one does not exist", ICON_FILE_MISSING},
                  {P, "/two/empty", "File path two does not exist", ICON_FILE_MISSING},
                  {"/one/empty-too", P, "File path one does not exist", ICON_FILE_MISSING},
                  {P, "/two/grown", "File path two does not exist", ICON_FILE_MISSING},
                  {"/one/grown-moved", P, "File path one does not exist", ICON_FILE_MISSING},
                  {"/one/z-after", "/two/z-after", "Binary compare difference", ICON_FILE},
                  {"/one/new", P, "Directory path one does not exist", ICON_DIR_MISSING},
                  {P, "/two/old", "Directory path two does not exist", ICON_DIR_MISSING},
                  {"/one/old/deep.bin", "/two/new/deep-renamed.bin", "File moved", ICON_FILE},
              }));
    EXPECT_EQ(moves, 2);
}

TEST_P(MoveDetectorTest, LeavesTheRowsWhereAContentIsFoundMoreThanOnce) {
    fs.File("/one/a", "copy");  // one file, two places it may have gone to
    fs.File("/two/b", "copy");
    fs.File("/two/c", "copy");
    fs.File("/one/d", "twin");  // two files, one place
    fs.File("/one/e", "twin");
    fs.File("/two/f", "twin");
    fs.File("/one/g", "gggg");  // of the same size as the rest, and alone: a move
    fs.File("/two/h", "gggg");
    const std::vector<Row> plain = RunPlain();
    std::vector<Row> expected;
    for (const Row& row : plain) {
        // The plain row for /one/g names the missing /two/g and becomes the move; the one for
        // /two/h names the missing /one/h and is dropped. The copy and twin rows stay.
        if (row.two == "/two/g") {
            expected.push_back({"/one/g", "/two/h", "File moved", ICON_FILE});
        } else if (row.one != "/one/h") {
            expected.push_back(row);
        }
    }
    EXPECT_EQ(Run(), expected);
    EXPECT_EQ(moves, 1);
}

TEST_P(MoveDetectorTest, PairsNoFileThatCannotBeReadAndNoDirectory) {
    fs.File("/one/busy", "content");
    fs.File("/two/busy-moved", "content").failOpen = true;
    fs.File("/one/broken", "bytes of it");
    // The content has eleven bytes and reading fails after three, so equal sizes and a matching
    // start must not make a move.
    fs.File("/two/broken-moved", "bytes of it").readErrorAt = 3;
    fs.Dir("/one/dir");  // an empty directory renamed
    fs.Dir("/two/dir-renamed");
    fs.Link("/one/link", "/target");  // a link is no regular file
    fs.Link("/two/link-moved", "/target");
    const std::vector<Row> plain = RunPlain();
    EXPECT_EQ(Run(), plain);
    EXPECT_EQ(moves, 0);
}

TEST_P(MoveDetectorTest, AStopOrAReleaseHandsTheRowsOnAsTheyCame) {
    fs.File("/one/a", "alpha");
    fs.File("/two/b", "alpha");
    fs.File("/one/c", "c", 1);
    fs.File("/two/c", "c", 2);
    const std::vector<Row> plain = RunPlain();
    // Run passes the flag only to Finish; the comparison itself is not stopped, so the full set of
    // rows is expected.
    const std::atomic<bool> stopped{true};
    EXPECT_EQ(Run(stopped), plain);
    EXPECT_EQ(moves, 0);

    test::CRecordingSink sink;
    CMoveDetector detector(sink, fs, fs);
    engine.m_pList = &detector;
    engine.CompareTrees();
    EXPECT_EQ(sink.rows, std::vector<Row>{});  // held from the first file on one side only
    EXPECT_TRUE(detector.Release());
    EXPECT_EQ(sink.rows, plain);
    engine.m_pList = nullptr;
}

TEST_P(MoveDetectorTest, ASinkThatFailsEndsTheHandingOn) {
    fs.File("/one/a", "alpha");
    fs.File("/two/b", "alpha");
    fs.File("/one/c", "c", 1);
    fs.File("/two/c", "c", 2);
    test::CRecordingSink sink;
    // The sink takes the move and refuses the next row, the one for c, whose times differ; Finish
    // must then return false.
    sink.failAt = 1;
    CMoveDetector detector(sink, fs, fs);
    engine.m_pList = &detector;
    engine.SetPathOne("/one");
    engine.SetPathTwo("/two");
    engine.CompareTrees();
    EXPECT_FALSE(detector.Finish(kGo));
    EXPECT_EQ(sink.rows, (std::vector<Row>{{"/one/a", "/two/b", "File moved", ICON_FILE}}));
    engine.m_pList = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Threads, MoveDetectorTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace brindlemark
