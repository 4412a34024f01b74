#include "ConsoleOutput.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "WideText.h"

namespace brindlemark {

namespace {

std::atomic<bool> g_bConsole[3];

// The length of the UTF-8 sequence that `lead` starts, 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
    return lead >= 0xC2 && lead <= 0xDF   ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
}

// Writes all of `text` to the console `console`, as far as it takes it.
void WriteAll(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        // Consoles have refused very long writes: 16 K units at a time.
        const auto ask = static_cast<DWORD>(std::min<std::size_t>(text.size(), 16 * 1024));
        DWORD written = 0;
        if (!::WriteConsoleW(console, text.data(), ask, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace

void CUtf8Pieces::Convert(std::string_view piece, std::wstring& out) {
    std::string joined;
    if (!m_kept.empty()) {
        joined = m_kept + std::string(piece);
        piece = joined;
        m_kept.clear();
    }
    // Where the last sequence starts, when it is not whole: a lead byte among the last three.
    std::size_t whole = piece.size();
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
        const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            if (SequenceLength(byte) > back) {
                whole = piece.size() - back;
            }
            break;
        }
    }
    out.append(WideFromUtf8(piece.substr(0, whole)));
    m_kept.assign(piece.substr(whole));
}

void CUtf8Pieces::Finish(std::wstring& out) {
    out.append(WideFromUtf8(m_kept));
    m_kept.clear();
}

CConsoleOutput::CConsoleOutput() {
    bool any = false;
    HANDLE console = nullptr;
    for (const int fd : {1, 2}) {
        const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        DWORD mode = 0;
        if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) {
            any = true;
            console = console ? console : h;
        }
    }
    HANDLE writeEnd = nullptr;
    if (!any ||
        !::DuplicateHandle(::GetCurrentProcess(), console, ::GetCurrentProcess(), &m_console, 0,
                           FALSE, DUPLICATE_SAME_ACCESS) ||
        !::CreatePipe(&m_pipe, &writeEnd, nullptr, 1 << 20)) {
        return;
    }
    for (const int fd : {1, 2}) {
        const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
        DWORD mode = 0;
        HANDLE copy = nullptr;
        if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode) ||
            !::DuplicateHandle(::GetCurrentProcess(), writeEnd, ::GetCurrentProcess(), &copy, 0,
                               FALSE, DUPLICATE_SAME_ACCESS)) {
            continue;
        }
        const int pipeFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
        if (pipeFd < 0) {
            ::CloseHandle(copy);
            continue;
        }
        std::fflush(fd == 1 ? stdout : stderr);
        m_saved[fd] = ::_dup(fd);
        if (m_saved[fd] < 0 || ::_dup2(pipeFd, fd) != 0) {
            if (m_saved[fd] >= 0) {
                ::_close(m_saved[fd]);
            }
            m_saved[fd] = -1;
        } else {
            g_bConsole[fd].store(true, std::memory_order_relaxed);
        }
        ::_close(pipeFd);
    }
    ::CloseHandle(writeEnd);
    m_thread = std::thread([this] { Relay(); });
}

CConsoleOutput::~CConsoleOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Putting the descriptors back closes the pipe's writing ends: the relay then reads to the
    // end of what they wrote, and stops.
    for (const int fd : {1, 2}) {
        if (m_saved[fd] >= 0) {
            ::_dup2(m_saved[fd], fd);
            ::_close(m_saved[fd]);
            g_bConsole[fd].store(false, std::memory_order_relaxed);
        }
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_pipe) {
        ::CloseHandle(m_pipe);
    }
    if (m_console) {
        ::CloseHandle(m_console);
    }
}

void CConsoleOutput::Relay() {
    std::vector<char> buffer(64 * 1024);
    CUtf8Pieces pieces;
    std::wstring wide;
    DWORD got = 0;
    while (::ReadFile(m_pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
           got > 0) {
        wide.clear();
        pieces.Convert(std::string_view(buffer.data(), got), wide);
        WriteAll(m_console, wide);
    }
    wide.clear();
    pieces.Finish(wide);
    WriteAll(m_console, wide);
}

bool WritesToConsole(int fd) {
    return fd >= 0 && fd < 3 && g_bConsole[fd].load(std::memory_order_relaxed);
}

}  // namespace brindlemark
