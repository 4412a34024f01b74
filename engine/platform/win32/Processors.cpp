#include "../Processors.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace brindlemark {

unsigned UsableProcessorCount() {
    // The process's mask covers its processor group (up to 64 processors).
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace brindlemark
