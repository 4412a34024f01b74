#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace brindlemark {

// Turns UTF-8 (WTF-8: the Windows layer's names) that arrives in pieces into UTF-16, each piece
// as far as its sequences are whole: the bytes of a sequence that a piece cuts short are kept
// for the next one, so that no character is lost where a write ends.
class CUtf8Pieces {
public:
    // Appends the UTF-16 of `piece` to `out`, what was kept of the last piece first, and keeps
    // the bytes of a sequence cut short at its end. A byte that starts no sequence becomes
    // U+FFFD.
    void Convert(std::string_view piece, std::wstring& out);
    // Appends what is still kept (a sequence that never ended: U+FFFD for each byte).
    void Finish(std::wstring& out);

private:
    std::string m_kept;
};

// While alive, standard output and standard error, where they write to a console, write it in
// UTF-16 (WriteConsoleW), so that every name appears as its characters: the C runtime hands a
// console its bytes one at a time, and the console takes no byte of a UTF-8 sequence alone. The
// two streams then write into one pipe, read by a thread of this object in the order they wrote,
// and IsTerminal still takes them for the console. Streams that write anywhere else are left as
// they are. The destructor hands on every byte written before it ran.
class CConsoleOutput {
public:
    CConsoleOutput();
    ~CConsoleOutput();
    CConsoleOutput(const CConsoleOutput&) = delete;
    CConsoleOutput& operator=(const CConsoleOutput&) = delete;

private:
    void Relay();

    void* m_console = nullptr;      // where the relay writes: the console of the first stream
    void* m_pipe = nullptr;         // the pipe's reading end
    int m_saved[3] = {-1, -1, -1};  // the descriptors 1 and 2 as they were, where taken over
    std::thread m_thread;
};

// True when the C runtime's descriptor `fd` writes to a console through a CConsoleOutput.
bool WritesToConsole(int fd);

}  // namespace brindlemark
