#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/IFileSystem.h"

namespace brindlemark {

// The name of `algorithm` as it is recorded and typed: "xxh3-128" or "sha256"; "md5" or
// "sha512/blake2b-512" for those only checksum lists hold.
std::string_view HashName(HashAlgorithm algorithm);

// The algorithm named `name` ("xxh3-128", also "xxh3", or "sha256"), one a snapshot may record;
// nothing for another name.
std::optional<HashAlgorithm> HashByName(std::string_view name);

// The length in bytes of a recorded digest of `algorithm`: 16 for XXH3-128 and MD5, 32 for
// SHA-256, 64 for SHA-512 or BLAKE2b-512.
std::size_t DigestLength(HashAlgorithm algorithm);

// True when `computed`, what CContentHash of `algorithm` gave for some content, shows that
// content to have the recorded digest `recorded`. For SHA-512 or BLAKE2b-512 `computed` holds
// both digests, and either may match (a content whose digest under one equals a given digest
// under the other is as hard to find as one that matches the given digest).
bool DigestsMatch(HashAlgorithm algorithm, std::string_view computed, std::string_view recorded);

// A digest of bytes given in parts. XXH3-128 digests are written in xxHash's canonical
// (big-endian) form and SHA-256 digests as usual, so that `xxh128sum` and `sha256sum` print the
// same digests in hexadecimal.
class CContentHash {
public:
    explicit CContentHash(HashAlgorithm algorithm);
    ~CContentHash();
    CContentHash(const CContentHash&) = delete;
    CContentHash& operator=(const CContentHash&) = delete;

    // Adds `size` bytes at `data`.
    void Update(const void* data, std::size_t size);
    // The digest of everything added (DigestLength bytes; for SHA-512 or BLAKE2b-512 both
    // digests, SHA-512's first); the hash is spent afterwards.
    std::string Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// How HashContent ended.
struct HashOutcome {
    int readError = 0;         // an errno value when reading failed
    bool stopped = false;      // `stop` was seen between two blocks
    bool tooLong = false;      // the content holds more than `limit` bytes: not hashed to its end
    std::uint64_t length = 0;  // the bytes read
};

// Reads `reader` to its end in blocks and puts the digest of its bytes into `digest`. Between
// two blocks it gives up once `stop` is set, and once more than `limit` bytes were read (an
// endless pseudo-file has no end to wait for); `digest` is set only when it read to the end.
HashOutcome HashContent(IFileReader& reader, HashAlgorithm algorithm, std::uint64_t limit,
                        const std::atomic<bool>& stop, std::string& digest);

}  // namespace brindlemark
