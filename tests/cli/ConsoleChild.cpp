// console_child COMMAND-LINE: runs COMMAND-LINE (the rest of its own command line, as it stands)
// with the console that this program is attached to as its standard input, output and error,
// waits for it and exits with its status. A test starts this in a pseudo console, whose first
// process gets no console handles of its own under Wine, to run the program on a console.
#include <windows.h>

#include <string>

int wmain() {
    std::wstring command = ::GetCommandLineW();
    // The rest after this program's own name, quoted or not.
    std::size_t at = 0;
    if (!command.empty() && command[0] == L'"') {
        at = command.find(L'"', 1);
        at = at == std::wstring::npos ? command.size() : at + 1;
    } else {
        at = command.find(L' ');
        at = at == std::wstring::npos ? command.size() : at;
    }
    while (at < command.size() && command[at] == L' ') {
        ++at;
    }
    std::wstring rest = command.substr(at);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    const HANDLE out =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    const HANDLE in =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE || rest.empty()) {
        return 120;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, rest.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return 121;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
