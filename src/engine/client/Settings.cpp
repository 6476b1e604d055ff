/*
 * Holds the launcher's settings as a vector of texts indexed by slot, and maps slots 1 to 7 to
 * keys of the ini file. LoadSettings fills the vector once, and later reads come from memory. The
 * writers go to the file one key at a time, and of them only ApplyCreateBackup also changes the
 * list in memory.
 */
#include "engine/client/Settings.h"

#include "common/TextToNumber.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Processes.h"

#include <algorithm>
#include <climits>

namespace qm {

namespace {

struct SlotInfo {
    const char* key;
    const char* defaultValue;
};

// Indexed by SettingsSlot, so the order here must match the enum. Slot 0 has no key because the
// base directory is worked out at start, not read from the file.
constexpr SlotInfo kSlots[kSlotCount] = {
    {"", ""},           {"NewsUrl", ""},       {"UpdatesUrl", ""},  {"LinkName", "Lineage II"},
    {"Installed", "0"}, {"CreateBackup", "0"}, {"AtRevision", "0"}, {"RunCustom", "system\\l2.exe"},
};

} // namespace

const char* SettingKey(int slot) {
    return slot >= 0 && slot < kSlotCount ? kSlots[slot].key : "";
}

std::string SettingDefault(int slot) {
    return slot >= 0 && slot < kSlotCount ? kSlots[slot].defaultValue : "";
}

std::string SettingsList::operator[](int slot) const {
    if (slot >= 0 && slot < Count())
        return values_[static_cast<size_t>(slot)];
    return SettingDefault(slot);
}

void SettingsList::Replace(int slot, std::string value) {
    // Fills the gap with defaults so that each value stays at its own index: with slot 0 alone
    // loaded, replacing slot 5 first appends slots 1 to 5. The slot must not be negative.
    while (Count() <= slot)
        values_.push_back(SettingDefault(Count()));
    values_[static_cast<size_t>(slot)] = std::move(value);
}

std::string SettingsList::FileName() const {
    return (*this)[kBaseDir] + kSettingsFileName;
}

int64_t DownloadRateSetting(const std::string& kibPerSecond) {
    if (kibPerSecond.empty())
        return 0;
    const int64_t kib = StrToInt64(kibPerSecond);
    constexpr int64_t kMostKib = INT64_MAX / 1024;
    // Capping before the multiplication keeps the product within int64_t. "512" gives 524288, and
    // zero or a negative number means no limit.
    return kib <= 0 ? 0 : std::min(kib, kMostKib) * 1024;
}

std::string CurrentBaseDir() {
    return platform::CurrentDirectory() + "\\";
}

bool LoadSettings(SettingsList& list) {
    list = SettingsList();
    // Must come before FileName(), which builds the path from slot 0.
    list.Add(CurrentBaseDir());
    const std::string fileName = list.FileName();
    if (!platform::FileExists(fileName))
        return false;
    // Add only appends, so reading in slot order is what puts each value at its index.
    for (int slot = kNewsUrl; slot < kSlotCount; ++slot)
        list.Add(platform::ReadProfileString(fileName, kSettingsSection, SettingKey(slot),
                                             SettingDefault(slot)));
    return true;
}

void WriteSetting(const std::string& baseDir, const std::string& key, const std::string& value) {
    platform::WriteProfileString(baseDir + kSettingsFileName, kSettingsSection, key, value);
}

void WriteInstalled(const SettingsList& list) {
    WriteSetting(list[kBaseDir], SettingKey(kInstalled), "1");
}

void ApplyCreateBackup(SettingsList& list, const std::string& value) {
    WriteSetting(list[kBaseDir], SettingKey(kCreateBackup), value);
    list.Replace(kCreateBackup, value);
}

void WriteAtRevision(const std::string& baseDir, const std::string& revision) {
    WriteSetting(baseDir, SettingKey(kAtRevision), revision);
}

} // namespace qm
