#!/usr/bin/env python3
"""A TCP relay to a store that lets the requests through at RATE bytes a
second (0: at full speed; the answers always at full speed), so that a test
can act while an upload is in progress. With DROP, the answers to the first
DROP PUT requests that succeeded are lost: the connection is closed after
the answer's first bytes, once the store did the request, so the client
cannot know its outcome. With LOG, the head of every request (its request
line and header lines) is appended to the file LOG. Prints the port it
listens on, then relays until killed.

  slow_relay.py TARGET_PORT RATE [DROP [LOG]]
"""
import socket
import sys
import threading
import time


drops = [0]
log = [None]
lock = threading.Lock()


def pump(source, sink, rate, state, requests):
    chunk = 16384
    try:
        while True:
            data = source.recv(chunk)
            if not data:
                break
            if requests:
                # A request begins with its method (a body could too, but
                # the tests' bodies are recordings).
                for method in (b"PUT ", b"HEAD ", b"GET ", b"POST ", b"DELETE "):
                    if data.startswith(method):
                        state["last"] = method
                        if log[0] is not None:
                            with lock, open(log[0], "ab") as out:
                                out.write(data.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n")
            elif state.get("last") == b"PUT " and data.startswith(b"HTTP/1.1 200"):
                with lock:
                    drop = drops[0] > 0
                    if drop:
                        drops[0] -= 1
                if drop:
                    # The beginning of the answer, then nothing: the client
                    # got some of it (so it does not resend the request on
                    # its own) and cannot tell what the store did.
                    sink.sendall(data[:12])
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
    drops[0] = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    log[0] = sys.argv[4] if len(sys.argv) > 4 else None
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target))
        state = {}
        threading.Thread(target=pump, args=(client, server, rate, state, True), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, 0, state, False), daemon=True).start()


if __name__ == "__main__":
    main()
