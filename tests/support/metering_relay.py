#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that counts, on the server's side of the line,
what goes back to the client, and when.

  metering_relay.py serve TARGET_PORT LOG    prints "port N" once it listens;
                                             runs until killed. LOG gets a
                                             line "NANOSECONDS BYTES" for each
                                             piece handed to a client.
  metering_relay.py report LOG LIMIT WINDOW  the most bytes in any WINDOW
                                             seconds and the mean rate from
                                             the first byte to the last, each
                                             as a share of LIMIT bytes a
                                             second: "worst=0.991 mean=0.953
                                             bytes=N seconds=S"

What goes to the client is written in small pieces through a small send
buffer, so a piece counts once the client's side has taken it in: the relay
holds back almost nothing that it has counted already.
"""
import socket
import sys
import threading
import time

PIECE = 4096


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
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(target_port, log_path):
    log = open(log_path, "a", buffering=1)
    lock = threading.Lock()
    listener = socket.create_server(("127.0.0.1", 0))
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, PIECE)
        upstream = socket.create_connection(("127.0.0.1", target_port))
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
        serve(int(sys.argv[2]), sys.argv[3])
    else:
        report(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
