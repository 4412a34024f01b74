/*
 * Counts the CPUs in the calling thread's affinity mask, or takes the standard library's count
 * when the mask cannot be read; the result is at least 1.
 */
#include "../Processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace brindlemark {

unsigned UsableProcessorCount() {
    // A fixed cpu_set_t covers 1024 CPUs; a larger machine needs a larger mask.
    for (std::size_t cpus = CPU_SETSIZE; cpus <= 1 << 16; cpus *= 2) {
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        std::vector<cpu_set_t> set(bytes / sizeof(cpu_set_t) + 1);
        if (::sched_getaffinity(0, bytes, set.data()) == 0) {
            const int count = CPU_COUNT_S(bytes, set.data());
            return static_cast<unsigned>(std::max(count, 1));
        }
        // EINVAL is the sign of a mask too small for the kernel's, so only then is a doubled size
        // tried.
        if (errno != EINVAL) {
            break;
        }
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace brindlemark
