/*
 * Turns the game's option.ini values into list indexes and flags, and back again. Load finds the
 * stored size and rate in small tables and keeps their positions; Save looks those positions up,
 * writes the texts, and hands the backup switch to the launcher's settings. The object's fields
 * are all that passes between the two.
 */
#include "ui/GameOptions.h"

#include "common/TextToNumber.h"
#include "platform/IniFiles.h"
#include "platform/Processes.h"

namespace qm::ui {

namespace {

// sum must equal width plus height, since Load compares it with the sum of the two stored numbers.
struct Resolution {
    int sum;
    const char* width;
    const char* height;
};
constexpr Resolution kResolutions[] = {{1120, "640", "480"},
                                       {1400, "800", "600"},
                                       {1792, "1024", "768"},
                                       {2240, "1280", "960"},
                                       {2304, "1280", "1024"}};
// The counts are kept by hand beside the tables: an added row is neither found nor saved until its
// count grows too.
constexpr int kResolutionCount = 5;
constexpr int kRates[] = {60, 75, 85, 100};
constexpr int kRateCount = 4;
constexpr int kLootModes = 5;

// 85 gives 2; a rate outside the table, such as 70, gives -1.
int RateIndex(int rate) {
    for (int i = 0; i < kRateCount; ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

} // namespace

int32_t ReadIniInteger(const std::string& file, const std::string& section, const std::string& key,
                       int32_t defaultValue) {
    int32_t value = 0;
    return TryStrToInt(platform::ReadProfileString(file, section, key, ""), value) ? value
                                                                                   : defaultValue;
}

bool ReadIniBool(const std::string& file, const std::string& section, const std::string& key,
                 bool defaultValue) {
    return StrToBool(
        platform::ReadProfileString(file, section, key, defaultValue ? "true" : "false"));
}

std::string GameOptions::FileName() {
    // No separator is added here, so the path relies on the base directory ending in one.
    return CurrentBaseDir() + "system\\option.ini";
}

// A value that stands for no item leaves the field as it was.
void GameOptions::Load(const std::string& file, const SettingsList& settings) {
    // 800 and 600 give 1400, so index 1; two missing keys give 0, which matches no row.
    const int sum = ReadIniInteger(file, "Video", "GamePlayViewportX", 0) +
                    ReadIniInteger(file, "Video", "GamePlayViewportY", 0);
    for (int i = 0; i < kResolutionCount; ++i)
        if (kResolutions[i].sum == sum)
            resolution = i;
    const int bits = ReadIniInteger(file, "Video", "ColorBits", 0);
    if (bits == 32 || bits == 16)
        colorDepth = bits == 32 ? 0 : 1;
    if (const int rate = RateIndex(ReadIniInteger(file, "Video", "RefreshRate", 0)); rate >= 0)
        refreshRate = rate;
    lowDetail = ReadIniBool(file, "Video", "IsKeepMinFrameRate", true);
    fullScreen = ReadIniBool(file, "Video", "StartupFullScreen", false);
    const int mode = ReadIniInteger(file, "Game", "PartyLooting", 0);
    // Replaced on every load, unlike the indexes above: 6 becomes -1 whatever the field held
    // before.
    loot = mode >= 0 && mode < kLootModes ? mode : -1;
    createBackup = settings[kCreateBackup] == "1";
}

void GameOptions::Save(const std::string& file, SettingsList& settings) const {
    auto write = [&](const char* section, const char* key, const std::string& value) {
        platform::WriteProfileString(file, section, key, value);
    };
    // Without a selected resolution or rate those keys stay as they are:
    // empty values would leave the game with settings it cannot use.
    if (resolution >= 0 && resolution < kResolutionCount) {
        write("Video", "GamePlayViewportX", kResolutions[resolution].width);
        write("Video", "GamePlayViewportY", kResolutions[resolution].height);
    }
    write("Video", "ColorBits", colorDepth == 0 ? "32" : "16");
    if (refreshRate >= 0 && refreshRate < kRateCount)
        write("Video", "RefreshRate", std::to_string(kRates[refreshRate]));
    write("Video", "IsKeepMinFrameRate", lowDetail ? "true" : "false");
    write("Video", "StartupFullScreen", fullScreen ? "true" : "false");
    // The index is the stored number itself; -1 is written as it is and loads back as -1.
    write("Game", "PartyLooting", std::to_string(loot));
    // Comes after the game's keys, so a failed write among them leaves the backup switch
    // unchanged.
    ApplyCreateBackup(settings, createBackup ? "1" : "0");
}

} // namespace qm::ui
