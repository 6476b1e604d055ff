// What the options dialog edits, without any window: a few settings of the
// game's "system\option.ini" (as the dialog's list items and check marks) and
// the launcher's backup switch, read once at start and written on Apply.
#pragma once

#include "engine/client/Settings.h"

#include <cstdint>
#include <string>

namespace qm::ui {

class GameOptions {
public:
    // Items of the dialog's lists; -1 is no item selected.
    int resolution = -1;
    int colorDepth = -1;
    int refreshRate = -1;
    int loot = -1;
    bool lowDetail = false;
    bool fullScreen = false;
    bool createBackup = false;

    // "\system\option.ini" under the current directory.
    static std::string FileName();

    // Reads the file (a missing one gives every key's default) and slot 5, in
    // the dialog's order. A truth value that is none raises "'%s' is not a
    // valid boolean value"; the fields after it keep what they held.
    void Load(const std::string& file, const SettingsList& settings);

    // Writes the game's keys, one at a time in the dialog's order, then the
    // backup switch to slot 5 and `_settings.ini`. A write that fails raises
    // "Unable to write to %s"; the keys before it stay written.
    void Save(const std::string& file, SettingsList& settings) const;
};

// An integer key as the options read it: decimal, or hexadecimal after "0x"
// or "$"; any other text gives the default.
int32_t ReadIniInteger(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue);
// "true"/"false" in any case, or a number; anything else raises
// "'%s' is not a valid boolean value".
bool ReadIniBool(const std::string& file, const std::string& section, const std::string& key,
                 bool defaultValue);

} // namespace qm::ui
