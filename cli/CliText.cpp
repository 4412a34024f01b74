#include "CliText.h"

#include <cerrno>
#include <cstdio>

namespace brindlemark {

int ReadWholeFile(const std::string& path, std::string& text) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return errno;
    }
    char buffer[4096];
    errno = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), in)) > 0;) {
        text.append(buffer, n);
    }
    const int error = std::ferror(in) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(in);
    return error;
}

}  // namespace brindlemark
