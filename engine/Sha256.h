#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace brindlemark {

// SHA-256 of bytes given in parts, where the build has a library for it (OpenSSL's libcrypto);
// elsewhere the constructor throws std::runtime_error("SHA-256 is not available").
class CSha256 {
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Adds `size` bytes at `data`.
    void Update(const void* data, std::size_t size);
    // The 32-byte digest of everything added; the hash is spent afterwards.
    std::string Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace brindlemark
