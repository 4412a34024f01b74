// brindlemark-cli on Windows: the arguments as UTF-16 (wmain), handed on as the UTF-8 that the
// engine takes; standard output and error in binary mode, so that a result line's CR LF is
// written as it is (text mode would make it CR CR LF).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CliApp.h"
#include "WideText.h"
#include "platform/IFileSystem.h"

namespace {

// While alive, a console that standard output or error writes to shows UTF-8, the bytes the
// program writes; the console's code page is put back at the end.
class CUtf8Console {
public:
    CUtf8Console() : m_nPrevious(::GetConsoleOutputCP()) {
        if (m_nPrevious != 0 && m_nPrevious != CP_UTF8) {
            m_bChanged = ::SetConsoleOutputCP(CP_UTF8) != 0;
        }
    }
    ~CUtf8Console() {
        if (m_bChanged) {
            ::SetConsoleOutputCP(m_nPrevious);
        }
    }
    CUtf8Console(const CUtf8Console&) = delete;
    CUtf8Console& operator=(const CUtf8Console&) = delete;

private:
    UINT m_nPrevious;
    bool m_bChanged = false;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    const CUtf8Console console;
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
