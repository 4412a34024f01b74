// Drops the regular files of trees from the page cache, or tells how much of them is in it, for
// the cold-cache runs of the tree benchmarks:
//   bench-page-cache drop|check DIR...
// drop: posix_fadvise(POSIX_FADV_DONTNEED) on every regular file (symbolic links are not
// followed), which evicts its clean pages; directories and inodes stay cached. check: counts the
// files' pages that are resident (mincore over a mapping, which faults nothing in). Both print
// "files F, pages P, resident R (X%)", the count after the drop for drop. Exit 0, or 2 when a
// tree cannot be walked.
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool g_drop = false;
std::uint64_t g_files = 0;
std::uint64_t g_pages = 0;
std::uint64_t g_resident = 0;
long g_pageSize = 4096;

// The resident pages of the open file `fd` of `size` bytes.
std::uint64_t ResidentPages(int fd, std::uint64_t size) {
    if (size == 0) {
        return 0;
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        return 0;
    }
    const std::uint64_t pages = (size + static_cast<std::uint64_t>(g_pageSize) - 1) / g_pageSize;
    std::vector<unsigned char> present(pages);
    std::uint64_t resident = 0;
    if (::mincore(map, size, present.data()) == 0) {
        for (unsigned char p : present) {
            resident += p & 1;
        }
    }
    ::munmap(map, size);
    return resident;
}

int Visit(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type != FTW_F || !S_ISREG(st->st_mode)) {
        return 0;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    const auto size = static_cast<std::uint64_t>(st->st_size);
    if (g_drop) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    ++g_files;
    g_pages += (size + static_cast<std::uint64_t>(g_pageSize) - 1) / g_pageSize;
    g_resident += ResidentPages(fd, size);
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "drop") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: bench-page-cache drop|check DIR...\n");
        return 2;
    }
    g_drop = std::strcmp(argv[1], "drop") == 0;
    g_pageSize = ::sysconf(_SC_PAGESIZE);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        if (::nftw(argv[i], Visit, 64, FTW_PHYS) != 0) {
            std::fprintf(stderr, "bench-page-cache: cannot walk %s\n", argv[i]);
            status = 2;
        }
    }
    std::printf(
        "files %llu, pages %llu, resident %llu (%.1f%%)\n",
        static_cast<unsigned long long>(g_files), static_cast<unsigned long long>(g_pages),
        static_cast<unsigned long long>(g_resident),
        g_pages ? 100.0 * static_cast<double>(g_resident) / static_cast<double>(g_pages) : 0.0);
    return status;
}
