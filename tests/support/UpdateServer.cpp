#include "support/UpdateServer.h"

#include "common/TextRoutines.h"
#include "engine/Md5Digest.h"
#include "support/Compress.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::test {

namespace fs = std::filesystem;

UpdateServer::UpdateServer() {
    http_.ServeFolder(folder_.Path().string());
    // A file whose transfer breaks off half-way.
    http_.Routes().Get(R"(/broken/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0)
                                         return false;
                                     sink.write("BZh9", 4);
                                     return true;
                                 });
    });
    http_.OnRequest([this](const httplib::Request& req) {
        if (req.path == "/files.lst.bz2" && listDelayMs_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(listDelayMs_.load()));
    });
    http_.Start();
}

std::string UpdateServer::Publish(const std::string& path, const std::string& content) {
    const std::string compressed = Bzip2(content);
    PutRaw(ReplaceAll(path, "\\", "/") + ".bz2", compressed);
    return path + "|" + Md5Hex(content) + "|" + std::to_string(compressed.size());
}

void UpdateServer::PutRaw(const std::string& serverPath, const std::string& bytes) {
    const fs::path file = folder_.Path() / serverPath;
    fs::create_directories(file.parent_path());
    WriteBytes(file, bytes);
}

void UpdateServer::WriteList(const ListText& list) {
    auto section = [](const std::string& name, const std::vector<std::string>& lines) {
        std::string text = "[" + name + "]\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        return text + "[/" + name + "]\r\n";
    };
    WriteRawList(section("settings", {"Rev|" + list.rev, "ModHosts|" + list.modHosts}) +
                 section("hosts", list.hosts) + section("self", list.self) +
                 section("files_critical", list.critical) + section("files_normal", list.normal));
}

void UpdateServer::WriteRawList(const std::string& text) {
    PutRaw("files.lst.bz2", Bzip2(text));
}

} // namespace qm::test
