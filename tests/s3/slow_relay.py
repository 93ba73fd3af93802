#!/usr/bin/env python3
"""A TCP relay to a store that lets the requests through at RATE bytes a
second (the answers at full speed), so that a test can act while an upload
is in progress. Prints the port it listens on, then relays until killed.

  slow_relay.py TARGET_PORT RATE
"""
import socket
import sys
import threading
import time


def pump(source, sink, rate):
    chunk = 16384
    try:
        while True:
            data = source.recv(chunk)
            if not data:
                break
            sink.sendall(data)
            if rate:
                time.sleep(len(data) / rate)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    target, rate = int(sys.argv[1]), float(sys.argv[2])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target))
        threading.Thread(target=pump, args=(client, server, rate), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, 0), daemon=True).start()


if __name__ == "__main__":
    main()
