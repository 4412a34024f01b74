// Command-line tests. Expected outputs live in expected/; run with BRINDLEMARK_REGENERATE=1 to
// write them anew from what the program prints now (then review the diff). The tests of the
// program on real trees that every platform runs are in CliPlatformTest.cpp; the ones here that
// start it need POSIX (signals, pipes, the shell) and run on Linux.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliApp.h"
#include "CliTestSupport.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "OrderedPass.h"
#include "TempTree.h"
#include "platform/IFileSystem.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace brindlemark {
namespace {

using test::ExpectMatchesFile;
using test::ExpectOutputsOnFixtures;
using test::Result;
using test::RunCliOn;
#ifndef _WIN32
using test::RunShell;
#endif
using test::Slurp;

#ifndef _WIN32
// A program started with its standard output on a pipe the test reads and its standard error
// in a temporary file, SIGINT and SIGTERM at their default actions whatever the test inherited.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::FILE* err = nullptr;
};

Child Start(const std::vector<std::string>& args) {
    Child child;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return child;
    }
    // The size Linux gives a pipe by default, whatever the page size.
    ::fcntl(pipe[0], F_SETPIPE_SZ, 1 << 16);
    child.out = pipe[0];
    child.err = test::TempFile();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, ::fileno(child.err), STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&child.pid, argv[0], &files, &attr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        child.pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    ::close(pipe[1]);
    return child;
}

// Reads from `fd` into `out` until `out` holds `until` (never, when empty) or the pipe ends.
void ReadInto(int fd, std::string& out, std::string_view until = {}) {
    char buffer[4096];
    while (until.empty() || out.find(until) == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads the rest of `child`'s output into `out` and its standard error into `err`, waits for
// it and returns its wait status.
int Finish(Child& child, std::string& out, std::string& err) {
    ReadInto(child.out, out);
    ::close(child.out);
    int status = -1;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    err = Slurp(child.err);
    return status;
}
#endif

class CliTest : public ::testing::Test {
protected:
    void SetUp() override { test::BuildEveryKind(fs); }
    test::CMemoryFileSystem fs;
};

TEST_F(CliTest, PrintsTheSavedLineOfEveryRowAndExitsOneOnDifferences) {
    struct Case {
        const char* file;
        std::vector<const char*> args;
    };
    const Case cases[] = {
        {"every-kind-defaults.txt", {"/one", "/two"}},
        {"every-kind-all-tests.txt", {"-o", "0x03FF01FF", "/one", "/two"}},
        {"every-kind-similarities.txt", {"--similarities", "--options=66519551", "/one", "/two"}},
        {"every-kind-no-cross-check.txt", {"-o", "0x30E01CE", "/one/", "/two/"}},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, "") << c.file;
        ExpectMatchesFile(r.out, c.file);
    }
}

// Names that a format must carry whole: TAB, CR, LF and other control bytes, quotes, commas,
// backslashes, a name that starts like a quoted field, UTF-8 and bytes that are no UTF-8.
void BuildOddNames(test::CMemoryFileSystem& fs) {
    const std::string names[] = {
        "tab\there",   "line\nbreak\r",    "say \"hi\", ok", "back\\slash",    "$'x'",
        "\x01start",   "del\x7f",          "caf\xC3\xA9",    "latin1-caf\xE9", "bad\xFF\xFEpair",
        "cut\xE2\x82", "over\xC0\xAFlong", "plain",
    };
    for (const std::string& name : names) {
        fs.File("/one/" + name, "1");
        fs.File("/two/" + name, "2");
    }
    fs.File("/one/odd\tdir/only-one", "1");
    fs.File("/two/only-two\xFF", "1");
}

// Every format on the fixture trees; the expected files are raw bytes (NUL, CR, invalid UTF-8).
TEST_F(CliTest, EveryOutputFormatOnTheFixtureTrees) {
    test::CMemoryFileSystem odd;
    BuildOddNames(odd);
    ExpectOutputsOnFixtures(
        fs, odd,
        {
            {"every-kind.csv", {"--format", "csv"}},
            {"every-kind.jsonl", {"--format=jsonl"}},
            {"every-kind.null", {"-z"}},
            {"every-kind-lf.txt", {"--lf"}},
            {"every-kind-relative.txt", {"--relative"}},
            {"every-kind-relative.jsonl", {"--relative", "--format", "jsonl"}},
            {"every-kind-similarities.csv", {"--similarities", "--format", "csv"}},
            {"odd-names.txt", {}},
            {"odd-names-relative.txt", {"--relative", "--lf"}},
            {"odd-names.csv", {"--format", "csv"}},
            {"odd-names.jsonl", {"--format", "jsonl"}},
            {"odd-names.null", {"--null", "--relative"}},
        });
    // The default format is the result line, byte for byte.
    const Result tsv = RunCliOn(fs, {"--format", "tsv", "-o", "0x03FF01FF", "/one", "/two"});
    const Result plain = RunCliOn(fs, {"-o", "0x03FF01FF", "/one", "/two"});
    EXPECT_EQ(tsv.out, plain.out);
    ExpectMatchesFile(tsv.out, "every-kind-all-tests.txt");
}

// The named options give the same compare as the option word they stand for.
TEST_F(CliTest, NamedOptionsActAsTheirOptionWord) {
    struct Case {
        std::vector<const char*> named;
        const char* word;
    };
    const Case cases[] = {
        {{"--compare", "size,content"}, "0x03800180"},
        {{"--compare", "content"}, "0x03800180"},
        {{"--compare", "attributes,atime,btime,mtime,size,content"}, "0x03FF01FF"},
        {{"--compare", "attributes,atime,ctime,mtime,size,content"}, "0x03FF01FF"},
        {{"--compare", "archive,hidden,readonly,system"}, "0x038F000F"},
        {{"--compare", "none"}, "0x03800000"},
        {{"--compare-files", "size", "--compare-dirs", "mtime,hidden"}, "0x03C20080"},
        {{"--compare-dirs", "none"}, "0x038001CE"},
        {{"--compare", "atime", "--compare-files", "ctime"}, "0x03900020"},
        {{"--compare", "atime", "--compare-files", "btime"}, "0x03900020"},
        {{"-o", "0x03FF01FF", "--compare-files", "size"}, "0x03FF0080"},
        {{"--no-cross-check"}, "0x030E01CE"},
        {{"--no-recurse"}, "0x018E01CE"},
        {{"--no-cross-check", "--no-recurse", "--similarities"}, "0x000E01CE"},
        {{"--threads", "1"}, "0x038E01CE"},
        {{"--threads", "0"}, "0x038E01CE"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> named = c.named;
        named.insert(named.end(), {"/one", "/two"});
        const Result byName = RunCliOn(fs, named);
        const Result byWord = RunCliOn(fs, {"-o", c.word, "/one", "/two"});
        EXPECT_EQ(byName.status, byWord.status) << c.word;
        EXPECT_EQ(byName.err, "") << c.word;
        EXPECT_EQ(byName.out, byWord.out) << c.word;
    }
}

// --exclude, --include and --exclude-from apply in the order given, the last match deciding.
TEST_F(CliTest, PatternsApplyInTheOrderGiven) {
    test::CTempTree tree;
    tree.File("patterns", "# build outputs\n\n*-busy-*\n!k-*\n");
    const std::string file = tree.Path("patterns");
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> excluded;  // the names left out of the every-kind rows
    };
    const Case cases[] = {
        {{"--exclude", "*-busy-*"}, {"j-busy-one", "k-busy-two", "l-busy-both"}},
        {{"--exclude", "*-busy-*", "--include", "k-*"}, {"j-busy-one", "l-busy-both"}},
        {{"--include", "k-*", "--exclude", "*-busy-*"},
         {"j-busy-one", "k-busy-two", "l-busy-both"}},
        {{"--exclude-from", file.c_str()}, {"j-busy-one", "l-busy-both"}},
        {{"--exclude-from", file.c_str(), "--exclude", "k-busy-two"},
         {"j-busy-one", "k-busy-two", "l-busy-both"}},
        {{"--exclude", "/q-dir-one/", "--exclude", "[a-d]-*"},
         {"a-archive", "b-hidden", "c-readonly", "d-system", "q-dir-one"}},
        // Byte-exact names: a pattern in upper case leaves the lower-case names alone.
        {{"--exclude", "*-BUSY-*"}, {}},
    };
    const Result all = RunCliOn(fs, {"/one", "/two"});
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        args.insert(args.end(), {"/one", "/two"});
        const Result r = RunCliOn(fs, args);
        EXPECT_EQ(r.err, "") << c.args[1];
        std::string expected;
        for (std::size_t at = 0, end; (end = all.out.find(test::kEol, at)) != std::string::npos;
             at = end + test::kEol.size()) {
            const std::string line = all.out.substr(at, end + test::kEol.size() - at);
            bool keep = true;
            for (const std::string& name : c.excluded) {
                keep = keep && line.find("/" + name) == std::string::npos;
            }
            if (keep) {
                expected += line;
            }
        }
        EXPECT_EQ(r.out, expected) << c.args[1];
    }
}

// --time-tolerance and --ignore-hour-shift reach the compare; a creation time of 0 is unknown
// under either.
TEST_F(CliTest, TimeToleranceAndHourShift) {
    test::CMemoryFileSystem times;
    constexpr std::uint64_t kSecond = 10000000;
    constexpr std::uint64_t kBase = 133000000000000000;
    const auto pair = [&](const std::string& name, std::uint64_t one, std::uint64_t two) {
        times.File("/one/" + name, "x", kBase + one).info.creationTime = kBase;
        times.File("/two/" + name, "x", kBase + two).info.creationTime = kBase;
    };
    pair("fat-2s", 0, 2 * kSecond);
    pair("fat-3s", 0, 3 * kSecond);
    pair("summer", 3600 * kSecond, 0);
    pair("summer-fat", 0, 3602 * kSecond);
    times.At("/two/fat-2s").info.creationTime = 0;
    // Each row: the name, then C for the creation time or M for the modification time.
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {{}, {"fat-2s C", "fat-2s M", "fat-3s M", "summer M", "summer-fat M"}},
        {{"--time-tolerance", "2"}, {"fat-3s M", "summer M", "summer-fat M"}},
        {{"--time-tolerance", "1.9999999"}, {"fat-2s M", "fat-3s M", "summer M", "summer-fat M"}},
        {{"--ignore-hour-shift"}, {"fat-2s M", "fat-3s M", "summer-fat M"}},
        {{"--time-tolerance=2", "--ignore-hour-shift"}, {"fat-3s M"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        args.insert(args.end(), {"--compare", "mtime,ctime", "/one", "/two"});
        const Result r = RunCliOn(times, args);
        std::string expected;
        for (const std::string& row : c.rows) {
            const std::string name = row.substr(0, row.size() - 2);
            expected += "/one/" + name + "\t/two/" + name +
                        (row.back() == 'C' ? "\tCreation time difference"
                                           : "\tModification time difference") +
                        test::kEol;
        }
        EXPECT_EQ(r.out, expected) << (c.args.empty() ? "none" : c.args[0]);
        EXPECT_EQ(r.status, 1);
    }
}

// --quiet prints nothing and stops at the first difference: the pairs after it are not read,
// but for those the workers of the pass test ahead within its window. The directory is large
// enough to be tested while it is listed, which would read pairs out of order: --quiet does not,
// so the bound holds whatever the scheduler does. Root two's listing is held back a little on
// several threads, which gives tests out of order every chance to run past the window.
TEST(CliQuiet, StopsAtTheFirstDifference) {
    test::CMemoryFileSystem many;
    constexpr int kWindow = static_cast<int>(COrderedPass::kWindow);
    constexpr int kFiles = 3 * kWindow;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "f";  // built by appending: GCC 12 misjudges "f" + ... at -O3
        name += std::to_string(10000 + i);
        many.File("/one/" + name, "same");
        many.File("/two/" + name, i == 10 ? "diff" : "same");
    }
    struct Case {
        std::vector<const char*> args;
        int maxOpens;
    };
    const Case cases[] = {
        // One thread: the eleven pairs up to the first difference, two files each.
        {{"--quiet", "--threads", "1"}, 22},
        // More threads test ahead, but no more than a window of pairs past the difference (and
        // a few directory handles each).
        {{"-q"}, 2 * (10 + kWindow + 64)},
        // The mode does not matter: no rows are shown either way, nor a header.
        {{"--quiet", "--similarities", "--threads", "1"}, 22},
        {{"--quiet", "--format", "csv", "--threads", "1"}, 22},
    };
    for (const Case& c : cases) {
        test::CMemoryFileSystem& fs = many;
        const int before = fs.Opens();
        fs.onReach = [&fs, before, bound = c.maxOpens](const std::string& path) {
            // A bounded number of looks, never a wait for something: holding root two's
            // listing can only delay the run.
            for (int k = 0; path == "/two/" && k < 20000000 && fs.Opens() - before <= bound; ++k) {
            }
        };
        std::vector<const char*> args = c.args;
        args.insert(args.end(), {"/one", "/two"});
        const Result r = RunCliOn(fs, args);
        EXPECT_EQ(r.status, 1) << c.args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_LE(fs.Opens() - before, c.maxOpens) << c.args.size();
        EXPECT_GE(fs.Opens() - before, 22) << c.args.size();
    }
    many.onReach = nullptr;

    // No difference: status 0 after the whole compare; a read error still exits 2.
    test::CMemoryFileSystem same;
    same.File("/a/x", "1");
    same.File("/b/x", "1");
    Result r = RunCliOn(same, {"--quiet", "/a", "/b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    same.At("/b/x").readErrorAt = 0;
    r = RunCliOn(same, {"--quiet", "/a", "/b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindlemark-cli: Cannot read \"/b/x\": Input/output error\n");
}

TEST_F(CliTest, SummaryAndExitZeroWithoutDifferences) {
    test::CMemoryFileSystem same;
    same.File("/a/x", "1");
    same.File("/b/x", "1");
    Result r = RunCliOn(same, {"--summary", "/a", "/b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The two lines of the counts first, then the different pairs by state and the bytes read.
    EXPECT_EQ(r.err,
              "Directories: 1 same, 0 different\nFiles: 1 same, 0 different\n"
              "Different: 0 only in one, 0 only in two, 0 differing, 0 unreadable\n"
              "Bytes compared: 2\n");

    r = RunCliOn(fs, {"--summary", "--no-progress", "/one", "/two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Directories: 1 same, 4 different\nFiles: 4 same, 12 different\n"
              "Different: 3 only in one, 1 only in two, 9 differing, 3 unreadable\n"
              "Bytes compared: 22\n");
}

TEST_F(CliTest, ReadErrorNamesTheFileAndExitsTwo) {
    fs.At("/two/i-binary").readErrorAt = 1;
    Result r = RunCliOn(fs, {"/one", "/two"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindlemark-cli: Cannot read \"/two/i-binary\": Input/output error\n");
    // The rows found before the error are printed.
    EXPECT_EQ(r.out.substr(0, 9), "/one/b-hi");

    // The file is named as a result line names it, so that its name cannot break the message.
    test::CMemoryFileSystem named;
    named.File("/a/x\ny", "12");
    named.File("/b/x\ny", "13").readErrorAt = 1;
    r = RunCliOn(named, {"/a", "/b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindlemark-cli: Cannot read \"$'/b/x\\ny'\": Input/output error\n");
}

TEST_F(CliTest, UsageErrors) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "two paths are needed"},
        {{"/one"}, "two paths are needed"},
        {{"/a", "/b", "/c"}, "more than two paths given"},
        {{"-o"}, "-o needs an option word"},
        {{"-o", "0xZZ", "/a", "/b"}, "not an option word: '0xZZ'"},
        {{"-o", "4294967296", "/a", "/b"}, "not an option word: '4294967296'"},
        {{"--bogus", "/a", "/b"}, "unknown option '--bogus'"},
        {{"", "/b"}, "a path must not be empty"},
        {{"--options", "/a", "/b"}, "not an option word: '/a'"},
        {{"--options=", "/a", "/b"}, "not an option word: ''"},
        {{"--exclude"}, "--exclude needs a pattern"},
        {{"/a", "/b", "--threads"}, "--threads needs a number"},
        {{"--threads", "-1", "/a", "/b"}, "not a number of threads (0 to 1024): '-1'"},
        {{"--threads", "1025", "/a", "/b"}, "not a number of threads (0 to 1024): '1025'"},
        {{"--compare", "size,colour", "/a", "/b"}, "--compare: unknown test 'colour'"},
        {{"--compare", "size,", "/a", "/b"}, "--compare: an empty test name in 'size,'"},
        {{"--compare-dirs", "content", "/a", "/b"},
         "--compare-dirs: directories have no content test"},
        {{"--time-tolerance", "1.", "/a", "/b"},
         "not a number of seconds (up to 7 decimals): '1.'"},
        {{"--time-tolerance", "0.00000001", "/a", "/b"},
         "not a number of seconds (up to 7 decimals): '0.00000001'"},
        {{"--time-tolerance", "-2", "/a", "/b"},
         "not a number of seconds (up to 7 decimals): '-2'"},
        {{"--format", "xml", "/a", "/b"}, "unknown format 'xml' (tsv, csv, jsonl or status)"},
        {{"-z", "--format", "jsonl", "/a", "/b"}, "--null goes with the tsv format only"},
        {{"--lf", "-z", "/a", "/b"}, "--lf goes with tsv, status and --name-only lines only"},
        {{"--lf", "--format=csv", "/a", "/b"},
         "--lf goes with tsv, status and --name-only lines only"},
        {{"-q", "--summary", "/a", "/b"}, "--quiet and --summary do not go together"},
        // A bad pattern is an error that names it, never a pattern that matches nothing.
        {{"--exclude", "[ab", "/a", "/b"}, "bad pattern \"[ab\": unclosed ["},
        {{"--include", "x\\", "/a", "/b"}, "bad pattern \"x\\\": trailing backslash"},
        {{"--exclude-from", "/nowhere/patterns", "/a", "/b"},
         "cannot read the patterns of \"/nowhere/patterns\": No such file or directory"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        // One line that names the error, and a pointer to the help.
        EXPECT_EQ(r.err, std::string("brindlemark-cli: ") + c.message +
                             "\nTry 'brindlemark-cli --help' for more information.\n");
    }
}

// A root that is not a directory is an error, reported for each such root before anything is
// compared; nothing is printed on standard output.
TEST_F(CliTest, RootsThatAreNoDirectoriesAreErrors) {
    fs.File("/afile", "x");
    struct Case {
        std::vector<const char*> args;
        const char* err;
    };
    const Case cases[] = {
        {{"/nowhere", "/elsewhere"},
         "brindlemark-cli: \"/nowhere\": No such file or directory\n"
         "brindlemark-cli: \"/elsewhere\": No such file or directory\n"},
        {{"/afile", "/two"}, "brindlemark-cli: \"/afile\": Not a directory\n"},
        {{"--summary", "/one", "/afile/x"},
         "brindlemark-cli: \"/afile/x\": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(CliTest, HelpVersionAndPathsThatLookLikeOptions) {
    Result r = RunCliOn(fs, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: brindlemark-cli", 0), 0u);
    r = RunCliOn(fs, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "brindlemark-cli 1.7 (1.7.0.0)\nDirectory and File Compare Application\n");

    test::CMemoryFileSystem dashes;
    dashes.File("/-x/f", "1");
    dashes.File("/-y/f", "2");
    r = RunCliOn(dashes, {"--", "/-x", "/-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "/-x/f\t/-y/f\tBinary compare difference" + test::kEol);
}

#ifndef _WIN32
// A name may hold TAB, CR and LF: each finding is still one line of three fields, and the
// quoted path is one the shell reads back as the name.
TEST(CliProgram, NamesWithTabsAndLineBreaksMakeOneLinePerFinding) {
    test::CTempTree tree;
    tree.File("one/tab\there", "same", 100);
    tree.File("two/tab\there", "same", 200);
    tree.File("one/line\nbreak\tforged\tFiles are the same\r", "1");
    tree.Dir("two");
    Child child = Start({CLI_BINARY, tree.Path("one"), tree.Path("two")});
    std::string out, err;
    const int status = Finish(child, out, err);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "");
    const std::string one = tree.Path("one"), two = tree.Path("two");
    const std::string tabField = "$'" + one + "/tab\\there'";
    // The side that is missing shows the placeholder, the other its path.
    EXPECT_EQ(out, "----------\t$'" + two +
                       "/line\\nbreak\\tforged\\tFiles are the same\\r'\t"
                       "File path two does not exist\n" +
                       tabField + "\t$'" + two + "/tab\\there'\tModification time difference\n");

    Child shell = Start({"bash", "-c", "cat -- " + tabField});
    std::string content;
    Finish(shell, content, err);
    EXPECT_EQ(content, "same");
}

// SIGINT and SIGTERM stop the run: every line found so far comes out whole, then the program
// exits with the status a shell shows for the signal.
TEST(CliProgram, StopSignalsEndTheRunWithWholeLines) {
    test::CTempTree tree;
    // Over a megabyte of lines, many times what the pipe and the printer's buffer hold: once
    // the test stops reading, the program blocks on the pipe long before the end, so the signal
    // always comes in the middle of the run, however fast the machine is.
    constexpr int kFiles = 8000;
    const std::string tail(120, 'x');
    for (int i = 0; i < kFiles; ++i) {
        tree.File("one/f" + std::to_string(10000 + i) + tail, "1");
    }
    tree.Dir("two");
    const std::string prefix = "----------\t" + tree.Path("two") + "/f";
    const std::string suffix = tail + "\tFile path two does not exist";
    struct Case {
        int signal;
        int status;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        Child child = Start({CLI_BINARY, "--progress", tree.Path("one"), tree.Path("two")});
        std::string out, err;
        ReadInto(child.out, out, "\n");
        ASSERT_NE(out.find('\n'), std::string::npos) << c.signal;
        ::kill(child.pid, c.signal);
        const int status = Finish(child, out, err);
        ASSERT_TRUE(WIFEXITED(status)) << c.signal;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_TRUE(out.ends_with('\n')) << c.signal;
        std::size_t lines = 0;
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos;
             at = end + 1, ++lines) {
            const std::string_view line = std::string_view(out).substr(at, end - at);
            ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
        }
        EXPECT_LT(lines, static_cast<std::size_t>(kFiles)) << c.signal;
        // No message, and a progress line, if one was shown, is erased.
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        EXPECT_TRUE(err.empty() || err.back() == '\r') << err;
    }
}

// A closed or full standard output ends the run at once, names the error and exits 2.
TEST(CliProgram, FailedOutputEndsTheRunWithItsError) {
    test::CTempTree tree;
    // Enough rows to fill the printer's buffer many times over, so that a run that went on after
    // the first failed write would be seen writing more.
    for (int i = 0; i < 3000; ++i) {
        std::string name = "one/f";
        name += std::to_string(i);
        name.append(40, 'x');
        tree.File(name, "1");
    }
    tree.Dir("two");
    struct Case {
        const char* redirect;
        const char* message;
    };
    const Case cases[] = {
        {">/dev/full", "brindlemark-cli: cannot write the results: No space left on device\n"},
        {">&-", "brindlemark-cli: cannot write the results: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        // Standard error goes to the pipe; standard output as the case says.
        const std::string shell = std::string(CLI_BINARY) + " --no-progress '" + tree.Path("one") +
                                  "' '" + tree.Path("two") + "' 2>&1 " + c.redirect;
        const Result r = RunShell(shell);
        EXPECT_EQ(r.status, 2) << c.redirect;
        EXPECT_EQ(r.out, c.message) << c.redirect;
    }
}

// Help and version written to a full or closed output are errors too.
TEST(CliProgram, HelpAndVersionThatCannotBeWrittenExitTwo) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--help >/dev/full", "brindlemark-cli: cannot write the help: No space left on device\n"},
        {"--version >&-", "brindlemark-cli: cannot write the version: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        const std::string shell = std::string(CLI_BINARY) + " 2>&1 " + c.args;
        const Result r = RunShell(shell);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, c.message) << c.args;
    }
}

// A stream whose writes fail after `limit` bytes, counting what was offered.
struct FailingStream {
    std::size_t limit;
    std::size_t offered = 0;
};

TEST_F(CliTest, FailedOutputStopsTheCompareBeforeItEnds) {
    for (int i = 0; i < 2000; ++i) {
        std::string name = "/one/big/f";
        name += std::to_string(10000 + i);
        name.append(60, 'y');
        fs.File(name, "1");
    }
    FailingStream state{100};
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char*, size_t size) -> ssize_t {
        auto* s = static_cast<FailingStream*>(cookie);
        s->offered += size;
        if (s->offered > s->limit) {
            errno = ENOSPC;
            return -1;
        }
        return static_cast<ssize_t>(size);
    };
    std::FILE* out = ::fopencookie(&state, "w", io);
    ASSERT_TRUE(out);
    std::FILE* err = test::TempFile();
    const char* args[] = {"brindlemark-cli", "/one", "/two"};
    EXPECT_EQ(RunCli(3, args, out, err, fs), 2);
    std::fclose(out);
    EXPECT_EQ(Slurp(err), "brindlemark-cli: cannot write the results: No space left on device\n");
    // 2,000 rows of over 100 bytes would be 200 KB; the run stopped at the first failed write.
    EXPECT_LT(state.offered, std::size_t{1} << 17);
}

// Short of descriptors, threads or memory, the program gives the whole right answer, or ends with
// a message and status 2 after rows that begin the right answer: never a wrong row, a false
// "same" or an abort. --threads 1 needs no thread and little memory.
TEST(CliProgram, LimitsOfTheProcessNeverGiveAWrongAnswer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes need descriptors and address space of their own";
#endif
    test::CTempTree tree;
    for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 8; ++f) {
            std::string name = "/d";  // built by appending: GCC 12 misjudges chained + at -O3
            name += std::to_string(10 + d);
            name += "/s/f";
            name += std::to_string(f);
            tree.File("one" + name, "same");
            tree.File("two" + name, (d * 8 + f) % 3 == 0 ? "diff" : "same");
        }
    }
    std::string deep = "/deep";
    for (int level = 0; level < 60; ++level) {
        deep += "/n";
    }
    tree.File("one" + deep + "/leaf", "1");
    tree.File("two" + deep + "/leaf", "2");
    const auto run = [&](const std::string& limit, const std::vector<std::string>& options,
                         std::string& out, std::string& err) {
        std::vector<std::string> command{"/bin/sh", "-c", limit + " && exec \"$0\" \"$@\"",
                                         CLI_BINARY};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {tree.Path("one"), tree.Path("two")});
        Child child = Start(command);
        const int status = Finish(child, out, err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    std::string whole, err;
    ASSERT_EQ(run("true", {}, whole, err), 1) << err;
    ASSERT_EQ(err, "");
    const auto check = [&](const std::string& limit, const std::vector<std::string>& options) {
        std::string out;
        const int status = run(limit, options, out, err);
        if (status == 1) {
            EXPECT_EQ(out, whole) << limit;
        } else {
            EXPECT_EQ(status, 2) << limit << ": " << err;
            EXPECT_TRUE(err.starts_with("brindlemark-cli: Cannot go on: ")) << limit << ": " << err;
            EXPECT_TRUE(whole.starts_with(out)) << limit;
        }
        return status;
    };
    for (const int descriptors : {6, 8, 12, 16, 24, 32, 64}) {
        for (const char* threads : {"0", "1"}) {
            check("ulimit -n " + std::to_string(descriptors), {"--threads", threads});
        }
    }
    for (const int kilobytes : {40000, 100000}) {
        const std::string limit = "ulimit -v " + std::to_string(kilobytes);
        check(limit, {"--threads", "16"});
        EXPECT_EQ(check(limit, {"--threads", "1"}), 1) << limit;
    }
}
#endif

}  // namespace
}  // namespace brindlemark
