#include "../WorkerThreads.h"

#include <sched.h>
#include <sys/prctl.h>

#include "DescriptorTable.h"

namespace brindlemark {

bool UsePrivateDescriptorTable() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps one set of descriptors for the process: two threads' own descriptor
    // 7 would be one to it, and their opens and closes races. The thread keeps the process's
    // table, and the checked build holds its descriptors to the rules of a table of its own.
    CDescriptorTable::Take(false);
    return true;
#else
    // The thread's own copy of the descriptor table: every open and close of a process's threads
    // takes its table's lock, which many threads reading small files wait on.
    if (::unshare(CLONE_FILES) != 0) {
        return false;
    }
    CDescriptorTable::Take(true);
    return true;
#endif
}

void UsePrivateCredentials() {
    // Setting the keep-capabilities flag to what it is gives the thread a copy of its record of
    // credentials and changes nothing else; where it is refused, the thread keeps the shared one.
    const int keep = ::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
    if (keep >= 0) {
        ::prctl(PR_SET_KEEPCAPS, static_cast<unsigned long>(keep), 0, 0, 0);
    }
}

}  // namespace brindlemark
