/*
 * Stateless text helpers for the Windows layer: two put a path into the form the system is given,
 * one vets a child name, and one words an error code. Win32RootText changes narrow text, while
 * Win32LongPath and IsWin32ChildName work on wide text. None of them touches the disk.
 */
#include "Win32Path.h"

#include <windows.h>

#include "WideText.h"

namespace brindlemark {

namespace {

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string Win32RootText(std::string_view path) {
    std::string root(path);
    for (char& c : root) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (root.size() == 2 && IsDriveLetter(root[0]) && root[1] == ':') {
        root.push_back('\\');
    }
    // An empty path also gets here and becomes a lone "\".
    if (root.empty() || root.back() != '\\') {
        root.push_back('\\');
    }
    return root;
}

std::wstring Win32LongPath(std::wstring_view full) {
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\") ||
        full.starts_with(L"\\??\\")) {
        return std::wstring(full);
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
    }
    return L"\\\\?\\" + std::wstring(full);
}

bool IsWin32ChildName(std::wstring_view name) {
    // The explicit length 4 keeps the NUL in the set.
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(std::wstring_view(L"\\/:\0", 4)) == std::wstring_view::npos;
}

std::string Win32ErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) {
        ::LocalFree(text);
    }
    // The line break goes first, because the period stands before it.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (!message.empty() && message.back() == L'.') {
        message.pop_back();
    }
    const std::string number = "error " + std::to_string(error);
    return message.empty() ? "Win32 " + number : Utf8FromWide(message) + " (" + number + ")";
}

}  // namespace brindlemark
