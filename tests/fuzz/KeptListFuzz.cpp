// Arbitrary bytes as the launcher's kept list, as a damaged disk may leave
// it: read straight from memory, or (first byte odd) behind the header of a
// whole one, and behind a header naming a SHA-256 one digit off. It never
// throws; only a list whose SHA-256 is the one noted is taken, and one taken
// is exactly the file's text after its header.
#include "engine/client/KeptList.h"
#include "fuzz/Require.h"
#include "platform/Signatures.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using qm::fuzz::Require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<qm::KeptList> kept = qm::ParseKeptList(bytes)) {
        Require(qm::platform::Sha256Hex(kept->text.data(), kept->text.size()) == kept->sha256);
        Require(qm::KeptListHeader(kept->sha256) + kept->text == bytes);
    }
    if (size == 0 || !(data[0] & 1))
        return 0;
    // A list kept whole is read back as it was kept.
    const std::string list = bytes.substr(1);
    const std::string sha256 = qm::platform::Sha256Hex(list.data(), list.size());
    const std::optional<qm::KeptList> kept = qm::ParseKeptList(qm::KeptListHeader(sha256) + list);
    Require(kept && kept->sha256 == sha256 && kept->text == list);
    // One whose digest does not match is not.
    std::string other = sha256;
    other[data[0] % 64] = other[data[0] % 64] == '0' ? '1' : '0';
    Require(!qm::ParseKeptList(qm::KeptListHeader(other) + list));
    return 0;
}
