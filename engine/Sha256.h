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

// Another digest of libcrypto's, by its name there ("md5", "sha512", "blake2b512"), for the
// checksum lists of md5sum, sha512sum and b2sum; where the build has no such library the
// constructor throws std::runtime_error, as it does for a name the library does not know.
class CCryptoDigest {
public:
    explicit CCryptoDigest(const char* name);
    ~CCryptoDigest();
    CCryptoDigest(const CCryptoDigest&) = delete;
    CCryptoDigest& operator=(const CCryptoDigest&) = delete;

    // Adds `size` bytes at `data`.
    void Update(const void* data, std::size_t size);
    // The digest of everything added; the hash is spent afterwards.
    std::string Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace brindlemark
