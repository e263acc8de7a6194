#!/usr/bin/env python3
"""A minimal chat-socket client (standard library only) for trying the server by hand.

  scripts/chat_ws.py URL COOKIE PROMPT...

URL is ws://host:port/api/chat/new?sessionId=..&chatId=..&roleId=..&model=..; COOKIE is the
"name=value" of the session cookie from the login answer. Each prompt is sent as one message;
the answer's pieces are printed as they arrive, up to the prompt's "end" frame.
"""
import base64
import json
import os
import socket
import struct
import sys
from urllib.parse import urlsplit


def connect(url, cookie):
    u = urlsplit(url)
    sock = socket.create_connection((u.hostname, u.port or 80))
    key = base64.b64encode(os.urandom(16)).decode()
    path = u.path + ("?" + u.query if u.query else "")
    sock.sendall(
        (f"GET {path} HTTP/1.1\r\nHost: {u.netloc}\r\nUpgrade: websocket\r\n"
         f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
         f"Cookie: {cookie}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(1)
        if not chunk:
            sys.exit("connection closed during the handshake")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        sys.exit("upgrade refused:\n" + head.decode(errors="replace"))
    return sock


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(sock):
    b0, b1 = recv_exact(sock, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", recv_exact(sock, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", recv_exact(sock, 8))[0]
    return b0 & 0x0F, recv_exact(sock, n)


def send_text(sock, text):
    data = text.encode()
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(data) < 126:
        head += bytes([0x80 | len(data)])
    elif len(data) < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
    sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sock = connect(sys.argv[1], sys.argv[2])
    for prompt in sys.argv[3:]:
        print(f"> {prompt}")
        send_text(sock, prompt)
        # A notice ends with its own "end" and may be followed by the prompt's "end", so a
        # prompt counts as answered once an "end" is not followed by more within a second.
        while True:
            try:
                opcode, payload = read_frame(sock)
            except socket.timeout:
                break
            except EOFError:
                print("[socket closed]")
                return
            finally:
                sock.settimeout(None)
            if opcode == 0x8:
                print("[socket closed]")
                return
            msg = json.loads(payload)
            if msg["type"] == "middle":
                print(msg["content"], end="", flush=True)
            elif msg["type"] == "end":
                print()
                sock.settimeout(1.0)


if __name__ == "__main__":
    main()
