// Command-line tests. Expected outputs live in expected/; run with BRINDLEMARK_REGENERATE=1 to
// write them anew from what the program prints now (then review the diff).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "CliApp.h"
#include "Fixtures.h"
#include "MemoryFileSystem.h"
#include "TempTree.h"

namespace brindlemark {
namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(f);
    return text;
}

Result RunCliOn(IFileSystem& fs, std::vector<const char*> args) {
    args.insert(args.begin(), "brindlemark-cli");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = RunCli(static_cast<int>(args.size()), args.data(), out, err, fs);
    return Result{status, Slurp(out), Slurp(err)};
}

void ExpectMatchesFile(const std::string& actual, const std::string& name) {
    const std::string path = std::string(CLI_EXPECTED_DIR) + "/" + name;
    if (std::getenv("BRINDLEMARK_REGENERATE")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path << " (regenerate with BRINDLEMARK_REGENERATE=1)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << name;
}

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

TEST_F(CliTest, SummaryAndExitZeroWithoutDifferences) {
    test::CMemoryFileSystem same;
    same.File("/a/x", "1");
    same.File("/b/x", "1");
    Result r = RunCliOn(same, {"--summary", "/a", "/b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Directories: 1 same, 0 different\nFiles: 1 same, 0 different\n");

    r = RunCliOn(fs, {"--summary", "--no-progress", "/one", "/two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Directories: 1 same, 4 different\nFiles: 4 same, 12 different\n");
}

TEST_F(CliTest, ReadErrorNamesTheFileAndExitsTwo) {
    fs.At("/two/i-binary").readErrorAt = 1;
    const Result r = RunCliOn(fs, {"/one", "/two"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindlemark-cli: Cannot read \"/two/i-binary\": Input/output error\n");
    // The rows found before the error are printed.
    EXPECT_EQ(r.out.substr(0, 9), "/one/b-hi");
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
    };
    for (const Case& c : cases) {
        const Result r = RunCliOn(fs, c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("brindlemark-cli: ") + c.message);
        EXPECT_NE(r.err.find("Usage: brindlemark-cli"), std::string::npos);
    }
}

TEST_F(CliTest, RootsThatAreNoDirectoriesAreCompareFindingsWithAWarning) {
    fs.File("/afile", "x");
    Result r = RunCliOn(fs, {"/nowhere", "/elsewhere"});
    EXPECT_EQ(r.status, 0);  // nothing was listed, so no pair was compared
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "brindlemark-cli: warning: \"/nowhere\" is not a directory\n"
              "brindlemark-cli: warning: \"/elsewhere\" is not a directory\n");

    r = RunCliOn(fs, {"/afile", "/two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "brindlemark-cli: warning: \"/afile\" is not a directory\n");
    // Root two's entries are all missing under the file that stands for root one.
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")),
              "/afile/a-archive\t----------\tFile path one does not exist");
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
    EXPECT_EQ(r.out, "/-x/f\t/-y/f\tBinary compare difference\r\n");
}

TEST(CliProgram, RealTreeOutputBytesAndStatus) {
    test::CTempTree tree;
    tree.File("one/a b.txt", "same");
    tree.File("two/a b.txt", "same");
    tree.File("one/new", "1", 100);
    tree.File("two/new", "1", 200);
    const std::string command = std::string(CLI_BINARY) + " --progress '" + tree.Path("one") +
                                "' '" + tree.Path("two") + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        out.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(out, tree.Path("one/new") + "\t" + tree.Path("two/new") +
                       "\tModification time difference\r\n");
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
        std::FILE* pipe = ::popen(shell.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string err;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            err.append(buffer, n);
        }
        const int status = ::pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.redirect;
        EXPECT_EQ(err, c.message) << c.redirect;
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
    std::FILE* err = std::tmpfile();
    const char* args[] = {"brindlemark-cli", "/one", "/two"};
    EXPECT_EQ(RunCli(3, args, out, err, fs), 2);
    std::fclose(out);
    EXPECT_EQ(Slurp(err), "brindlemark-cli: cannot write the results: No space left on device\n");
    // 2,000 rows of over 100 bytes would be 200 KB; the run stopped at the first failed write.
    EXPECT_LT(state.offered, std::size_t{1} << 17);
}

}  // namespace
}  // namespace brindlemark
