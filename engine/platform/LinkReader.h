#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "IFileSystem.h"

namespace brindlemark {

// A symbolic link's content, read as a file's: its target text.
class CLinkReader : public IFileReader {
public:
    explicit CLinkReader(std::string target) : m_target(std::move(target)) {}
    long Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, m_target.size() - m_offset);
        std::memcpy(buffer, m_target.data() + m_offset, n);
        m_offset += n;
        return static_cast<long>(n);
    }

private:
    std::string m_target;
    std::size_t m_offset = 0;
};

}  // namespace brindlemark
