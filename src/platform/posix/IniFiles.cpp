// The INI files on Linux: the whole file read, our own INI text code (see
// IniText.cpp), and each write through a new file renamed over the old one,
// so that a crash or a full disk never leaves a torn file (in place only
// where the folder does not allow that).
#include "platform/IniFiles.h"

#include "common/Errors.h"
#include "platform/Files.h"

#include <optional>

namespace qm::platform {

namespace {

std::optional<std::string> TryReadWholeFile(const std::string& fileName) {
    try {
        return platform::ReadWholeFile(fileName);
    } catch (const EInOutError&) {
        return std::nullopt;
    }
}

// Writes `text` in place of the file; false, with nothing changed, when any
// step fails. A file that exists is rewritten in place where its folder
// refuses the new copy, as the profile functions would write it.
bool ReplaceContent(const std::string& fileName, const std::string& text) {
    try {
        if (FileExists(fileName)) {
            RewriteFile(fileName, text);
        } else {
            ReplacementFile replacement(fileName);
            replacement.Stream().Write(text.data(), text.size());
            replacement.Commit(/*durable=*/true);
        }
        return true;
    } catch (const EInOutError&) {
        return false;
    }
}

std::string Clip(std::string value) {
    if (value.size() > kProfileBufferSize - 1)
        value.resize(kProfileBufferSize - 1);
    return value;
}

} // namespace

std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue) {
    std::optional<std::string> text = TryReadWholeFile(fileName);
    std::optional<std::string> value = text ? ReadProfileText(*text, section, key) : std::nullopt;
    return Clip(value ? *value : defaultValue);
}

void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value) {
    std::string text;
    if (FileExists(fileName)) {
        std::optional<std::string> existing = TryReadWholeFile(fileName);
        if (!existing)
            throw EIniFileException(NativePath(fileName));
        text = std::move(*existing);
    }
    if (!ReplaceContent(fileName, EditProfileText(text, section, key, value)))
        throw EIniFileException(NativePath(fileName));
}

} // namespace qm::platform
