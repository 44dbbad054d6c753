#!/usr/bin/env python3
"""Relays stream connections between a TCP port and a Unix socket.

The private robot network of the demo has a loopback of its own, so a
language-model server on the computer's 127.0.0.1 cannot be reached from
inside it. A Unix socket file can: one bridge outside the namespace listens
on the file and connects to the server, a second one inside listens on the
namespace's 127.0.0.1 and connects to the file.

    socket-bridge.py --listen unix:/path/llm.sock --connect tcp:127.0.0.1:8080
    socket-bridge.py --listen tcp:127.0.0.1:8080 --connect unix:/path/llm.sock

It prints "bridge ready" once listening and runs until it is stopped.
"""
import argparse
import os
import signal
import socket
import sys
import threading


def parse(endpoint):
    kind, _, rest = endpoint.partition(":")
    if kind == "unix" and rest:
        return socket.AF_UNIX, rest
    if kind == "tcp":
        host, _, port = rest.rpartition(":")
        if host and port.isdigit():
            return socket.AF_INET, (host, int(port))
    raise SystemExit(f"socket-bridge: bad endpoint {endpoint!r} (use unix:PATH or tcp:HOST:PORT)")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, target):
    family, address = target
    try:
        upstream = socket.socket(family, socket.SOCK_STREAM)
        upstream.connect(address)
    except OSError:
        client.close()
        return
    threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
    pump(upstream, client)
    client.close()
    upstream.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True)
    parser.add_argument("--connect", required=True)
    args = parser.parse_args()
    family, address = parse(args.listen)
    target = parse(args.connect)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    listener = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_UNIX:
        if os.path.exists(address):
            os.unlink(address)
    else:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(address)
    listener.listen(16)
    print("bridge ready", flush=True)
    try:
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, target), daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        if family == socket.AF_UNIX and os.path.exists(address):
            os.unlink(address)


if __name__ == "__main__":
    main()
