/*
 * Computes content digests under several algorithms behind one interface, and compares them with
 * recorded ones. HashContent feeds a reader's blocks to a CContentHash and takes the digest at the
 * end of the content. The constructor picks the hash objects, and Update and Final follow
 * whichever pointers it set. Where a recorded digest may be of either of two algorithms, both are
 * computed in one pass and DigestsMatch tries each.
 */
#include "ContentHash.h"

#include <xxhash.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "Sha256.h"

namespace brindlemark {

namespace {

// 131072 bytes, held once per thread that hashes.
constexpr std::size_t kBlockSize = 128 * 1024;

}  // namespace

std::string_view HashName(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return "sha256";
        case HashAlgorithm::Md5:
            return "md5";
        case HashAlgorithm::Sha512OrBlake2b:
            return "sha512/blake2b-512";
        case HashAlgorithm::Xxh3_128:
            break;
    }
    return "xxh3-128";
}

std::optional<HashAlgorithm> HashByName(std::string_view name) {
    if (name == "xxh3-128" || name == "xxh3") {
        return HashAlgorithm::Xxh3_128;
    }
    if (name == "sha256") {
        return HashAlgorithm::Sha256;
    }
    return std::nullopt;
}

std::size_t DigestLength(HashAlgorithm algorithm) {
    return algorithm == HashAlgorithm::Sha256            ? 32
           : algorithm == HashAlgorithm::Sha512OrBlake2b ? 64
                                                         : 16;
}

bool DigestsMatch(HashAlgorithm algorithm, std::string_view computed, std::string_view recorded) {
    // For example, 128 computed bytes against 64 recorded: bytes 0 to 63 are tried first, then 64
    // to 127. Any other pair of lengths falls through to plain equality.
    if (algorithm == HashAlgorithm::Sha512OrBlake2b && computed.size() == 2 * recorded.size()) {
        return computed.substr(0, recorded.size()) == recorded ||
               computed.substr(recorded.size()) == recorded;
    }
    return computed == recorded;
}

// One of `xxh`, `sha` and `crypto` is set, and `crypto2` only together with `crypto`; Update and
// Final rely on this when they test the pointers.
struct CContentHash::State {
    HashAlgorithm algorithm;
    XXH3_state_t* xxh = nullptr;
    std::unique_ptr<CSha256> sha;
    std::unique_ptr<CCryptoDigest> crypto, crypto2;
};

CContentHash::CContentHash(HashAlgorithm algorithm) : m_state(std::make_unique<State>()) {
    m_state->algorithm = algorithm;
    if (algorithm == HashAlgorithm::Sha256) {
        m_state->sha = std::make_unique<CSha256>();
    } else if (algorithm == HashAlgorithm::Md5) {
        m_state->crypto = std::make_unique<CCryptoDigest>("md5");
    } else if (algorithm == HashAlgorithm::Sha512OrBlake2b) {
        m_state->crypto = std::make_unique<CCryptoDigest>("sha512");
        m_state->crypto2 = std::make_unique<CCryptoDigest>("blake2b512");
    } else {
        m_state->xxh = XXH3_createState();
        if (!m_state->xxh) {
            // The destructor does not run when the constructor throws, but m_state is already
            // built and frees the State.
            throw std::bad_alloc();
        }
        XXH3_128bits_reset(m_state->xxh);
    }
}

CContentHash::~CContentHash() {
    XXH3_freeState(m_state->xxh);
}

void CContentHash::Update(const void* data, std::size_t size) {
    if (m_state->sha) {
        m_state->sha->Update(data, size);
    } else if (m_state->crypto) {
        m_state->crypto->Update(data, size);
        if (m_state->crypto2) {
            m_state->crypto2->Update(data, size);
        }
    } else {
        XXH3_128bits_update(m_state->xxh, data, size);
    }
}

std::string CContentHash::Final() {
    if (m_state->sha) {
        return m_state->sha->Final();
    }
    if (m_state->crypto) {
        std::string digest = m_state->crypto->Final();
        if (m_state->crypto2) {
            // The order is fixed by DigestsMatch, which splits the joined digest in the middle.
            digest += m_state->crypto2->Final();
        }
        return digest;
    }
    XXH128_canonical_t canonical;
    // The bytes of the hash value itself would differ with the machine's byte order; the canonical
    // form does not.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state->xxh));
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest));
}

HashOutcome HashContent(IFileReader& reader, HashAlgorithm algorithm, std::uint64_t limit,
                        const std::atomic<bool>& stop, std::string& digest) {
    // Plain bytes, so that no destructor runs at thread exit (see CompareContents).
    alignas(64) thread_local char buffer[kBlockSize];
    HashOutcome outcome;
    CContentHash hash(algorithm);
    for (bool first = true;; first = false) {
        // The first block is read even when `stop` is already set, so empty content still gets its
        // digest. Other content stops before its second read, even if that read would only have
        // found the end.
        if (!first && stop.load(std::memory_order_relaxed)) {
            outcome.stopped = true;
            return outcome;
        }
        const long n = reader.Read(buffer, sizeof(buffer));
        if (n < 0) {
            // Read reports a failure as a negated error code: -5 becomes readError 5.
            outcome.readError = static_cast<int>(-n);
            return outcome;
        }
        if (n == 0) {
            break;
        }
        outcome.length += static_cast<std::uint64_t>(n);
        // Content of exactly `limit` bytes passes: with a limit of 100, a length of 100 goes on
        // and 101 gives up. The block that crosses the limit is counted in `length` but not
        // hashed.
        if (outcome.length > limit) {
            outcome.tooLong = true;
            return outcome;
        }
        hash.Update(buffer, static_cast<std::size_t>(n));
    }
    digest = hash.Final();
    return outcome;
}

}  // namespace brindlemark
