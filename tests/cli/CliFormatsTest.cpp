// The formats of one line per pair (--format status, --name-only), the line ends, the colours
// and JSON's sides, sizes and times. Expected outputs live in expected/; run with
// BRINDLEMARK_REGENERATE=1 to write them anew from what the program prints now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "RowFormat.h"

namespace brindlemark {
namespace {

using test::ExpectedOutput;
using test::ExpectMatchesFile;
using test::ExpectOutputsOnFixtures;
using test::Result;
using test::RunCliOn;

// The names of CliTest's odd-names trees, and a name that is a directory under one root and a
// file under the other.
void BuildOddNames(test::CMemoryFileSystem& fs) {
    for (const std::string name :
         {"tab\there", "line\nbreak\r", "$'x'", "bad\xFF\xFEpair", "plain"}) {
        fs.File("/one/" + name, "1");
        fs.File("/two/" + name, "2");
    }
    fs.File("/one/odd\tdir/only-one", "1");
    fs.File("/two/only-two\xFF", "1");
    fs.File("/one/both-kinds/inside", "1");
    fs.File("/two/both-kinds", "1");
}

// The new formats on the fixture trees; --crlf gives the lines of the saved file, so the files
// are the same on every platform.
TEST(CliFormats, OneLinePerPairOnTheFixtureTrees) {
    test::CMemoryFileSystem every;
    test::BuildEveryKind(every);
    test::CMemoryFileSystem odd;
    BuildOddNames(odd);
    ExpectOutputsOnFixtures(
        every, odd,
        {
            {"every-kind.status", {"--format", "status", "--lf"}},
            {"every-kind-similarities.status", {"--format=status", "--similarities", "--crlf"}},
            {"every-kind.names", {"--name-only", "--lf"}},
            {"odd-names.status", {"--format", "status", "--lf"}},
            {"odd-names.names-null", {"--name-only", "-z"}},
            {"odd-names-sides.jsonl", {"--format", "jsonl"}},
        });
}

// Where root one is the file system's root, "/" names it in every format (the roots' own pair
// keeps the separator there), and the paths below it start with "/" alone. Root two is inside
// root one: --no-recurse keeps it from being compared with itself.
TEST(CliFormats, AFileSystemRootInEveryFormat) {
    test::CMemoryFileSystem fs;
    fs.Dir("/").info.attributes = ATTR_READONLY;
    fs.File("/a", "1");
    fs.File("/m/a", "22");
    fs.File("/m/only-two", "x");
    for (const ExpectedOutput& c : std::initializer_list<ExpectedOutput>{
             {"fs-root.txt", {"--lf"}},
             {"fs-root.csv", {"--format", "csv"}},
             {"fs-root.jsonl", {"--format", "jsonl"}},
             {"fs-root.null", {"-z"}},
             {"fs-root.status", {"--format", "status", "--lf"}},
         }) {
        std::vector<const char*> args = c.args;
        args.insert(args.end(), {"--no-recurse", "/", "/m"});
        const Result r = RunCliOn(fs, args);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, "") << c.file;
        ExpectMatchesFile(r.out, c.file);
    }
}

// How the output options go together: what each combination writes, or the usage error.
TEST(CliFormats, OptionInterplay) {
    test::CMemoryFileSystem fs;
    fs.File("/a/same", "1");
    fs.File("/b/same", "1");
    fs.File("/a/x", "1");
    fs.File("/b/x", "22");
    fs.File("/a/gone", "1");
    struct Case {
        std::vector<const char*> args;
        std::string out;    // what is printed when the options are accepted
        std::string error;  // else the usage error's message
    };
    const std::string kRed = "\x1b[31m", kYellow = "\x1b[33m", kReset = "\x1b[0m";
    const Case cases[] = {
        {{"--crlf"},
         "----------\t/b/gone\tFile path two does not exist\r\n"
         "/a/x\t/b/x\tFile size difference\r\n/a/x\t/b/x\tBinary compare difference\r\n",
         ""},
        {{"--lf"},
         "----------\t/b/gone\tFile path two does not exist\n"
         "/a/x\t/b/x\tFile size difference\n/a/x\t/b/x\tBinary compare difference\n",
         ""},
        {{"--format", "status", "--crlf"},
         "only-in-one\t\tgone\r\ndiffers\tsize,content\tx\r\n",
         ""},
        {{"--name-only", "--lf"}, "gone\nx\n", ""},
        {{"--name-only", "-z"}, std::string("gone") + '\0' + "x" + '\0', ""},
        {{"--name-only", "--relative", "--lf"}, "gone\nx\n", ""},
        {{"--name-only", "--similarities", "--lf"}, ".\nsame\n", ""},
        {{"--color=always", "--lf"},
         kRed + "----------\t/b/gone\tFile path two does not exist" + kReset + "\n" + kYellow +
             "/a/x\t/b/x\tFile size difference" + kReset + "\n" + kYellow +
             "/a/x\t/b/x\tBinary compare difference" + kReset + "\n",
         ""},
        {{"--format", "status", "--color", "always", "--crlf"},
         kRed + "only-in-one\t\tgone" + kReset + "\r\n" + kYellow + "differs\tsize,content\tx" +
             kReset + "\r\n",
         ""},
        // Never colour where the bytes are fields for a program, nor into a file unless asked.
        {{"--color=always", "-z", "--name-only"}, std::string("gone") + '\0' + "x" + '\0', ""},
        {{"--color=auto", "--name-only", "--lf"}, "gone\nx\n", ""},
        {{"--color=never", "--name-only", "--lf"}, "gone\nx\n", ""},
        {{"--lf", "--crlf"}, "", "--lf and --crlf do not go together"},
        {{"--crlf", "--format", "csv"},
         "",
         "--crlf goes with tsv, status and --name-only lines only"},
        {{"--lf", "--format", "jsonl"},
         "",
         "--lf goes with tsv, status and --name-only lines only"},
        {{"--crlf", "-z"}, "", "--crlf goes with tsv, status and --name-only lines only"},
        {{"--name-only", "--format", "status"}, "", "--name-only goes with the tsv format only"},
        {{"--name-only", "--format", "csv"}, "", "--name-only goes with the tsv format only"},
        {{"--format", "status", "-z"}, "", "--null goes with the tsv format only"},
        {{"--color", "yes"}, "", "not a --color value: 'yes' (auto, always or never)"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        args.insert(args.end(), {"/a", "/b"});
        const Result r = RunCliOn(fs, args);
        std::string what;
        for (const char* arg : c.args) {
            what += std::string(arg) + " ";
        }
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 1) << what << r.err;
            EXPECT_EQ(r.out, c.out) << what;
        } else {
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_EQ(r.err, "brindlemark-cli: " + c.error +
                                 "\nTry 'brindlemark-cli --help' for more information.\n")
                << what;
        }
    }
    // --crlf gives the saved file's bytes: the result lines of the default on Windows.
    EXPECT_EQ(RunCliOn(fs, {"--crlf", "/a", "/b"}).out,
              RunCliOn(fs, {"--crlf", "--format", "tsv", "/a", "/b"}).out);
}

// A pair's state is the gravest of its rows, and its tests those of its difference rows.
TEST(CliFormats, StatusLinesGatherTheRowsOfAPair) {
    test::CMemoryFileSystem fs;
    fs.File("/a/busy", "1", 1);
    fs.File("/b/busy", "1", 2);
    fs.At("/b/busy").failOpen = true;
    fs.File("/a/times", "1", 1);
    fs.File("/b/times", "22", 2);
    const Result r = RunCliOn(fs, {"--format", "status", "--lf", "/a", "/b"});
    EXPECT_EQ(r.out,
              "unreadable\tmtime\tbusy\n"
              "differs\tmtime,size,content\ttimes\n");
    EXPECT_EQ(r.status, 1);
}

// JSON's times: RFC 3339 in UTC with nanoseconds, null where unknown or past the year 9999.
TEST(CliFormats, Rfc3339TimesOfFileTimes) {
    struct Case {
        std::uint64_t filetime;
        const char* text;  // null: none
    };
    const Case cases[] = {
        {0, nullptr},
        {1, "1601-01-01T00:00:00.000000100Z"},
        {116444736000000000, "1970-01-01T00:00:00.000000000Z"},
        {116444735999999999, "1969-12-31T23:59:59.999999900Z"},
        // 2000-02-29T12:34:56.1234567Z: a leap day of a year divisible by 400.
        {125963012961234567, "2000-02-29T12:34:56.123456700Z"},
        {133000000000000000, "2022-06-18T04:26:40.000000000Z"},
        {2650467743999999999, "9999-12-31T23:59:59.999999900Z"},
        {2650467744000000000, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(AppendRfc3339(out, c.filetime), c.text != nullptr) << c.filetime;
        EXPECT_EQ(out, c.text ? c.text : "") << c.filetime;
    }
}

// --summary: its two lines as they were, then the different pairs by state and the bytes read.
TEST(CliFormats, SummaryCountsThePairsByState) {
    test::CMemoryFileSystem fs;
    test::BuildEveryKind(fs);
    for (const char* mode : {"--no-progress", "--similarities"}) {
        const Result r = RunCliOn(fs, {"--summary", mode, "/one", "/two"});
        EXPECT_EQ(r.err,
                  "Directories: 1 same, 4 different\nFiles: 4 same, 12 different\n"
                  "Different: 3 only in one, 1 only in two, 9 differing, 3 unreadable\n"
                  "Bytes compared: 22\n")
            << mode;
    }
}

}  // namespace
}  // namespace brindlemark
