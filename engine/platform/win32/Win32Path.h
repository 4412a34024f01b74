#pragma once

#include <string>
#include <string_view>

namespace brindlemark {

// Path texts as the Windows layer takes them. Roots are the only path texts it reads; everything
// inside a tree is reached by name relative to an open directory.

// A root as the comparer stores it: every '/' written as '\', a bare drive ("C:") taken for the
// drive's root ("C:\"), and one '\' added at the end when it has none.
std::string Win32RootText(std::string_view path);

// The form of the full path `full` (as GetFullPathNameW gives it) that no length limit applies to
// and that Windows does not parse further: "C:\x" becomes "\\?\C:\x", "\\server\share\x" becomes
// "\\?\UNC\server\share\x"; a path already in the "\\?\" or "\\.\" form stays as it is.
std::wstring Win32LongPath(std::wstring_view full);

// True for a name that stands for one entry of its directory and can be opened relative to it:
// not empty, neither "." nor "..", and without '\', '/', ':' (which would name a stream) or NUL.
bool IsWin32ChildName(std::wstring_view name);

// The text of the Win32 error `error`: the system's message (FormatMessageW) without its final
// period and line break, then the number, as in "Access is denied (error 5)".
std::string Win32ErrorText(unsigned long error);

}  // namespace brindlemark
