// An upstream that holds one file back: it sends the first piece of FILE,
// then waits until the file RELEASE exists before it sends the rest. Put
// behind the real server for that one path, it lets a test see a download
// under way for as long as it needs, however busy the machine is.
//   holding_server FILE RELEASE PORT_FILE
// writes the port it listens on (127.0.0.1) into PORT_FILE.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: holding_server FILE RELEASE PORT_FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto body = std::make_shared<std::string>(bytes.str());
    const std::filesystem::path release = argv[2];
    constexpr size_t kFirstPiece = 64 * 1024;
    httplib::Server server;
    server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            body->size(), "application/octet-stream",
            [&, body](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= kFirstPiece)
                    while (!std::filesystem::exists(release))
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const size_t piece = std::min<size_t>(kFirstPiece, body->size() - offset);
                return sink.write(body->data() + offset, piece);
            });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::ofstream(argv[3]) << port << "\n";
    server.listen_after_bind();
    return 0;
}
