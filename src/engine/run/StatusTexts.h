// Every text that an update run puts on the status line, in one place: the
// window, the terminal and the tests all show and expect these exactly.
#pragma once

namespace qm::status {

inline constexpr const char* kDownloadingList = "Downloading updates list";
inline constexpr const char* kCheckingFiles = "Checking files";
// Followed by the entry's path, exactly as the list writes it.
inline constexpr const char* kChecking = "Checking ";
inline constexpr const char* kDownloading = "Downloading ";
inline constexpr const char* kExtracting = "Extracting ";
inline constexpr const char* kUpdateFailed = "Update Failed";
inline constexpr const char* kAllUpdated = "All the files have been updated";
inline constexpr const char* kApplyingHosts = "Applying changes to Hosts";
// Spelled as the players have always seen it.
inline constexpr const char* kHostsChanged = "Hosts file chamged";
// The hosts file could not be written (no administrator rights): the update
// of the client goes on without it.
inline constexpr const char* kHostsNotChanged = "Hosts file could not be changed";

} // namespace qm::status
