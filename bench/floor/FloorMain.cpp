// The yardstick of the tree benchmarks: the least work any tool must do to compare the contents of
// given file pairs, done on N threads with nothing else around it.
//   bench-floor [-j N] ROOT_ONE ROOT_TWO LIST
// LIST holds relative file paths, each ended by a NUL byte (find -printf '%P\0'). For every path
// the two files ROOT_ONE/path and ROOT_TWO/path are each stat'ed, opened, read to the end in
// 128 KiB blocks and compared with memcmp, then closed. Each thread has a descriptor table of its
// own, so that the opens and closes of N threads do not queue on one lock in the kernel (on Linux
// every open and close takes its table's), and a record of credentials of its own, which every
// open file holds a reference to. N defaults to the number of CPUs this process may run
// on. Prints "pairs P, different D, errors E" and exits 0 when no pair differs,
// 1 when some do, 2 on a usage error or when a pair could not be read.
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 128 * 1024;
constexpr std::size_t kChunk = 16;  // pairs a thread claims at once

enum class Verdict { Same, Different, Error };

// Reads up to `size` bytes; the count, or -1 on an error.
long ReadFull(int fd, char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd, buffer + total, size - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long>(total);
}

int OpenFile(int root, const char* path) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int fd = ::openat(root, path, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::openat(root, path, flags);
    }
    return fd;
}

Verdict ComparePair(int rootOne, int rootTwo, const char* path, char* one, char* two) {
    struct stat stOne {};
    struct stat stTwo {};
    if (::fstatat(rootOne, path, &stOne, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(rootTwo, path, &stTwo, AT_SYMLINK_NOFOLLOW) != 0) {
        return Verdict::Error;
    }
    const int fdOne = OpenFile(rootOne, path);
    const int fdTwo = fdOne < 0 ? -1 : OpenFile(rootTwo, path);
    Verdict verdict = fdTwo < 0 ? Verdict::Error : Verdict::Same;
    while (verdict == Verdict::Same) {
        const long nOne = ReadFull(fdOne, one, kBlock);
        const long nTwo = nOne < 0 ? -1 : ReadFull(fdTwo, two, kBlock);
        if (nOne < 0 || nTwo < 0) {
            verdict = Verdict::Error;
        } else if (nOne != nTwo || std::memcmp(one, two, static_cast<std::size_t>(nOne)) != 0) {
            verdict = Verdict::Different;
        } else if (nOne < static_cast<long>(kBlock)) {
            break;
        }
    }
    if (fdOne >= 0) {
        ::close(fdOne);
    }
    if (fdTwo >= 0) {
        ::close(fdTwo);
    }
    return verdict;
}

unsigned UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int Usage() {
    std::fprintf(stderr, "usage: bench-floor [-j THREADS] ROOT_ONE ROOT_TWO LIST\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = UsableCpus();
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "-j") == 0) {
        threads = static_cast<unsigned>(std::strtoul(argv[arg + 1], nullptr, 10));
        arg += 2;
    }
    if (argc - arg != 3 || threads == 0) {
        return Usage();
    }
    const int rootOne = ::open(argv[arg], O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int rootTwo = ::open(argv[arg + 1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    FILE* list = std::fopen(argv[arg + 2], "rb");
    if (rootOne < 0 || rootTwo < 0 || !list) {
        std::fprintf(stderr, "bench-floor: cannot open the roots or the list\n");
        return 2;
    }
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), list)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(list);
    std::vector<const char*> paths;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) {
            break;
        }
        paths.push_back(text.c_str() + start);
        start = end + 1;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> different{0};
    std::atomic<std::size_t> errors{0};
    auto work = [&] {
        // The roots were opened before: the thread's own table holds them too.
        ::unshare(CLONE_FILES);
        // And its own record of credentials, the same as before (setting the keep-capabilities
        // flag to what it is copies it): each open file holds a reference to its thread's.
        const int keep = ::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
        if (keep >= 0) {
            ::prctl(PR_SET_KEEPCAPS, static_cast<unsigned long>(keep), 0, 0, 0);
        }
        std::vector<char> blocks(2 * kBlock);
        std::size_t localDifferent = 0;
        std::size_t localErrors = 0;
        for (;;) {
            const std::size_t first = next.fetch_add(kChunk, std::memory_order_relaxed);
            if (first >= paths.size()) {
                break;
            }
            const std::size_t last = std::min(paths.size(), first + kChunk);
            for (std::size_t i = first; i < last; ++i) {
                switch (ComparePair(rootOne, rootTwo, paths[i], blocks.data(),
                                    blocks.data() + kBlock)) {
                    case Verdict::Same:
                        break;
                    case Verdict::Different:
                        ++localDifferent;
                        break;
                    case Verdict::Error:
                        ++localErrors;
                        break;
                }
            }
        }
        different += localDifferent;
        errors += localErrors;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    std::printf("pairs %zu, different %zu, errors %zu\n", paths.size(), different.load(),
                errors.load());
    return errors > 0 ? 2 : different > 0 ? 1 : 0;
}
