// The command line against input it does not choose: pattern files of any size or kind, values
// and names that carry terminal escapes, names that a spreadsheet would take for formulas.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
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

std::string Repeat(const std::string& text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

class CliInput : public ::testing::Test {
protected:
    void SetUp() override { test::BuildEveryKind(fs); }
    test::CMemoryFileSystem fs;
    test::CTempTree files;
};

// A pattern file is read up to 4 MiB and 100,000 lines: exactly the limits are patterns as
// always, one byte or one line more is an error that names the file, before anything is compared.
TEST_F(CliInput, PatternFilesAreReadUpToTheirLimits) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string longComment = "#" + std::string(4 * kMiB - 2, 'x') + "\n";  // 4 MiB
    struct Case {
        const char* name;
        std::string content;
        const char* error;  // nullptr: the patterns are taken
    };
    const char* const kLines = "more than 100000 lines, the most a pattern file may hold";
    const char* const kBytes = "more than 4 MiB, the most a pattern file may hold";
    const Case cases[] = {
        {"lines-at-limit", Repeat("#\n", 99999) + "*-busy-*\n", nullptr},
        {"lines-at-limit-no-lf", Repeat("#\n", 99999) + "*-busy-*", nullptr},
        {"line-past-limit", Repeat("#\n", 100000) + "*-busy-*", kLines},
        {"lines-past-limit", Repeat("*-busy-*\n", 200000), kLines},
        {"bytes-at-limit", longComment.substr(0, longComment.size() - 9) + "\n*-busy-*", nullptr},
        {"byte-past-limit", longComment + "x", kBytes},
        // One line of 16 MiB: no LF ever comes, as from /dev/zero.
        {"one-long-line", std::string(16 * kMiB, '\0'), kBytes},
    };
    const Result all = RunCliOn(fs, {"/one", "/two"});
    const Result excluded = RunCliOn(fs, {"--exclude", "*-busy-*", "/one", "/two"});
    ASSERT_NE(all.out, excluded.out);
    for (const Case& c : cases) {
        files.File(c.name, c.content);
        const std::string file = files.Path(c.name);
        const Result r = RunCliOn(fs, {"--exclude-from", file, "/one", "/two"});
        if (c.error == nullptr) {
            EXPECT_EQ(r.status, all.status) << c.name;
            EXPECT_EQ(r.out, excluded.out) << c.name;
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            EXPECT_EQ(r.status, 2) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err, "brindlemark-cli: cannot read the patterns of \"" + file + "\": " +
                                 c.error + "\nTry 'brindlemark-cli --help' for more information.\n")
                << c.name;
        }
    }
}

#ifndef _WIN32
// Sources that never end, read by the program itself: an error with exit status 2 where it used
// to take memory until it aborted. The address space is bounded, so that a reader without a
// limit fails the test instead of taking the machine's memory (a sanitized build reserves far
// more than any bound and runs without one).
TEST(CliInputProgram, EndlessPatternSourcesAreErrors) {
    test::CTempTree tree;
    tree.File("one/a", "x");
    tree.File("two/a", "x");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string bound;
#else
    const std::string bound = "ulimit -v 4194304; ";  // 4 GiB
#endif
    const std::string roots = " '" + tree.Path("one") + "' '" + tree.Path("two") + "'";
    const std::string program = std::string(CLI_BINARY);
    struct Case {
        std::string command;
        std::string message;
    };
    const Case cases[] = {
        {program + " --exclude-from /dev/zero" + roots,
         "brindlemark-cli: cannot read the patterns of \"/dev/zero\": more than 4 MiB, the most a "
         "pattern file may hold\n"},
        {"yes '*.o' | " + program + " --exclude-from /dev/stdin" + roots,
         "brindlemark-cli: cannot read the patterns of \"/dev/stdin\": more than 100000 lines, "
         "the most a pattern file may hold\n"},
        {program + " snapshot --exclude-from /dev/zero '" + tree.Path("one") + "' '" +
             tree.Path("snap") + "'",
         "brindlemark-cli: cannot read \"/dev/zero\": more than 4 MiB, the most a pattern file "
         "may hold\n"},
    };
    for (const Case& c : cases) {
        const std::string command = "(" + bound + c.command + ") 2>&1 >/dev/null";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string err;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            err.append(buffer, n);
        }
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.command << "\n" << err;
        EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.message) << c.command;
    }
    // The snapshot was not begun.
    EXPECT_FALSE(std::ifstream(tree.Path("snap")).good());
}
#endif

// A value, a pattern or a name that holds a control byte reaches standard error in the $'...'
// quoting of the result lines, whichever message carries it; a message without one is as it was.
TEST_F(CliInput, MessagesQuoteTheControlBytesTheyCarry) {
    files.File("bad-patterns", "*.o\n\x1B]0;title\x07[\n");
    const std::string patterns = files.Path("bad-patterns");
    const std::string escapedName = files.Path("\x1B[2J");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--exclude", "a\x1B[31m[", "/one", "/two"}, "bad pattern \"$'a\\x1B[31m['\": unclosed ["},
        {{"--exclude", "[\x1B-\x01]", "/one", "/two"},
         "bad pattern \"$'[\\x1B-\\x01]'\": $'reversed range \\x1B-\\x01'"},
        {{"--exclude", "[[:\x1B:]]", "/one", "/two"},
         "bad pattern \"$'[[:\\x1B:]]'\": $'unknown class [:\\x1B:]'"},
        {{"--exclude-per-directory", "a/\x1B]0;title\x07", "/one", "/two"},
         "--exclude-per-directory takes a file name, not a path: $'a/\\x1B]0;title\\x07'"},
#ifndef _WIN32  // where the separator is not a backslash, which the quoting escapes
        {{"--exclude-from", escapedName, "/one", "/two"},
         "cannot read the patterns of \"$'" + files.Path("\\x1B[2J") +
             "'\": No such file or directory"},
#endif
        {{"--bo\x1B[5mgus", "/one", "/two"}, "unknown option $'--bo\\x1B[5mgus'"},
        {{"-o", "0x\x1B", "/one", "/two"}, "not an option word: $'0x\\x1B'"},
        {{"--threads", "1\r", "/one", "/two"}, "not a number of threads (0 to 1024): $'1\\r'"},
        {{"--compare", "size,\x1B[8m", "/one", "/two"}, "--compare: unknown test $'\\x1B[8m'"},
        {{"--compare", ",\x1B", "/one", "/two"}, "--compare: an empty test name in $',\\x1B'"},
        {{"--time-tolerance", "\x7F", "/one", "/two"},
         "not a number of seconds (up to 7 decimals): $'\\x7F'"},
        {{"--format", "csv\n", "/one", "/two"},
         "unknown format $'csv\\n' (tsv, csv, jsonl or status)"},
        // The parser's own message, which holds the value given.
        {{"--quiet=\x1B[1m", "/one", "/two"}, "$'Could not convert: --quiet = \\x1B[1m'"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(HasControl(r.err)) << r.err;
        EXPECT_EQ(r.err, "brindlemark-cli: " + c.message +
                             "\nTry 'brindlemark-cli --help' for more information.\n");
    }
}

// A root whose text holds a control byte, and a read error on a name that holds one.
TEST_F(CliInput, MessagesNamingRootsAndEntriesQuoteThem) {
    fs.File("/one/x\x1B[1my", "a").readErrorAt = 0;
    fs.File("/two/x\x1B[1my", "b");
    Result r = RunCliOn(fs, {"/one", "/tw\x1Bo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("brindlemark-cli: \"$'/tw\\x1Bo'\": ")) << r.err;
    EXPECT_FALSE(HasControl(r.err)) << r.err;
    r = RunCliOn(fs, {"--compare", "content", "/one", "/two"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(HasControl(r.err)) << r.err;
    EXPECT_NE(r.err.find("Cannot read \"$'/one/x\\x1B[1my'\""), std::string::npos) << r.err;
}

// --csv-formula-guard puts a ' before a path that a spreadsheet would run as a formula (or that
// starts with the guard's own quote); without it csv keeps every path's exact bytes.
TEST(CliCsv, FormulaGuardOnlyWithTheOption) {
    test::CMemoryFileSystem fs;
    fs.Dir("/one");
    fs.Dir("/two");
    for (const char* name :
         {"=cmd|' -C calc'!A0", "+1", "-rf", "@SUM(A1)", "\tx", "\ry", "'quoted", "a=b", "plain"}) {
        fs.File(std::string("/one/") + name, "x");
    }
    fs.Dir("/two/-r");
    // Row by row: the path as csv writes it by default, and with the guard.
    const std::pair<const char*, const char*> rows[] = {
        {"\"----------\",\"\tx\",\"File", "\"----------\",\"'\tx\",\"File"},
        {"\"----------\",\"\ry\",\"File", "\"----------\",\"'\ry\",\"File"},
        {"\"----------\",\"'quoted\",\"File", "\"----------\",\"''quoted\",\"File"},
        {"\"----------\",\"+1\",\"File", "\"----------\",\"'+1\",\"File"},
        {"\"----------\",\"-rf\",\"File", "\"----------\",\"'-rf\",\"File"},
        {"\"----------\",\"=cmd|' -C calc'!A0\",\"File",
         "\"----------\",\"'=cmd|' -C calc'!A0\",\"File"},
        {"\"----------\",\"@SUM(A1)\",\"File", "\"----------\",\"'@SUM(A1)\",\"File"},
        {"\"----------\",\"a=b\",\"File", "\"----------\",\"a=b\",\"File"},
        {"\"----------\",\"plain\",\"File", "\"----------\",\"plain\",\"File"},
        {"\"-r\",\"----------\",\"Directory", "\"'-r\",\"----------\",\"Directory"},
    };
    std::string plain = "path_one,path_two,description\r\n";
    std::string guarded = plain;
    for (const auto& [unguarded, guard] : rows) {
        const bool dir = std::string_view(unguarded).ends_with("Directory");
        const char* tail =
            dir ? " path one does not exist\"\r\n" : " path two does not exist\"\r\n";
        plain += std::string(unguarded) + tail;
        guarded += std::string(guard) + tail;
    }
    Result r = RunCliOn(fs, {"--format", "csv", "--relative", "/one", "/two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, plain);
    r = RunCliOn(fs, {"--format", "csv", "--relative", "--csv-formula-guard", "/one", "/two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, guarded);
    // A whole path starts with its root: it is the field's first byte that counts, and these
    // all start with '/'.
    const Result whole = RunCliOn(fs, {"--format", "csv", "/one", "/two"});
    r = RunCliOn(fs, {"--format", "csv", "--csv-formula-guard", "/one", "/two"});
    EXPECT_EQ(r.out, whole.out);
    EXPECT_NE(r.out.find("\"/two/=cmd|' -C calc'!A0\""), std::string::npos) << r.out;

    for (const char* format : {"tsv", "jsonl"}) {
        r = RunCliOn(fs, {"--format", format, "--csv-formula-guard", "/one", "/two"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "brindlemark-cli: --csv-formula-guard goes with the csv format only\n"
                  "Try 'brindlemark-cli --help' for more information.\n");
    }
}

}  // namespace
}  // namespace brindlemark
