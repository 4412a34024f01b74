#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace brindlemark::test {

// True on Windows, where expectations of Windows apply.
constexpr bool kOnWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif

// True when the Windows build runs under Wine, which cannot give some of what Windows does (no
// symbolic links, an archive bit always set, creation times that follow modification times);
// tests of those skip there and say why.
inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace brindlemark::test
