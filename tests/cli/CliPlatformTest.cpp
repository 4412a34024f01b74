// The program on real trees, on every platform: the bytes on standard output, arguments beyond
// ASCII, roots and their errors, the example trees. Where the platforms differ, one table says
// what each gives.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliApp.h"
#include "CliPlatform.h"
#include "CliTestSupport.h"
#include "TempTree.h"
#include "TestPlatform.h"
#include "platform/IFileSystem.h"

#ifdef _WIN32
#include "WideText.h"
#else
extern char** environ;
#endif

namespace brindlemark {
namespace {

constexpr const char* P = "----------";

// Win32 error codes, by number so that every platform can name them.
constexpr int kWinFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
constexpr int kWinPathNotFound = 3;     // ERROR_PATH_NOT_FOUND
constexpr int kWinNotADirectory = 267;  // ERROR_DIRECTORY

using test::Slurp;

struct ProgramResult {
    int status = -1;
    std::string out, err;
};

#ifdef _WIN32

// The program beside the test's own, in the build's bin folder.
std::wstring CliProgramPath() {
    return test::ProgramBeside(L"brindlemark-cli.exe");
}

// `arg` quoted for a command line as CommandLineToArgvW and the C runtime read it back.
std::wstring Quote(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::string ReadPipe(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    return text;
}

// Runs brindlemark-cli with `args` (UTF-8), its standard output and error on pipes.
ProgramResult RunProgram(const std::vector<std::string>& args) {
    std::wstring command = Quote(CliProgramPath());
    for (const std::string& arg : args) {
        command += L" " + Quote(WideFromUtf8(arg));
    }
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    ::CreatePipe(&outRead, &outWrite, &inherit, 0);
    ::CreatePipe(&errRead, &errWrite, &inherit, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    ProgramResult result;
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (!started) {
        ADD_FAILURE() << "cannot start " << Utf8FromWide(command);
    } else {
        std::thread errors([&] { result.err = ReadPipe(errRead); });
        result.out = ReadPipe(outRead);
        errors.join();
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
    }
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return result;
}

#else

// Runs brindlemark-cli with `args`, its standard output on a pipe, its error in a file.
ProgramResult RunProgram(const std::vector<std::string>& args) {
    std::vector<std::string> all{CLI_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int pipe[2];
    ProgramResult result;
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return result;
    }
    std::FILE* err = test::TempFile();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, ::fileno(err), STDERR_FILENO);
    pid_t pid = -1;
    const bool started = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    ::close(pipe[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof(buffer))) != 0;) {
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipe[0]);
    if (!started) {
        ADD_FAILURE() << "cannot start " << CLI_BINARY;
    } else {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.err = Slurp(err);
    return result;
}

#endif

struct InProcess {
    int status;
    std::string out, err;
};

InProcess RunCliHere(std::vector<const char*> args) {
    args.insert(args.begin(), "brindlemark-cli");
    std::FILE* out = test::TempFile();
    std::FILE* err = test::TempFile();
    const int status =
        RunCli(static_cast<int>(args.size()), args.data(), out, err, NativeFileSystem());
    return InProcess{status, Slurp(out), Slurp(err)};
}

// Standard output carries each line's CR LF exactly once (no text mode adds a CR), and the
// progress line appears only where it is asked for or standard error is a terminal.
TEST(CliProgram, RealTreeOutputBytesAndStatus) {
    test::CTempTree tree;
    tree.File("one/a b.txt", "same");
    tree.File("two/a b.txt", "same");
    tree.File("one/new", "1", 100);
    tree.File("two/new", "1", 200);
    const std::string line = tree.Path("one/new") + "\t" + tree.Path("two/new") +
                             "\tModification time difference" + test::kEol;
    ProgramResult r = RunProgram({"--progress", tree.Path("one"), tree.Path("two")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, line);
    // Standard error is a pipe: no terminal, so no progress unless asked for.
    r = RunProgram({tree.Path("one"), tree.Path("two")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
}

// Roots and names beyond ASCII arrive whole (on Windows as UTF-16 arguments) and are written as
// UTF-8, as Save writes them.
TEST(CliProgram, ArgumentsAndNamesBeyondAscii) {
    test::CTempTree tree;
    const std::string one = "Z\xC3\xBCrich \xE2\x82\xAC", two = "\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string name = "caf\xC3\xA9.txt";
    tree.File(one + "/" + name, "1");
    tree.File(two + "/" + name, "2");
    const ProgramResult r = RunProgram({tree.Path(one), tree.Path(two)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, tree.Path(one + "/" + name) + "\t" + tree.Path(two + "/" + name) +
                         "\tBinary compare difference" + test::kEol);
}

TEST(CliPlatform, OnlyATerminalIsATerminal) {
    // On Windows NUL is a character device, and yet no console.
    std::FILE* null = std::fopen(test::kOnWindows ? "NUL" : "/dev/null", "w");
    ASSERT_TRUE(null);
    EXPECT_FALSE(IsTerminal(null));
    std::fclose(null);
    std::FILE* file = test::TempFile();
    EXPECT_FALSE(IsTerminal(file));
    std::fclose(file);
}

// A root that is no directory is an error that names it and the system's reason: an errno
// value's text on Linux, a Win32 code with the system's text on Windows.
TEST(CliRealTree, RootsAreCheckedThroughLinksWithTheSystemsReason) {
    test::CTempTree tree;
    tree.File("one/f", "1");
    tree.File("two/f", "1");
    tree.File("file", "x");
    bool links = true;
    try {
        tree.Symlink("link-to-two", "two/");
        tree.Symlink("dangling", "nowhere");
        tree.Symlink("link-to-file", "file");
    } catch (const std::exception&) {
        links = false;  // under Wine, which makes no links
    }
    struct Case {
        std::string root;
        int onLinux;    // 0: the compare runs and finds nothing
        int onWindows;  // likewise
        bool link;
    };
    const Case cases[] = {
        {"link-to-two", 0, 0, true},
        {"dangling", ENOENT, kWinFileNotFound, true},
        {"link-to-file", ENOTDIR, kWinNotADirectory, true},
        {"file", ENOTDIR, kWinNotADirectory, false},
        {"nowhere", ENOENT, kWinFileNotFound, false},
        {"nowhere/deeper", ENOENT, kWinPathNotFound, false},
    };
    IFileSystem& fs = NativeFileSystem();
    for (const Case& c : cases) {
        if (c.link && !links) {
            std::printf("[ SKIPPED  ] %s: no symbolic links here (Wine makes none)\n",
                        c.root.c_str());
            continue;
        }
        const std::string one = tree.Path("one");
        const std::string two = tree.Path(c.root);
        const int error = test::kOnWindows ? c.onWindows : c.onLinux;
        const InProcess r = RunCliHere({one.c_str(), two.c_str()});
        EXPECT_EQ(r.status, error == 0 ? 0 : 2) << c.root;
        EXPECT_EQ(r.out, "") << c.root;
        EXPECT_EQ(r.err, error == 0
                             ? ""
                             : "brindlemark-cli: \"" + two + "\": " + fs.ErrorText(error) + "\n")
            << c.root;
    }
}

// The example trees, given the attributes and times that prepare-examples.sh gives them (those
// that Wine can keep, too), with root two's README.txt spelt ReadMe.TXT: the rows that each
// platform's semantics predict.
TEST(CliProgram, TheExampleTreesGiveThePredictedRows) {
    test::CTempTree tree;
    namespace fs = std::filesystem;
    const fs::path examples(reinterpret_cast<const char8_t*>(BRINDLEMARK_EXAMPLES_DIR));
    constexpr std::int64_t kMay = 1714564800;   // 2024-05-01 12:00:00 UTC
    constexpr std::int64_t kJune = 1718443800;  // 2024-06-15 09:30:00 UTC
    std::vector<std::string> directories;
    for (const auto& entry : fs::recursive_directory_iterator(examples)) {
        const std::u8string name = fs::relative(entry.path(), examples).generic_u8string();
        std::string relative(name.begin(), name.end());
        if (relative == "two/README.txt") {
            relative = "two/ReadMe.TXT";
        }
        if (entry.is_directory()) {
            tree.Dir(relative);
            directories.push_back(relative);
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            tree.File(relative, content.str(), kMay);
        }
    }
    for (const std::string& d : directories) {
        tree.Touch(d, kMay);
    }
    tree.Touch("two/notes.txt", kJune);
    tree.Touch("two/docs/changes.txt", kJune);
    tree.Chmod("one/locked.txt", 0444);
    if (!tree.Attributes("one/attrs/system.sys", ATTR_SYSTEM) ||
        !tree.Attributes("two/attrs", ATTR_HIDDEN)) {
        GTEST_SKIP() << "no DOS attributes on this file system";
    }
    struct Expected {
        const char* one;  // below the tree; empty for the placeholder
        const char* two;
        const char* desc;
        bool onLinux = true;
        bool onWindows = true;
    };
    const Expected rows[] = {
        {"one/bytes.dat", "two/bytes.dat", "Binary compare difference"},
        {"one/locked.txt", "two/locked.txt", "ReadOnly attribute difference"},
        {"one/notes.txt", "two/notes.txt", "Modification time difference"},
        {"", "two/only-in-one.txt", "File path two does not exist"},
        {"one/only-in-two.txt", "", "File path one does not exist"},
        // Two names on Linux; on Windows one file, the same in both trees.
        {"", "two/README.txt", "File path two does not exist", true, false},
        {"one/ReadMe.TXT", "", "File path one does not exist", true, false},
        {"one/report.doc", "two/report.doc", "File size difference"},
        {"", "two/report.doc", "Unable to access file two, possible busy file"},
        {"one/sizes.txt", "two/sizes.txt", "File size difference"},
        {"one/sizes.txt", "two/sizes.txt", "Binary compare difference"},
        {"one/attrs", "two/attrs", "Hidden attribute difference"},
        {"one/attrs/system.sys", "two/attrs/system.sys", "System attribute difference"},
        {"one/docs/changes.txt", "two/docs/changes.txt", "Modification time difference"},
        {"one/new-stuff", "", "Directory path one does not exist"},
        {"one/new-stuff/fresh.txt", "", "File path one does not exist"},
        {"", "two/old-stuff", "Directory path two does not exist"},
        {"", "two/old-stuff/legacy.txt", "File path two does not exist"},
        {"one/report.doc/inside.txt", "", "File path one does not exist"},
    };
    std::string expected;
    for (const Expected& row : rows) {
        if (test::kOnWindows ? row.onWindows : row.onLinux) {
            expected += (*row.one ? tree.Path(row.one) : P) + "\t" +
                        (*row.two ? tree.Path(row.two) : P) + "\t" + row.desc + test::kEol;
        }
    }
    const ProgramResult r = RunProgram({tree.Path("one"), tree.Path("two")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace brindlemark
