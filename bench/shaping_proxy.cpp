// A TCP proxy on 127.0.0.1 that makes loopback look like a player's line:
// every connection pays a round trip to open, every piece of data is held
// for half a round trip each way, and what flows back to the client shares
// one rate limit. It can also cut one connection part-way, as a line does.
//   shaping_proxy LISTEN_PORT TARGET_PORT RTT_MS RATE_MBIT [CUT_AFTER_BYTES]
// Prints "ready" once it listens; runs until killed.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds halfTrip;
double bytesPerSecond = 0;
std::atomic<long long> cutAfter{-1}; // bytes back to the client before the one cut

// The shared line back to the clients: one token bucket.
class Line {
public:
    void Take(size_t bytes) {
        if (bytesPerSecond <= 0)
            return;
        std::unique_lock lock(mutex_);
        const auto cost = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bytes) / bytesPerSecond));
        const auto now = Clock::now();
        if (free_ < now)
            free_ = now;
        free_ += cost;
        const auto until = free_;
        lock.unlock();
        std::this_thread::sleep_until(until);
    }

private:
    std::mutex mutex_;
    Clock::time_point free_ = Clock::now();
} line;

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One direction of a connection: read, hold for half a round trip, write.
void Pipe(int from, int to, bool downstream) {
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    std::deque<Piece> pieces;
    std::mutex mutex;
    std::condition_variable ready;
    bool ended = false;
    std::thread writer([&] {
        long long forwarded = 0;
        while (true) {
            Piece piece;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return ended || !pieces.empty(); });
                if (pieces.empty())
                    break;
                piece = std::move(pieces.front());
                pieces.pop_front();
            }
            std::this_thread::sleep_until(piece.due);
            if (downstream) {
                line.Take(piece.bytes.size());
                long long limit = cutAfter.load();
                if (limit >= 0 && forwarded + static_cast<long long>(piece.bytes.size()) > limit &&
                    cutAfter.compare_exchange_strong(limit, -1)) {
                    ::send(to, piece.bytes.data(), static_cast<size_t>(limit - forwarded),
                           MSG_NOSIGNAL);
                    break; // the line drops
                }
            }
            if (::send(to, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0)
                break;
            forwarded += static_cast<long long>(piece.bytes.size());
        }
        ::shutdown(to, SHUT_RDWR);
        ::shutdown(from, SHUT_RDWR);
    });
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        std::lock_guard lock(mutex);
        pieces.push_back(
            {Clock::now() + halfTrip, std::string(buffer.data(), static_cast<size_t>(got))});
        ready.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        ended = true;
        ready.notify_one();
    }
    writer.join();
}

void Serve(int client, int targetPort) {
    std::this_thread::sleep_for(halfTrip * 2); // the handshake's round trip
    const int server = Connect(targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    std::thread up([=] { Pipe(client, server, false); });
    Pipe(server, client, true);
    up.join();
    ::close(client);
    ::close(server);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: shaping_proxy LISTEN_PORT TARGET_PORT RTT_MS RATE_MBIT [CUT_AFTER]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int listenPort = std::atoi(argv[1]), targetPort = std::atoi(argv[2]);
    halfTrip = std::chrono::microseconds(std::atoi(argv[3]) * 500);
    bytesPerSecond = std::atof(argv[4]) * 1000 * 1000 / 8;
    if (argc > 5)
        cutAfter = std::atoll(argv[5]);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("shaping_proxy");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(Serve, client, targetPort).detach();
    }
}
