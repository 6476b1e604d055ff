/*
 * Writes and reads the one-line secret key file. Both directions share kSecretKeyPrefix, so a
 * changed prefix makes existing key files unreadable.
 */
#include "tools/publish/SigningKey.h"

#include "common/TextRoutines.h"
#include "engine/list/ListSignature.h"
#include "platform/Files.h"
#include "platform/Signatures.h"
#include "tools/publish/Publisher.h"

namespace qm::publish {

std::string MakeKeyFile(const std::string& file) {
    if (platform::FileExists(file))
        throw Refusal(file + ": exists already; a key file is never overwritten");
    const platform::SigningKeys keys = platform::NewSigningKeys();
    // Only the secret half is stored; the public half leaves through the return value alone.
    platform::WritePrivateFile(file, kSecretKeyPrefix + platform::ToBase64(keys.secretKey) + "\n");
    return FormatPublicKey(keys.publicKey);
}

std::string LoadSecretKey(const std::string& file) {
    std::string text;
    try {
        text = platform::ReadWholeFile(file);
    } catch (const std::exception& e) {
        throw Refusal(file + ": the key file cannot be read: " + e.what());
    }
    // Checked after the read, so a missing file is reported as unreadable, not as open to others.
    if (!platform::IsPrivateFile(file))
        throw Refusal(file + ": others may read or change this key file; make it readable by "
                             "its owner only (chmod 600)");
    const std::string line = TrimControl(text);
    const std::string prefix = kSecretKeyPrefix;
    std::optional<std::string> key;
    // An empty or short line simply compares unequal to the 15-character prefix. The key then
    // stays unset, and a wrong prefix, bad base64 and a wrong length all end in the same refusal.
    if (line.compare(0, prefix.size(), prefix) == 0)
        key = platform::FromBase64(line.substr(prefix.size()));
    if (!key || key->size() != platform::kSecretKeyBytes)
        throw Refusal(file + ": not a key file made by --keygen (one line " + prefix +
                      " and 64 bytes of base64)");
    return *key;
}

} // namespace qm::publish
