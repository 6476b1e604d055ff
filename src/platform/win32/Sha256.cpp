// SHA-256 from CNG, which uses the processor's SHA instructions where it has
// them.
#include "platform/Signatures.h"

#include "common/Errors.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

namespace qm::platform {

namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// One provider for the process: opening it is the expensive part.
BCRYPT_ALG_HANDLE Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
        return handle;
    }();
    if (!provider)
        throw Exception("SHA-256 is not available");
    return provider;
}

} // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash)
            ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!Succeeded(::BCryptCreateHash(Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw Exception("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t length) {
    // CNG takes at most 4 GiB at a time.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ULONG piece = length > 0x40000000 ? 0x40000000 : static_cast<ULONG>(length);
        ::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0);
        bytes += piece;
        length -= piece;
    }
}

std::string Sha256::Finish() {
    std::string digest(32, '\0');
    ::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0);
    return digest;
}

} // namespace qm::platform
