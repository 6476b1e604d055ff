// Ed25519 signatures and SHA-256, from well-kept libraries only: libsodium
// for the signatures on both systems; SHA-256 from the system's own library
// (OpenSSL's libcrypto on Linux, CNG on Windows), which use the processor's
// SHA instructions where it has them. Keys and signatures cross this
// boundary as raw bytes in strings, and as base64 text where people see them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace qm::platform {

inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSecretKeyBytes = 64;
inline constexpr size_t kSignatureBytes = 64;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t length);
    // The 32 bytes of the digest; the object is spent afterwards.
    std::string Finish();
    // The same as 64 lower-case hexadecimal digits.
    std::string FinishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string Sha256Hex(const void* data, size_t length);

struct SigningKeys {
    std::string publicKey; // kPublicKeyBytes
    std::string secretKey; // kSecretKeyBytes
};
SigningKeys NewSigningKeys();
// The public half of a secret key.
std::string PublicKeyOf(const std::string& secretKey);
// The detached signature of `message` (kSignatureBytes).
std::string Sign(const std::string& secretKey, const std::string& message);
bool Verify(const std::string& publicKey, const std::string& signature, const std::string& message);

// Standard base64 with padding; FromBase64 refuses anything else (blanks,
// other alphabets, missing padding).
std::string ToBase64(const std::string& bytes);
std::optional<std::string> FromBase64(const std::string& text);

} // namespace qm::platform
