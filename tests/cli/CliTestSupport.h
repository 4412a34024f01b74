#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "CliApp.h"
#include "platform/IFileSystem.h"

namespace brindlemark::test {

// The line end of the command line's lines of text by default: LF, on Windows CR LF (the
// saved file's, which --crlf gives everywhere).
#ifdef _WIN32
inline const std::string kEol = "\r\n";
#else
inline const std::string kEol = "\n";
#endif

// What one run of the command line gave.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A temporary file, deleted when closed, that no other process shares; a file that cannot be
// made ends the program with a message, not a crash later.
std::FILE* TempFile();

#ifdef _WIN32
// The program `name` beside the test's own, in the build's bin folder.
std::wstring ProgramBeside(const wchar_t* name);
#endif

// Everything written to the temporary file `f`, which is closed.
inline std::string Slurp(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(f);
    return text;
}

// Runs the command line in this process over `fs` with `args` (the program's name is added).
inline Result RunCliOn(IFileSystem& fs, const std::vector<std::string>& args) {
    std::vector<const char*> argv{"brindlemark-cli"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    std::FILE* out = TempFile();
    std::FILE* err = TempFile();
    const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err, fs);
    return Result{status, Slurp(out), Slurp(err)};
}

// The same for a list of arguments kept as C strings.
template <class Text>
Result RunCliOn(IFileSystem& fs, const std::vector<Text>& args) {
    return RunCliOn(fs, std::vector<std::string>(args.begin(), args.end()));
}

#ifndef _WIN32
// Runs `command` through the shell; returns its exit status and what it wrote to the pipe (its
// standard output, unless the command sends it elsewhere).
inline Result RunShell(const std::string& command) {
    Result result{-1, {}, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        result.out.append(buffer, n);
    }
    result.status = WEXITSTATUS(::pclose(pipe));
    return result;
}
#endif

// Whether `text` holds a byte below 0x20 or 0x7F other than LF: what a terminal could act on.
inline bool HasControl(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Expects `actual` to be the bytes of the expected output `name` in CLI_EXPECTED_DIR; with
// BRINDLEMARK_REGENERATE set, writes them there instead. The result lines (.txt) end with LF, as
// on Linux; on Windows, where they end with CR LF by default, `actual` is compared with its
// CR LF made LF.
inline void ExpectMatchesFile(std::string actual, const std::string& name) {
#ifdef _WIN32
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
        for (std::size_t at; (at = actual.find("\r\n")) != std::string::npos;) {
            actual.erase(at, 1);
        }
    }
#endif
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

// An expected output: its file in CLI_EXPECTED_DIR and the options that make it.
struct ExpectedOutput {
    const char* file;
    std::vector<const char*> args;
};

// Runs each case on a fixture tree: a file named "every-kind..." on `every` with every test on
// (-o 0x03FF01FF), the others on `odd` with the default tests; each must exit 1, say nothing on
// standard error and print the bytes of its file.
inline void ExpectOutputsOnFixtures(IFileSystem& every, IFileSystem& odd,
                                    const std::vector<ExpectedOutput>& cases) {
    for (const ExpectedOutput& c : cases) {
        const bool everyKind = std::string_view(c.file).starts_with("every-kind");
        std::vector<const char*> args = c.args;
        args.insert(args.end(), {"-o", everyKind ? "0x03FF01FF" : "0x038E01CE", "/one", "/two"});
        const Result r = RunCliOn(everyKind ? every : odd, args);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, "") << c.file;
        ExpectMatchesFile(r.out, c.file);
    }
}

}  // namespace brindlemark::test
