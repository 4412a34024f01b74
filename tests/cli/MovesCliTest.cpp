// --detect-moves on real trees: the move rows in each format, their counts, and the recorded
// digests of a snapshot side.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "TempTree.h"
#include "platform/IFileSystem.h"

namespace brindlemark {
namespace {

using test::Result;
using test::RunCliOn;

// `text` with each '/' written as the platform's separator, as the paths below the roots are.
std::string Native(std::string text) {
#ifdef _WIN32
    // Touches every '/' in the text, so expected output passed through here must use '/' for path
    // separators and nothing else. On other platforms the text comes back unchanged.
    std::replace(text.begin(), text.end(), '/', '\\');
#endif
    return text;
}

// Each test gets a fresh pair of trees on disk. Between them they hold one unchanged file, a
// renamed file, a file under a renamed directory and an edited file in a new directory. The rows
// and counts expected below are worked out from exactly these entries, so a file added here
// changes them.
class MovesCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Same name, content and time on both sides: this is the "1 same" file of the summaries
        // and gives no row.
        tree.File("one/kept", "kept", 1000);
        tree.File("two/kept", "kept", 1000);
        // The times differ, 1000 and 2000, so the pair must be found although its modification
        // times disagree.
        tree.File("one/report.txt", "quarterly figures", 1000);  // renamed
        tree.File("two/report-final.txt", "quarterly figures", 2000);
        tree.File("one/photos/a.jpg", "jpeg bytes", 1000);  // its directory renamed
        tree.File("two/pictures/a.jpg", "jpeg bytes", 1000);
        // Both texts are 11 bytes long, with the same name and time, so only the content can keep
        // these two from being paired.
        tree.File("one/draft", "first words", 1000);  // moved and edited: no move
        tree.File("two/old/draft", "final words", 1000);
    }

    std::string One() const { return tree.Path("one"); }
    std::string Two() const { return tree.Path("two"); }

    test::CTempTree tree;
    IFileSystem& fs = NativeFileSystem();
};

// A moved pair's single row stands where the old path sorts, and the new path gets no row of its
// own. In the tab-separated form a one-sided entry is named in the column of the side that lacks
// it: draft, which only one has, stands in the second column after the dashes.
TEST_F(MovesCli, AMoveIsOneRowInEveryFormat) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string eol = test::kEol;
    // With --name-only a move prints two lines, the old path and then the new one, so the seven
    // rows become nine lines.
    const Case cases[] = {
        {{"--relative"},
         "----------\tdraft\tFile path two does not exist" + eol +
             "report.txt\treport-final.txt\tFile moved" + eol +
             "old\t----------\tDirectory path one does not exist" + eol +
             "old/draft\t----------\tFile path one does not exist" + eol +
             "----------\tphotos\tDirectory path two does not exist" + eol +
             "photos/a.jpg\tpictures/a.jpg\tFile moved" + eol +
             "pictures\t----------\tDirectory path one does not exist" + eol},
        {{"--format", "status"},
         "only-in-one\t\tdraft" + eol + "moved\t\treport.txt\treport-final.txt" + eol +
             "only-in-two\t\told" + eol + "only-in-two\t\told/draft" + eol +
             "only-in-one\t\tphotos" + eol + "moved\t\tphotos/a.jpg\tpictures/a.jpg" + eol +
             "only-in-two\t\tpictures" + eol},
        {{"--name-only"},
         "draft" + eol + "report.txt" + eol + "report-final.txt" + eol + "old" + eol + "old/draft" +
             eol + "photos" + eol + "photos/a.jpg" + eol + "pictures/a.jpg" + eol + "pictures" +
             eol},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--detect-moves", One(), Two()});
        const Result r = RunCliOn(fs, args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        EXPECT_EQ(r.out, Native(c.out)) << c.args[0];
    }
}

TEST_F(MovesCli, JsonNamesTheNewPlaceAndTheTest) {
    const Result r =
        RunCliOn(fs, {"--detect-moves", "--format", "jsonl", "--relative", One(), Two()});
    EXPECT_EQ(r.status, 1);
    const std::size_t at = r.out.find("\"one\": \"report.txt\"");
    // Must stop the test here: substr below throws when its start is npos.
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    // 17 is the length of "quarterly figures", the same on both sides.
    EXPECT_NE(line.find("\"two\": \"report-final.txt\", \"relative\": \"report.txt\", "
                        "\"relative_two\": \"report-final.txt\", \"kind\": \"file\", \"test\": "
                        "\"moved\", \"description\": \"File moved\", \"op\": \"difference\", "
                        "\"present\": \"both\", \"one_size\": 17, \"two_size\": 17"),
              std::string::npos)
        << line;
}

// A move is one pair, different, and neither only in one nor only in two.
TEST_F(MovesCli, TheSummaryCountsAMoveAsOnePair) {
    // Files only in one: draft, report.txt, photos/a.jpg; only in two: report-final.txt,
    // old/draft, pictures/a.jpg. That makes 6 different files. The directory photos brings the
    // first side to 4, and old and pictures bring the second to 5.
    const Result plain = RunCliOn(fs, {"--summary", One(), Two()});
    EXPECT_NE(
        plain.err.find("Files: 1 same, 6 different\n"
                       "Different: 4 only in one, 5 only in two, 0 differing, 0 unreadable\n"),
        std::string::npos)
        << plain.err;
    // Each of the two moves takes one file from either side, so 4 becomes 2 and 5 becomes 3. The
    // different files are now the two moved pairs, draft and old/draft: 4. The renamed directories
    // still count as one-sided.
    const Result moves = RunCliOn(fs, {"--summary", "--detect-moves", One(), Two()});
    EXPECT_NE(moves.err.find("Files: 1 same, 4 different\n"
                             "Different: 2 only in one, 3 only in two, 0 differing, 0 unreadable, "
                             "2 moved\n"),
              std::string::npos)
        << moves.err;
}

TEST_F(MovesCli, WithNothingToPairTheRowsAreThoseOfAPlainCompare) {
    tree.File("three/kept", "kept", 1000);
    // As long as "jpeg bytes", 10 bytes, so an equal size alone must not pair it with
    // photos/a.jpg.
    tree.File("three/extra", "no partner", 1000);
    const std::string three = tree.Path("three");
    for (const char* format : {"tsv", "csv", "jsonl", "status"}) {
        const Result plain = RunCliOn(fs, {"--format", format, One(), three});
        const Result moves = RunCliOn(fs, {"--format", format, "--detect-moves", One(), three});
        EXPECT_EQ(moves.out, plain.out) << format;
        EXPECT_EQ(moves.status, plain.status) << format;
    }
}

TEST_F(MovesCli, GoesWithTheDifferencesOnly) {
    const Result r = RunCliOn(fs, {"--detect-moves", "--similarities", One(), Two()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--detect-moves goes with the differences only"), std::string::npos)
        << r.err;
}

#ifndef BRINDLEMARK_NO_SNAPSHOTS
// A snapshot's files pair by their recorded digests, whichever algorithm recorded them: the
// moved file's old place is no longer there to read.
TEST_F(MovesCli, ASnapshotSidePairsByItsRecordedDigests) {
    for (const char* hash : {"xxh3-128", "sha256"}) {
        // Lies beside the roots one and two, not inside them, so the snapshot never shows up as an
        // entry of a compared tree.
        const std::string file = tree.Path(std::string("one-") + hash + ".db");
        ASSERT_EQ(RunCliOn(fs, {"snapshot", "--hash", hash, One(), file}).status, 0);
        const Result r = RunCliOn(fs, {"--detect-moves", "--relative", file, Two()});
        EXPECT_EQ(r.status, 1) << hash;
        EXPECT_NE(r.out.find("report.txt\treport-final.txt\tFile moved"), std::string::npos)
            << hash << "\n"
            << r.out;
        EXPECT_NE(r.out.find("photos/a.jpg\tpictures/a.jpg\tFile moved"), std::string::npos)
            << hash;
        // The edited draft must stay unpaired by digest too, under either algorithm.
        EXPECT_NE(r.out.find("----------\tdraft\tFile path two does not exist"), std::string::npos)
            << hash;
    }
}
#endif

}  // namespace
}  // namespace brindlemark
