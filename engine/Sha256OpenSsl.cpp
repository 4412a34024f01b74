/*
 * Computes digests through OpenSSL's EVP interface, with one context per object: the constructor
 * sets it up, Update feeds it, Final extracts the result and the destructor frees it. The two
 * classes differ only in how the algorithm is chosen, fixed or looked up by name.
 */
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "Sha256.h"

namespace brindlemark {

struct CSha256::State {
    EVP_MD_CTX* context = nullptr;
};

CSha256::CSha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, and State holds a raw pointer, so
        // the context is freed here; freeing null does nothing.
        EVP_MD_CTX_free(m_state->context);
        throw std::runtime_error("SHA-256 is not available");
    }
}

CSha256::~CSha256() {
    EVP_MD_CTX_free(m_state->context);
}

void CSha256::Update(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_state->context, data, size);
}

std::string CSha256::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    // The length is passed because a digest is raw bytes and may contain zeros.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

struct CCryptoDigest::State {
    EVP_MD_CTX* context = nullptr;
};

CCryptoDigest::CCryptoDigest(const char* name) : m_state(std::make_unique<State>()) {
    const EVP_MD* md = EVP_get_digestbyname(name);
    m_state->context = EVP_MD_CTX_new();
    // An unknown name gives a null md, tested before it reaches the initialisation.
    if (!md || !m_state->context || EVP_DigestInit_ex(m_state->context, md, nullptr) != 1) {
        EVP_MD_CTX_free(m_state->context);
        throw std::runtime_error(std::string(name) + " is not available");
    }
}

CCryptoDigest::~CCryptoDigest() {
    EVP_MD_CTX_free(m_state->context);
}

void CCryptoDigest::Update(const void* data, std::size_t size) {
    EVP_DigestUpdate(m_state->context, data, size);
}

std::string CCryptoDigest::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace brindlemark
