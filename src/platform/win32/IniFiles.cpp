// The Windows profile functions, with each write made on a copy that then
// replaces the file, so a crash or a full disk never leaves it torn; where
// the folder does not let us make that copy, the function on the file itself.
#include "platform/IniFiles.h"

#include "common/Errors.h"
#include "platform/Files.h"
#include "platform/SystemError.h"

#include <vector>
#include <windows.h>
#undef WriteProfileString // ours, not the Windows macro

namespace qm::platform {

std::string ReadProfileString(const std::string& fileName, const std::string& section,
                              const std::string& key, const std::string& defaultValue) {
    std::vector<char> buffer(kProfileBufferSize);
    const DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                               buffer.data(), static_cast<DWORD>(buffer.size()),
                                               fileName.c_str());
    return std::string(buffer.data(), n);
}

namespace {

// The profile function on the file itself: no copy is torn, but a crash in
// the middle could leave the file half written. Only where the folder
// refuses the copy (a player who may write the file and not its folder).
void WriteInPlace(const std::string& fileName, const std::string& section, const std::string& key,
                  const std::string& value) {
    if (!::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                      fileName.c_str()))
        throw EIniFileException(fileName);
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, fileName.c_str());
}

} // namespace

void WriteProfileString(const std::string& fileName, const std::string& section,
                        const std::string& key, const std::string& value) {
    const DWORD attributes = ::GetFileAttributesA(fileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        throw EIniFileException(fileName);
    const size_t cut = fileName.find_last_of("\\/");
    const std::string folder =
        cut == std::string::npos ? std::string(".") : fileName.substr(0, cut);
    char temp[MAX_PATH + 1] = {};
    // Only a folder that refuses the copy is a reason to write in place; a
    // full disk is not (a crash while the profile function rewrites the
    // file would leave it empty).
    auto inPlaceOrRefuse = [&](DWORD error) {
        if (!IsRefusal(static_cast<int>(error)))
            throw EIniFileException(fileName);
        WriteInPlace(fileName, section, key, value);
    };
    // Wine's GetTempFileNameA reports a name even where it could not make the
    // file, so the name counts only once the file is there.
    if (!::GetTempFileNameA(folder.c_str(), "qm", 0, temp))
        return inPlaceOrRefuse(::GetLastError());
    if (::GetFileAttributesA(temp) == INVALID_FILE_ATTRIBUTES)
        return WriteInPlace(fileName, section, key, value);
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    bool ok = !existed || ::CopyFileA(fileName.c_str(), temp, FALSE);
    ok = ok && ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), temp);
    if (ok) // flushes the function's cache; always reports FALSE
        ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, temp);
    if (!ok) { // the copy refused: the file itself may still take the write
        const DWORD error = ::GetLastError();
        ::DeleteFileA(temp);
        return inPlaceOrRefuse(error);
    }
    // A folder that lets us make files but not replace this one leaves the
    // profile function on the file itself.
    if (!::MoveFileExA(temp, fileName.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileA(temp);
        inPlaceOrRefuse(error);
    }
}

} // namespace qm::platform
