#include "support/HttpServer.h"

#include <chrono>
#include <stdexcept>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#define closesocket close
#endif

namespace qm::test {

// Counted before the answer goes out, so a client that has its answer finds
// its request counted.
HttpServer::HttpServer() {
    // A connection serves as many requests as a client sends on it, as a
    // real server's does (the library's own default closes after five).
    server_.set_keep_alive_max_count(100000);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.path);
            connections_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
        }
        if (hook_)
            hook_(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

std::vector<std::string> HttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int HttpServer::CountRequests(const std::string& path) const {
    int count = 0;
    for (const std::string& r : Requests())
        count += r == path;
    return count;
}

void HttpServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

int HttpServer::Connections() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

HttpServer::~HttpServer() {
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}

void HttpServer::ServeFolder(const std::string& folder) {
    server_.set_mount_point("/", folder);
}

void HttpServer::Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("test server: no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int ClosedPort() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
#ifdef _WIN32
    int length = sizeof address;
#else
    socklen_t length = sizeof address;
#endif
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::closesocket(fd); // bound, never listened, now closed: connections are refused
    return ntohs(address.sin_port);
}

} // namespace qm::test
