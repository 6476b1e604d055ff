// A real HTTP server on 127.0.0.1, in the test process, on a free port.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Add routes before Start.
    httplib::Server& Routes() { return server_; }
    // Runs before each request is answered (after it has been counted).
    void OnRequest(std::function<void(const httplib::Request&)> hook) { hook_ = std::move(hook); }
    // Serves the files of a folder under "/".
    void ServeFolder(const std::string& folder);
    void Start();

    int Port() const { return port_; }
    // The paths asked for so far, in order.
    std::vector<std::string> Requests() const;
    int CountRequests(const std::string& path) const;
    // Forgets the requests so far: the next case counts its own.
    void ClearRequests();
    // The connections that requests came on so far (each client port once).
    int Connections() const;
    std::string Url(const std::string& path = "/") const;

private:
    // The library's server, but one whose stop ends at once the connections
    // that wait for a next request, as a real server's does. The library's
    // own waits out its keep-alive timeout (5 s) for each of them; WinInet
    // keeps its connections open for a minute after their session closed,
    // so each test that served one under Wine waited that long at its end.
    class StoppingServer : public httplib::Server {
    public:
        void Stop();

    private:
        bool process_and_close_socket(socket_t sock) override;
        bool NextRequestArrives(socket_t sock);

        std::atomic<bool> stopping_{false};
    };

    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::set<std::string> connections_;
    std::function<void(const httplib::Request&)> hook_;
    StoppingServer server_;
    std::thread thread_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

} // namespace qm::test
