// The launcher's settings: `_settings.ini` in `BaseDir`, section "main", read
// once at start into the `SettingsList` and written one key at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

enum SettingsSlot : int {
    kBaseDir = 0,
    kNewsUrl = 1,
    kUpdatesUrl = 2,
    kLinkName = 3,
    kInstalled = 4,
    kCreateBackup = 5,
    kAtRevision = 6,
    kRunCustom = 7,
    kSlotCount = 8,
};

inline constexpr const char* kSettingsFileName = "_settings.ini";
inline constexpr const char* kSettingsSection = "main";
// Keys of section "main" beyond the slots, read by the update run itself:
// the public keys its lists must be signed with, the host names they may
// redirect, and the last revision completed from a signed list.
inline constexpr const char* kListKey = "ListKey";
inline constexpr const char* kHostsAllowed = "HostsAllowed";
inline constexpr const char* kSignedRevision = "SignedRevision";
// The channel the player follows (empty or absent: the live one), and the
// one AtRevision and SignedRevision were stored for: a channel's revisions
// are its own, so a player moved to another starts its revisions anew, and
// checks every file.
inline constexpr const char* kChannelSetting = "Channel";
inline constexpr const char* kAtChannel = "AtChannel";
// Other servers of the same files, tried in order after UpdatesUrl when it
// cannot be reached or fails with a server error (separated by blanks or
// commas).
inline constexpr const char* kMirrorUrls = "MirrorUrls";
// The most the run downloads, in KiB a second, over every connection and
// every form of a file; empty or 0: no limit.
inline constexpr const char* kMaxDownloadRate = "MaxDownloadRate";

// Bytes a second from a MaxDownloadRate value; 0 for none. Raises
// EConvertError for text that is not an integer.
int64_t DownloadRateSetting(const std::string& kibPerSecond);

// What the launcher says, and then ends, when the file is missing.
inline constexpr const char* kSettingsNotFound = "ERROR: _settings.ini Not Found !";

class SettingsList {
public:
    // The slot's text; a slot that was never loaded (the file was missing)
    // reads as its default, so no reader ever fails.
    std::string operator[](int slot) const;
    int Count() const { return static_cast<int>(values_.size()); }
    void Add(std::string value) { values_.push_back(std::move(value)); }
    void Replace(int slot, std::string value);

    // slot 0 + "_settings.ini"
    std::string FileName() const;

private:
    std::vector<std::string> values_;
};

// The key of a slot and its default when the key is absent (slots 1 to 7).
const char* SettingKey(int slot);
std::string SettingDefault(int slot);

// BaseDir as it is worked out when nobody hands one in: the current
// directory with one "\" appended.
std::string CurrentBaseDir();

// Fills `list` with the current directory + "\" (slot 0) and, when the file
// exists, the seven keys in slot order. False when `_settings.ini` is missing;
// the list then holds slot 0 only.
bool LoadSettings(SettingsList& list);

// One key of section "main" of slot 0 + "_settings.ini"; raises
// EIniFileException on failure, leaving the file as it was.
void WriteSetting(const std::string& baseDir, const std::string& key, const std::string& value);

// The first-run write: Installed = "1".
void WriteInstalled(const SettingsList& list);
// The options dialog's write of the backup switch: the file first, then slot
// 5, so that a failed write leaves both as they were.
void ApplyCreateBackup(SettingsList& list, const std::string& value);
// What `UpdateRevision` writes: AtRevision = revision (decimal text). The
// list's slot 6 keeps the value read at start.
void WriteAtRevision(const std::string& baseDir, const std::string& revision);

} // namespace qm
