// Arbitrary bytes as an INI file, straight from memory: reading never fails,
// and a key just written reads back as written.
#include "platform/IniFiles.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"AtRevision", "Installed", "UpdatesUrl"})
        (void)qm::platform::ReadProfileText(text, "main", key);
    // A plain value: what comes back must be exactly it.
    const std::string value = "v" + std::to_string(size);
    const std::string edited = qm::platform::EditProfileText(text, "main", "AtRevision", value);
    if (qm::platform::ReadProfileText(edited, "main", "AtRevision") != value)
        __builtin_trap();
    return 0;
}
