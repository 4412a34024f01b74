// brindlemark-cli on Windows: the arguments as UTF-16 (wmain), handed on as the UTF-8 that the
// engine takes; standard output and error in binary mode, so that a result line's CR LF is
// written as it is (text mode would make it CR CR LF), and a console written in UTF-16
// (ConsoleOutput.h).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CliApp.h"
#include "ConsoleOutput.h"
#include "WideText.h"
#include "platform/IFileSystem.h"

int wmain(int argc, wchar_t** argv) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const brindlemark::CConsoleOutput console;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(brindlemark::Utf8FromWide(argv[i]));
    }
    std::vector<const char*> pointers;
    for (const std::string& arg : args) {
        pointers.push_back(arg.c_str());
    }
    return brindlemark::RunCli(argc, pointers.data(), stdout, stderr,
                               brindlemark::NativeFileSystem());
}
