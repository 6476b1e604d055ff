// Arbitrary bytes as a files.lst, straight from memory, through the list
// reader, the field splitter and the signature section's parser (and the
// keys of a ListKey setting, and the list's pointer). Nothing may crash, hang or grow beyond the
// input, and nothing but a signature by the one key is ever accepted.
#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "engine/list/ListPointer.h"
#include "engine/list/ListSignature.h"
#include "engine/list/UpdateList.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    qm::TListFile reader = qm::TListFile::FromText(bytes);
    for (const char* section : {"settings", "hosts", "self", "files_critical", "files_normal"}) {
        qm::StringList lines;
        try {
            lines = reader.GetSection(section);
        } catch (const qm::EListLineTooLong&) {
            continue;
        }
        if (lines.Empty())
            __builtin_trap(); // never empty: "FAIL" at least
        for (const std::string& line : lines)
            (void)qm::SplitFields(line, "|");
        try {
            (void)reader.GetValue(section, "Rev");
        } catch (const qm::EListError&) {
        } catch (const qm::EListLineTooLong&) {
        }
    }
    // No input is signed by this key (all zero bytes, not a valid point).
    const std::vector<std::string> keys = {std::string(32, '\0')};
    try {
        const qm::SignatureBlock block = qm::ReadSignatureBlock(bytes);
        if (block.signedLength > bytes.size() || block.publicKey.size() != 32 ||
            block.signature.size() != 64)
            __builtin_trap();
        qm::VerifyListSignature(bytes, keys);
        __builtin_trap();
    } catch (const qm::EListSignature&) {
    }
    try {
        const qm::ListPointer pointer = qm::ListPointer::Parse(bytes);
        if (pointer.listSha256.size() != 64 || pointer.listSize < 0)
            __builtin_trap();
    } catch (const qm::EListPointer&) {
    } catch (const qm::EListLineTooLong&) {
    }
    try {
        qm::RequireSha256Fields(reader);
    } catch (const qm::EListSignature&) {
    } catch (const qm::EListLineTooLong&) {
    }
    try {
        if (qm::ParseListKeys(bytes.substr(0, 256)).size() > qm::kMostListKeys)
            __builtin_trap();
    } catch (const qm::EListSignature&) {
    }
    const std::string delimiters = size > 0 ? bytes.substr(0, 1 + data[0] % 3) : "|";
    qm::StringList fields = qm::SplitFields(bytes, delimiters);
    size_t total = 0;
    for (const std::string& field : fields)
        total += field.size();
    if (total > bytes.size())
        __builtin_trap();
    if (size > 1)
        (void)qm::PosFrom(1, bytes, bytes.substr(size / 2));
    (void)qm::ReplaceAll(bytes, "\\", "/");
    return 0;
}
