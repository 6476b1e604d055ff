#include "support/HttpServer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#define closesocket close
#define SD_BOTH SHUT_RDWR
#endif

namespace qm::test {

namespace {

#ifdef _WIN32
constexpr int kSendFlags = 0;
#else
constexpr int kSendFlags = MSG_NOSIGNAL; // a client that left must not end the test
#endif

// Whether the socket has something to read (or has ended), or room to
// write, within the time.
bool Ready(socket_t sock, bool forWriting, std::chrono::milliseconds wait) {
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(sock, &set);
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(wait.count() / 1000);
    timeout.tv_usec = static_cast<long>(wait.count() % 1000 * 1000);
    return ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr,
                    &timeout) > 0;
#else
    pollfd entry{sock, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
#endif
}

void AddressText(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

// One connection as the library reads requests from it and writes answers:
// buffered, since it reads a request's head a byte at a time.
class Connection : public httplib::Stream {
public:
    Connection(socket_t sock, time_t timeoutSeconds)
        : sock_(sock), timeout_(std::chrono::seconds(timeoutSeconds)) {}

    bool HasBuffered() const { return next_ < end_; }

    bool is_readable() const override { return HasBuffered() || Ready(sock_, false, timeout_); }
    bool is_writable() const override { return Ready(sock_, true, timeout_); }
    ssize_t read(char* ptr, size_t size) override {
        if (!HasBuffered()) {
            if (!Ready(sock_, false, timeout_))
                return -1;
            const auto got = ::recv(sock_, buffer_, sizeof buffer_, 0);
            if (got <= 0)
                return got;
            next_ = 0;
            end_ = static_cast<size_t>(got);
        }
        const size_t n = std::min(size, end_ - next_);
        std::memcpy(ptr, buffer_ + next_, n);
        next_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable())
            return -1;
        return ::send(sock_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)), kSendFlags);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            AddressText(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            AddressText(address, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    std::chrono::milliseconds timeout_;
    char buffer_[4096];
    size_t next_ = 0, end_ = 0;
};

} // namespace

// The library's keep-alive: requests on one connection until the client
// closes it, stays silent for the keep-alive timeout, or the server stops.
bool HttpServer::StoppingServer::process_and_close_socket(socket_t sock) {
    Connection connection(sock, read_timeout_sec_);
    bool served = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!connection.HasBuffered() && !NextRequestArrives(sock))
            break;
        bool closed = false;
        served = process_request(connection, left == 1, closed, nullptr);
        if (!served || closed)
            break;
    }
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
    return served;
}

// Asked in short steps, so that a stop is seen soon: under Wine, not even
// shutting the socket down ends a wait on it.
bool HttpServer::StoppingServer::NextRequestArrives(socket_t sock) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (!stopping_) {
        if (Ready(sock, false, std::chrono::milliseconds(20)))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

void HttpServer::StoppingServer::Stop() {
    stopping_ = true;
    stop();
}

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
    server_.Stop();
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
