/*
 * Gives the command line tests their scratch files and, on Windows, the path of a program in the
 * test's own folder. TempFile has one form for each platform: both try up to 200 times, then end
 * the program. The stream returned is the caller's to close, which also deletes the file.
 */
#include "CliTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#endif

namespace brindlemark::test {

#ifdef _WIN32

std::wstring ProgramBeside(const wchar_t* name) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        // A path cut short gives n equal to the buffer's size, so only a smaller n means a whole
        // path.
        if (n < self.size()) {
            self.resize(n);
            break;
        }
        self.resize(self.size() * 2);
    }
    // The + 1 keeps the separator; with none found, npos + 1 wraps to 0 and name stands alone.
    return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

// Wine's tmpfile can hand two test processes that run at once one file, and then each reads the
// other's output: the name holds this process's id and a count, and the file is made only where
// none is.
std::FILE* TempFile() {
    static std::atomic<unsigned> count{0};
    wchar_t dir[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, dir);
    for (int attempt = 0; length > 0 && length <= MAX_PATH && attempt < 200; ++attempt) {
        const std::wstring path = std::wstring(dir, length) + L"brindlemark-test-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(count++) + L".tmp";
        const HANDLE file =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // From here the descriptor owns the handle: closing both would close it twice.
        const int fd =
            ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(file);
            continue;
        }
        if (std::FILE* f = ::_fdopen(fd, "w+b")) {
            return f;
        }
        ::_close(fd);
    }
    std::perror("temporary file");
    std::abort();
}

#else

std::FILE* TempFile() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (std::FILE* f = std::tmpfile()) {
            return f;
        }
        // A passing failure gets about a second in all (200 waits of 5 ms).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::perror("tmpfile");
    std::abort();
}

#endif

}  // namespace brindlemark::test
