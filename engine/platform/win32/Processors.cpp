#include "../Processors.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace brindlemark {

namespace {

// Whether this process runs under Wine, whose ntdll names its version.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

unsigned UsableProcessorCount() {
    // Under Wine every file-system call of every thread goes through one server process and
    // locks of ntdll that the whole process shares, so that more threads only wait for one
    // another, as under a narrow affinity: two copies of a header tree compared in 0.61 s on one
    // thread and in 1.05 s on sixteen (docs/windows.md).
    static const bool underWine = UnderWine();
    if (underWine) {
        return 1;
    }
    // The process's mask covers its processor group (up to 64 processors).
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace brindlemark
