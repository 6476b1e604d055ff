/*
 * Collects a body in memory or in a partial file that can be resumed. The file is opened by Held
 * or Begin, one of which must come before Write, and size_ follows its length from then on.
 */
#include "engine/delivery/DownloadSinks.h"

#include "common/Errors.h"
#include "engine/list/ListEntry.h"

namespace qm {

void MemorySink::Begin(int64_t from) {
    if (from == 0)
        body_.clear();
}

PartialFileSink::PartialFileSink(std::string path, std::string diskFolder)
    : path_(std::move(path)), disk_(std::move(diskFolder)) {}

PartialFileSink::~PartialFileSink() {
    if (!file_.IsOpen())
        return;
    file_ = platform::File();
    if (size_ == 0)
        platform::DeleteFileIfExists(path_);
}

void PartialFileSink::Open() {
    if (file_.IsOpen())
        return;
    platform::ForceFolders(FolderOf(path_));
    try {
        file_ = platform::File::OpenForAppend(path_);
    } catch (const EInOutError&) {
        // Something at the name that is no partial file of ours (a link,
        // say): the download starts afresh in a file of its own.
        platform::DeleteFileIfExists(path_);
        file_ = platform::File::OpenForAppend(path_);
    }
    size_ = file_.Size();
}

int64_t PartialFileSink::Held() {
    Open();
    return size_;
}

void PartialFileSink::Begin(int64_t from) {
    Open();
    // With 500 bytes held, a body from 500 is appended as it comes; one from 0 empties the file
    // first.
    if (from != size_) {
        file_.Truncate(from);
        size_ = from;
    }
}

void PartialFileSink::Write(const char* data, size_t count) {
    if (count == 0)
        return;
    // Asked with the size the file is about to have, so a full disk raises before these bytes are
    // written.
    disk_.Grew(size_ + static_cast<int64_t>(count));
    file_.Write(data, count);
    size_ += static_cast<int64_t>(count);
}

void PartialFileSink::End() {
    file_.Close();
}

void PartialFileSink::Abandon() {
    // The file is let go before its name is deleted; a later Begin opens a new one.
    file_ = platform::File();
    platform::DeleteFileIfExists(path_);
    size_ = 0;
}

} // namespace qm
