// SHA-256 from OpenSSL's libcrypto (already loaded with libcurl), which picks
// the processor's SHA instructions when it has them.
#include "platform/Signatures.h"

#include "common/Errors.h"

#include <openssl/evp.h>

namespace qm::platform {

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw Exception("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t length) {
    EVP_DigestUpdate(state_->context, data, length);
}

std::string Sha256::Finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace qm::platform
