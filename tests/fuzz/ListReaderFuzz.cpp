// Arbitrary bytes as a files.lst, straight from memory, through the list
// reader and the field splitter. Nothing may crash, hang or grow beyond the
// input.
#include "common/Errors.h"
#include "common/TextRoutines.h"
#include "engine/UpdateList.h"

#include <cstdint>
#include <string>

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
