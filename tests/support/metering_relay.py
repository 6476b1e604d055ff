#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that counts, on the server's side of the line,
what goes back to the client, and when.

  metering_relay.py serve TARGET_PORT LOG [ROUND_TRIP_MS]
                                             prints "port N" once it listens;
                                             runs until killed. LOG gets a
                                             line "NANOSECONDS BYTES" for each
                                             piece handed to a client. With
                                             ROUND_TRIP_MS, a long line (see
                                             below).
  metering_relay.py report LOG LIMIT WINDOW  the most bytes in any WINDOW
                                             seconds and the mean rate from
                                             the first byte to the last, each
                                             as a share of LIMIT bytes a
                                             second: "worst=0.991 mean=0.953
                                             bytes=N seconds=S"

What goes to the client is written in small pieces through a small send
buffer, so a piece counts once the client's side has taken it in: the relay
holds back almost nothing that it has counted already.

A long line of ROUND_TRIP_MS: each way takes half of it. What the server
sends is counted as it leaves and handed to the client half a round trip
later; the server may send only up to the right edge of the window that
the client's side last advertised, as it was half a round trip before (the
relay's socket to the client tells it: bytes acknowledged plus the peer's
window, TCP_INFO). So a connection moves no more than its receive window
per round trip, as over a real line. The kernel's tuning of a receive
window to the line sees loopback's round trip, not this one: where the
client leaves its windows to the system, they stay smaller here than over
a real line.
"""
import collections
import socket
import struct
import sys
import threading
import time

PIECE = 4096


def shut(*sockets):
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def pump(source, sink, log, lock):
    try:
        while True:
            data = source.recv(PIECE)
            if not data:
                break
            sink.sendall(data)
            if log is not None:
                with lock:
                    log.write("%d %d\n" % (time.monotonic_ns(), len(data)))
    except OSError:
        pass
    shut(source, sink)


# struct tcp_info: tcpi_bytes_acked (the SYN counts one) and tcpi_snd_wnd.
BYTES_ACKED, SND_WND = 120, 228


def right_edge(sock):
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 512)
    if len(info) < SND_WND + 4:
        raise SystemExit("this kernel's tcp_info has no tcpi_snd_wnd")
    acked, = struct.unpack_from("Q", info, BYTES_ACKED)
    window, = struct.unpack_from("I", info, SND_WND)
    return max(acked - 1, 0) + window


def delayed(source, sink, delay, log, lock, client=None):
    """source -> sink over a line of `delay` seconds each way; with `client`
    (the socket to the client, which is `sink`), what leaves is held to the
    client's window as it was `delay` ago."""
    line = collections.deque()  # (due, data)
    edges = collections.deque()  # (when, right edge)
    state = {"sent": 0, "done": False}
    cv = threading.Condition()

    def deliver():
        try:
            while True:
                with cv:
                    while not line and not state["done"]:
                        cv.wait(0.05)
                    if not line:
                        break
                    due, data = line[0]
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                    continue
                with cv:
                    line.popleft()
                sink.sendall(data)
        except OSError:
            pass
        shut(source, sink)

    def allowed():
        now = time.monotonic()
        edges.append((now, right_edge(client)))
        while len(edges) > 1 and edges[1][0] <= now - delay:
            edges.popleft()
        return edges[0][1] - state["sent"]

    threading.Thread(target=deliver, daemon=True).start()
    try:
        while True:
            room = PIECE
            if client is not None:
                room = min(PIECE, allowed())
                if room <= 0:
                    time.sleep(0.0005)
                    continue
            data = source.recv(room)
            if not data:
                break
            state["sent"] += len(data)
            if log is not None:
                with lock:
                    log.write("%d %d\n" % (time.monotonic_ns(), len(data)))
            with cv:
                line.append((time.monotonic() + delay, data))
                cv.notify()
    except OSError:
        pass
    with cv:
        state["done"] = True
        cv.notify()


def serve(target_port, log_path, round_trip_ms=0):
    log = open(log_path, "a", buffering=1)
    lock = threading.Lock()
    listener = socket.create_server(("127.0.0.1", 0))
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, PIECE)
        upstream = socket.create_connection(("127.0.0.1", target_port))
        if round_trip_ms > 0:
            delay = round_trip_ms / 2000.0
            threading.Thread(target=delayed, args=(client, upstream, delay, None, lock),
                             daemon=True).start()
            threading.Thread(target=delayed, args=(upstream, client, delay, log, lock, client),
                             daemon=True).start()
            continue
        threading.Thread(target=pump, args=(client, upstream, None, lock), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, log, lock), daemon=True).start()


def report(log_path, limit, window):
    events = []
    with open(log_path) as log:
        for line in log:
            t, n = line.split()
            events.append((int(t), int(n)))
    if not events:
        print("worst=0 mean=0 bytes=0 seconds=0")
        return
    events.sort()
    span = int(window * 1e9)
    worst = inside = 0
    end = 0
    for start in range(len(events)):
        while end < len(events) and events[end][0] < events[start][0] + span:
            inside += events[end][1]
            end += 1
        worst = max(worst, inside)
        inside -= events[start][1]
    total = sum(n for _, n in events)
    seconds = (events[-1][0] - events[0][0]) / 1e9
    mean = total / seconds / limit if seconds > 0 else 0
    print("worst=%.3f mean=%.3f bytes=%d seconds=%.2f"
          % (worst / (limit * window), mean, total, seconds))


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 0)
    else:
        report(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
