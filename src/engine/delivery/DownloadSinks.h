// Where the transport puts a body: memory (the list), or a partial file in
// the launcher's folder that grows across tries and runs (client files and
// the launcher's own).
#pragma once

#include "engine/delivery/DiskSpace.h"
#include "engine/delivery/Transport.h"
#include "platform/Files.h"

#include <string>

namespace qm {

class MemorySink : public DownloadSink {
public:
    void Begin(int64_t from) override;
    void Write(const char* data, size_t count) override { body_.append(data, count); }
    void End() override {}
    const std::string& Body() const { return body_; }

private:
    std::string body_;
};

// A download of the launcher's own, kept from one try and one run to the
// next so that only what is missing is asked for. A link or anything else
// at its name is replaced, never written through. An empty file is not
// left behind.
class PartialFileSink : public DownloadSink {
public:
    // `diskFolder`: the disk that must keep its margin free.
    PartialFileSink(std::string path, std::string diskFolder);
    ~PartialFileSink() override;
    int64_t Held() override;
    void Begin(int64_t from) override;
    void Write(const char* data, size_t count) override;
    void End() override;
    void Abandon() override;

private:
    void Open();

    std::string path_;
    DiskSpaceWatch disk_;
    platform::File file_;
    int64_t size_ = 0;
};

} // namespace qm
