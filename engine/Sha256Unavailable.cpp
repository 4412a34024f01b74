#include <stdexcept>
#include <string>

#include "Sha256.h"

namespace brindlemark {

// A build without a SHA-256 library (the Windows cross build): snapshots, which need it, are
// left out of such a build, and nothing else asks for it.
struct CSha256::State {};

CSha256::CSha256() {
    throw std::runtime_error("SHA-256 is not available");
}

CSha256::~CSha256() = default;

void CSha256::Update(const void*, std::size_t) {}

std::string CSha256::Final() {
    return std::string();
}

struct CCryptoDigest::State {};

CCryptoDigest::CCryptoDigest(const char* name) {
    throw std::runtime_error(std::string(name) + " is not available");
}

CCryptoDigest::~CCryptoDigest() = default;

void CCryptoDigest::Update(const void*, std::size_t) {}

std::string CCryptoDigest::Final() {
    return std::string();
}

}  // namespace brindlemark
