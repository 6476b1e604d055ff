#include "platform/Files.h"

#include "platform/SystemError.h"

#include <windows.h>

namespace qm::platform {

ReplacementFile::ReplacementFile(const std::string& target) : target_(target) {
    const DWORD attributes = ::GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            ThrowInOutError(ERROR_ACCESS_DENIED, target);
        if (attributes & FILE_ATTRIBUTE_READONLY)
            ThrowInOutError(ERROR_ACCESS_DENIED, target);
    }
    const size_t cut = target.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? std::string(".") : target.substr(0, cut);
    char name[MAX_PATH + 1] = {};
    if (!::GetTempFileNameA(folder.c_str(), "qm", 0, name))
        ThrowLastError(target);
    tempName_ = name;
    HANDLE handle = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int code = LastErrorCode();
        ::DeleteFileA(name);
        ThrowInOutError(code, target);
    }
    file_ = File(reinterpret_cast<intptr_t>(handle), tempName_);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_ && !tempName_.empty()) {
        file_ = File();
        ::DeleteFileA(tempName_.c_str());
    }
}

void ReplacementFile::Commit(bool durable) {
    if (durable && !::FlushFileBuffers(reinterpret_cast<HANDLE>(file_.NativeHandle())))
        ThrowLastError(target_);
    file_.Close();
    if (!::MoveFileExA(tempName_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
        ThrowLastError(target_);
    committed_ = true;
}

} // namespace qm::platform
