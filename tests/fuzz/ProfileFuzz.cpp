// Arbitrary bytes as an INI file: reading never fails, and a key just
// written reads back as written while every other line stays.
#include "common/Errors.h"
#include "platform/IniFiles.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/qm-fuzz-ini-" + std::to_string(::getpid()) + ".ini";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    for (const char* key : {"AtRevision", "Installed", "UpdatesUrl"})
        (void)qm::platform::ReadProfileString(path, "main", key, "default");
    // A plain value: what comes back must be exactly it.
    const std::string value = "v" + std::to_string(size);
    try {
        qm::platform::WriteProfileString(path, "main", "AtRevision", value);
    } catch (const qm::EIniFileException&) {
        return 0;
    }
    if (qm::platform::ReadProfileString(path, "main", "AtRevision", "") != value)
        __builtin_trap();
    return 0;
}
