// Signed update lists. A list carries its signature in a last section of its
// own, which readers that do not know it pass over:
//
//   [signature]
//   ed25519|<public key, base64>|<signature, base64>
//   [/signature]
//
// The signature is Ed25519 over every byte of the unpacked list in front of
// the section's opening line. A signed list's file entries carry the file's
// SHA-256 in front of the path ("sha256|path|md5|size"), where every reader
// of the format ignores a field. Keys are written "ed25519:" + base64 in
// `_settings.ini` ("ListKey", one or two of them, so that a new key can be
// brought in while lists are still signed with the old one).
#pragma once

#include "common/Errors.h"

#include <string>
#include <vector>

namespace qm {

class TListFile;

inline constexpr const char* kSignatureOpening = "[signature]";
inline constexpr const char* kSignatureClosing = "[/signature]";
inline constexpr const char* kSignatureForm = "ed25519";
inline constexpr const char* kKeyPrefix = "ed25519:";
inline constexpr size_t kMostListKeys = 2;

// Why a list or a key is refused; the message says it for a person.
class EListSignature : public Exception {
public:
    using Exception::Exception;
};

// The signature section as the list's text holds it.
struct SignatureBlock {
    size_t signedLength = 0; // the bytes in front of the opening line
    std::string publicKey;   // raw bytes
    std::string signature;   // raw bytes
};

// Finds and reads the signature section of a list's text (up to a byte 26,
// where every reader stops). Raises EListSignature when it is missing, cut
// short, doubled, followed by anything, or in a form not known here; the
// reasons call the text `what` ("the list", "the pointer").
SignatureBlock ReadSignatureBlock(const std::string& listText,
                                  const std::string& what = "the list");

// The keys of a "ListKey" setting (separated by blanks or commas), raw.
// Raises EListSignature for a key of another form or length, or for more
// than kMostListKeys; an empty setting gives no keys.
std::vector<std::string> ParseListKeys(const std::string& setting);
std::string FormatPublicKey(const std::string& rawKey);

// Raises EListSignature unless the list's text is signed by one of `keys`.
// The pointer to the list is signed the same way.
void VerifyListSignature(const std::string& listText, const std::vector<std::string>& keys,
                         const std::string& what = "the list");

// The section that signs `signedText`, its lines ended by `lineEnd`.
std::string SignatureSection(const std::string& signedText, const std::string& secretKey,
                             const std::string& lineEnd);

// Raises EListSignature unless every file entry of the list (sections
// "files_critical", "files_normal" and "self") carries a SHA-256 field.
void RequireSha256Fields(TListFile& reader);

} // namespace qm
