#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace brindlemark {

// Which descriptor table a thread's descriptor numbers belong to. A thread that takes a table of
// its own (unshare(CLONE_FILES)) gets a copy of the process's table as it was: a descriptor
// opened there later, or one the thread opens itself, means another file or nothing to every
// other thread. Nothing in the kernel tells such a slip from a bad descriptor.
//
// In a checked build (BRINDLEMARK_CHECK_HANDLES, the sanitizer builds) every descriptor the
// layer holds records where it was opened, and every use and close checks that the calling
// thread's table has it: a slip ends the program with a message instead of naming another file.
// ThreadSanitizer keeps one set of descriptors for the process, so its build records the tables
// without taking them (Take(false)), and checks the same protocol the real tables would make.
class CDescriptorTable {
public:
#if defined(BRINDLEMARK_CHECK_HANDLES)
    static constexpr bool kChecked = true;
#else
    static constexpr bool kChecked = false;
#endif

    // Where a descriptor was opened: the table (0: the process's) and when.
    struct Origin {
        std::uint64_t table = 0;
        std::uint64_t opened = 0;
    };

    // Records that the calling thread has a table of its own from now on (`taken`: the kernel
    // gave it one). Does nothing in an unchecked build.
    static void Take(bool taken) {
        (void)taken;
        if constexpr (kChecked) {
            static std::atomic<std::uint64_t> next{1};
            Thread() = {next.fetch_add(1, std::memory_order_relaxed),
                        Opens().load(std::memory_order_seq_cst)};
        }
    }

    // The origin of a descriptor the calling thread has just opened.
    static Origin Opened() {
        if constexpr (kChecked) {
            return {Thread().table, Opens().fetch_add(1, std::memory_order_seq_cst) + 1};
        }
        return {};
    }

    // Ends the program when descriptor `fd` of origin `origin` is not in the calling thread's
    // table: `what` is the use ("used", "closed").
    static void Check(int fd, const Origin& origin, const char* what) {
        if constexpr (kChecked) {
            const Origin& self = Thread();
            // A thread's own table holds its own descriptors and those of the process's table
            // opened before it was copied; the process's table holds only its own.
            const bool held = origin.table == self.table || (origin.table == 0 && self.table != 0 &&
                                                             origin.opened <= self.opened);
            if (!held) {
                std::fprintf(stderr,
                             "brindlemark: descriptor %d %s on a thread whose descriptor table "
                             "does not hold it (opened in table %llu, thread's table %llu)\n",
                             fd, what, static_cast<unsigned long long>(origin.table),
                             static_cast<unsigned long long>(self.table));
                std::abort();
            }
        } else {
            (void)fd;
            (void)origin;
            (void)what;
        }
    }

private:
    // The calling thread's table and, for one of its own, the opens counted when it was copied.
    static Origin& Thread() {
        thread_local Origin self;
        return self;
    }
    static std::atomic<std::uint64_t>& Opens() {
        static std::atomic<std::uint64_t> opens{0};
        return opens;
    }
};

}  // namespace brindlemark
