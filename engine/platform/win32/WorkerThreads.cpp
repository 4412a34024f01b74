#include "../WorkerThreads.h"

namespace brindlemark {

// Windows gives every thread the process's one handle table and token; reads are not told
// apart by whether they waited.

bool UsePrivateDescriptorTable() {
    return false;
}

void UsePrivateCredentials() {}

std::uint64_t ReadsThatWaited() {
    return 0;
}

}  // namespace brindlemark
