// The shared half of the service: the signatures (libsodium, the same on
// both systems) and the digest's text.
#include "platform/Signatures.h"

#include "common/Errors.h"

#include <sodium.h>
#include <vector>

namespace qm::platform {

namespace {

static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes);
static_assert(crypto_sign_SECRETKEYBYTES == kSecretKeyBytes);
static_assert(crypto_sign_BYTES == kSignatureBytes);

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Thread-safe and cheap after the first call, as libsodium promises.
void Ready() {
    if (sodium_init() < 0)
        throw Exception("the signature library could not start");
}

} // namespace

std::string Sha256::FinishHex() {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : Finish()) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

std::string Sha256Hex(const void* data, size_t length) {
    Sha256 sha;
    sha.Update(data, length);
    return sha.FinishHex();
}

SigningKeys NewSigningKeys() {
    Ready();
    SigningKeys keys{std::string(kPublicKeyBytes, '\0'), std::string(kSecretKeyBytes, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char*>(keys.secretKey.data()));
    return keys;
}

std::string PublicKeyOf(const std::string& secretKey) {
    Ready();
    if (secretKey.size() != kSecretKeyBytes)
        throw Exception("a secret key is " + std::to_string(kSecretKeyBytes) + " bytes long");
    std::string publicKey(kPublicKeyBytes, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(publicKey.data()),
                                 Bytes(secretKey));
    return publicKey;
}

std::string Sign(const std::string& secretKey, const std::string& message) {
    Ready();
    if (secretKey.size() != kSecretKeyBytes)
        throw Exception("a secret key is " + std::to_string(kSecretKeyBytes) + " bytes long");
    std::string signature(kSignatureBytes, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         Bytes(message), message.size(), Bytes(secretKey));
    return signature;
}

bool Verify(const std::string& publicKey, const std::string& signature,
            const std::string& message) {
    Ready();
    if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes)
        return false;
    return crypto_sign_verify_detached(Bytes(signature), Bytes(message), message.size(),
                                       Bytes(publicKey)) == 0;
}

std::string ToBase64(const std::string& bytes) {
    Ready();
    std::vector<char> text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), Bytes(bytes), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return text.data();
}

std::optional<std::string> FromBase64(const std::string& text) {
    Ready();
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                          text.c_str(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.c_str() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace qm::platform
