#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CliApp.h"
#include "platform/IFileSystem.h"

namespace brindlemark::test {

// What one run of the command line gave.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// A temporary file, deleted when closed, that no other process shares; a file that cannot be
// made ends the program with a message, not a crash later.
std::FILE* TempFile();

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

}  // namespace brindlemark::test
