// The admin's signing key: a file that holds the secret half as one line
// "ed25519-secret:" + base64, readable by its owner only. The public half
// goes into every player's _settings.ini as ListKey.
#pragma once

#include <string>

namespace qm::publish {

inline constexpr const char* kSecretKeyPrefix = "ed25519-secret:";

// Makes a new key pair into `file`, which must not exist; the public key in
// the form ListKey takes.
std::string MakeKeyFile(const std::string& file);

// The secret key (raw bytes) of a key file. Raises Refusal for a file that
// others may read or write, or that is not of the form above.
std::string LoadSecretKey(const std::string& file);

} // namespace qm::publish
