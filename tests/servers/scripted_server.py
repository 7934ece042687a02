#!/usr/bin/python3
"""Scripted HTTP/1.1 test server on 127.0.0.1, started by the C++ test fixture.

Every reply is decided by the query of the request, so a test states in the URL what the
server must do; state (counters) and the request log are kept per test key (?key=), so tests
running side by side do not see each other. Any path is accepted; a request may also come in
absolute form (GET http://host/path?... HTTP/1.1), as a client sends it to a proxy.

Query parameters (all optional):
  key=K            test key; counters and the request log are kept per key (default "default")
  size=N           body of N bytes of deterministic content (default 0)
  seed=S           content seed (default N): byte i is byte i of the stream
                   SHA-256(le64(S) || le64(0)) || SHA-256(le64(S) || le64(1)) || ...
  status=N         status code (default 200; 204 for DELETE); 204 and 304 carry no body
  unauth=N         the first N requests of this key and path get 401 + WWW-Authenticate Basic
  auth=USER:PASS   401 unless the request carries these basic credentials
  proxyauth=N      the first N requests of this key and path get 407 + Proxy-Authenticate Basic
  busy=N           the first N requests of this key and path get 503 (headers given by h=
                   are sent with it, e.g. h=Retry-After:2)
  busyat=A:N       the first N requests (default 1) of this key and path whose Range starts at
                   byte A get 503 (with the headers of h=), as a server refuses one connection
  slow=A:N:MS      the connection that asks for a Range starting at byte A is slow from then
                   on: it sends every body N bytes at a time, MS milliseconds apart (instead
                   of trickle), as one slow connection among faster ones
  norange=1        ignore Range (200 with the whole body) and send no Accept-Ranges
  maxpart=N        a 206 carries at most N bytes (its Content-Range says which)
  h=NAME:VALUE     send this header; replaces a default header of that name; may repeat
  omit=NAME        leave out a default header (Date, Content-Type, Content-Length,
                   Last-Modified, Accept-Ranges, Connection, or the ETag of changeafter);
                   without Content-Length the body ends when the connection closes
  gzip=1           gzip the body (Content-Encoding: gzip); ranges apply to the gzip bytes
  chunked=1        Transfer-Encoding: chunked instead of Content-Length
  close=1          Connection: close, and close after the reply
  wait=MS          wait MS milliseconds before sending anything
  stall=MS         after the headers and stallat=N body bytes (default 0), wait MS milliseconds
  trickle=N:MS     send the body N bytes at a time, MS milliseconds apart
  filler=N:BYTES   add N header lines X-Filler-I of BYTES bytes each
  drop=N           send the headers (announcing the full length) and N body bytes, then close
  reset=1          with drop: close with a TCP reset instead of an orderly shutdown
  badstatus=1      send a line that is not an HTTP status line, then close
  statusline=TEXT  send TEXT as the status line instead of the usual one
  changeafter=N    the resource has versions: the first N requests of this key and path get
                   version 1, later ones version 2 (content of seed+1, changesize=D more
                   bytes); every reply carries ETag "vVERSION", and a Range whose If-Range is
                   not the current ETag is ignored (200 with the whole body), unless
                   noifrange=1

Without norange, a single byte range (bytes=A-B, A-, -N) is answered 206 with Content-Range;
a range starting past the end is answered 416 with Content-Range: bytes */SIZE.

Control requests (not logged):
  GET /_control/log?key=K    the requests of key K, oldest first, each as
                             "@ CONNECTION BODYLENGTH\\n" + request line + header lines + "\\n"
  GET /_control/reset?key=K  forget the requests and counters of key K

Binds a free port, writes it as a decimal line to --ready-fd and closes that descriptor.
Exits when its parent process goes away.
"""

import argparse
import base64
import gzip
import hashlib
import itertools
import os
import socket
import struct
import threading
import time
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"
SEND_CHUNK = 64 * 1024


def content(seed, offset, length):
    """Bytes [offset, offset + length) of the deterministic stream of the given seed."""
    first = offset // 32
    last = (offset + length + 31) // 32
    pack = struct.Struct("<QQ").pack
    sha256 = hashlib.sha256
    blocks = b"".join(sha256(pack(seed, k)).digest() for k in range(first, last))
    start = offset - first * 32
    return blocks[start:start + length]


class Body:
    """The bytes of a reply body, produced piece by piece so large bodies need no memory."""

    def __init__(self, seed, size, data=None):
        self.seed, self.size, self.data = seed, size, data

    def piece(self, offset, length):
        if self.data is not None:
            return self.data[offset:offset + length]
        return content(self.seed, offset, length)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.log = {}
        self.counters = {}
        self.connection_ids = itertools.count(1)

    def record(self, key, text):
        with self.lock:
            self.log.setdefault(key, []).append(text)

    def bump(self, key, path, kind):
        with self.lock:
            n = self.counters.get((key, path, kind), 0) + 1
            self.counters[(key, path, kind)] = n
            return n

    def read_log(self, key):
        with self.lock:
            return "".join(self.log.get(key, []))

    def reset(self, key):
        with self.lock:
            self.log.pop(key, None)
            for k in [k for k in self.counters if k[0] == key]:
                del self.counters[k]


STATE = State()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection_id = next(STATE.connection_ids)

    def log_message(self, format, *args):
        pass

    def serve(self):
        body_length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(body_length) if body_length > 0 else b""

        target = urlsplit(self.path)
        query = parse_qsl(target.query, keep_blank_values=True)
        params = dict(query)
        key = params.get("key", "default")

        if target.path.startswith("/_control/"):
            self.control(target.path, key)
            return

        lines = "".join("%s: %s\n" % item for item in self.headers.items())
        STATE.record(key, "@ %d %d\n%s\n%s\n" % (self.connection_id, len(request_body),
                                                 self.requestline, lines))
        try:
            self.reply(target.path, query, params, key)
        except ValueError:
            self.send_error(400, "unreadable scripted query")
        except OSError:
            self.close_connection = True

    def control(self, path, key):
        if path == "/_control/log":
            data = STATE.read_log(key).encode("latin-1")
        elif path == "/_control/reset":
            STATE.reset(key)
            data = b""
        else:
            self.send_error(404)
            return
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(data) + data)

    def reply(self, path, query, params, key):
        number = lambda name, default=0: int(params.get(name, default))
        method = self.command

        if number("wait"):
            time.sleep(number("wait") / 1000)
        if params.get("badstatus"):
            self.wfile.write(b"THIS IS NOT HTTP\r\n\r\n")
            self.close_connection = True
            return

        status = number("status", 204 if method == "DELETE" else 200)
        size = number("size")
        seed = number("seed", size)
        extra = []
        if_range_holds = True
        if "changeafter" in params:
            version = 1 if STATE.bump(key, path, "version") <= number("changeafter") else 2
            if version == 2:
                seed, size = seed + 1, size + number("changesize")
            etag = '"v%d"' % version
            extra.append(("ETag", etag))
            asked = self.headers.get("If-Range")
            if asked and asked != etag and not params.get("noifrange"):
                if_range_holds = False
        body = Body(seed, size)
        asked_start = self.asked_start(size)
        if number("busy") and STATE.bump(key, path, "503") <= number("busy"):
            status, body = 503, Body(0, 0, b"busy\n")
        elif "busyat" in params and self.refused_at(params["busyat"], asked_start, key, path):
            status, body = 503, Body(0, 0, b"busy\n")
        elif number("proxyauth") and STATE.bump(key, path, "407") <= number("proxyauth"):
            status, body = 407, Body(0, 0, b"proxy authentication required\n")
            extra.append(("Proxy-Authenticate", 'Basic realm="scripted"'))
        elif (number("unauth") and STATE.bump(key, path, "401") <= number("unauth")) or (
                "auth" in params and self.headers.get("Authorization") !=
                "Basic " + base64.b64encode(params["auth"].encode()).decode()):
            status, body = 401, Body(0, 0, b"authentication required\n")
            extra.append(("WWW-Authenticate", 'Basic realm="scripted"'))
        if status in (204, 304) or status < 200:
            body = Body(0, 0, b"")
        if params.get("gzip") and body.size:
            data = gzip.compress(body.piece(0, body.size), mtime=0)
            body = Body(0, len(data), data)
            extra.append(("Content-Encoding", "gzip"))

        honour_range = not params.get("norange")
        start, end = 0, body.size
        content_range = None
        requested = self.headers.get("Range")
        if honour_range and if_range_holds and requested and status == 200 and method in ("GET", "HEAD"):
            parsed = parse_range(requested, body.size)
            if parsed == "unsatisfiable":
                status, content_range = 416, "bytes */%d" % body.size
                body, end = Body(0, 0, b""), 0
            elif parsed:
                start, end = parsed
                if number("maxpart"):
                    end = min(end, start + number("maxpart"))
                status = 206
                content_range = "bytes %d-%d/%d" % (start, end - 1, body.size)

        chunked = bool(params.get("chunked"))
        omitted = {v.lower() for k, v in query if k == "omit"}
        given = [tuple(part.strip() for part in v.split(":", 1)) for k, v in query if k == "h"]
        given_names = {name.lower() for name, _ in given}
        close = bool(params.get("close")) or self.close_connection
        headers = [
            ("Date", formatdate(usegmt=True)),
            ("Content-Type", "application/octet-stream"),
            ("Last-Modified", LAST_MODIFIED),
        ]
        if honour_range:
            headers.append(("Accept-Ranges", "bytes"))
        if content_range:
            headers.append(("Content-Range", content_range))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        else:
            headers.append(("Content-Length", str(end - start)))
            if "content-length" in omitted and method != "HEAD":
                close = True
        headers.append(("Connection", "close" if close else "keep-alive"))
        headers = [h for h in headers
                   if h[0].lower() not in omitted and h[0].lower() not in given_names]
        headers += [h for h in extra if h[0].lower() not in omitted] + given
        filler_count, _, filler_bytes = params.get("filler", "0:0").partition(":")
        headers += [("X-Filler-%d" % i, "f" * int(filler_bytes or 0))
                    for i in range(int(filler_count))]

        status_line = params.get("statusline") or "HTTP/1.1 %d %s" % (
            status, self.responses.get(status, ("Status",))[0])
        head = status_line + "\r\n" + "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
        self.wfile.write(head.encode("latin-1"))
        self.close_connection = close
        if method == "HEAD":
            return

        drop = number("drop", -1)
        stall_at = number("stallat") if number("stall") else -1
        trickle_bytes, _, trickle_ms = params.get("trickle", "0:0").partition(":")
        trickle_bytes, trickle_ms = int(trickle_bytes), int(trickle_ms or 0)
        if "slow" in params:
            slow_start, slow_bytes, slow_ms = (int(v) for v in params["slow"].split(":"))
            if asked_start == slow_start:
                self.slow_connection = True
            if getattr(self, "slow_connection", False):
                trickle_bytes, trickle_ms = slow_bytes, slow_ms
        sent = 0
        while True:
            if sent == stall_at:
                time.sleep(number("stall") / 1000)
            if sent == drop:
                self.drop(bool(params.get("reset")))
                return
            length = end - start - sent
            for limit in (drop, stall_at):
                if limit > sent:
                    length = min(length, limit - sent)
            length = min(length, trickle_bytes or SEND_CHUNK)
            if length <= 0:
                break
            if trickle_bytes and sent:
                time.sleep(trickle_ms / 1000)
            piece = body.piece(start + sent, length)
            if chunked:
                piece = b"%x\r\n%s\r\n" % (len(piece), piece)
            self.wfile.write(piece)
            sent += length
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def asked_start(self, size):
        """The first byte the request's Range asks for, or None."""
        parsed = parse_range(self.headers.get("Range") or "", size)
        return parsed[0] if isinstance(parsed, tuple) else None

    def refused_at(self, value, asked_start, key, path):
        offset, _, times = value.partition(":")
        if asked_start is None or asked_start != int(offset):
            return False
        return STATE.bump(key, path, "503at") <= int(times or 1)

    def drop(self, reset):
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        else:
            self.connection.shutdown(socket.SHUT_RDWR)
        self.close_connection = True


def parse_range(value, size):
    """(start, end) of a single byte range, "unsatisfiable", or None to send everything."""
    unit, _, spec = value.partition("=")
    if unit.strip() != "bytes" or "," in spec:
        return None
    first, _, last = spec.strip().partition("-")
    try:
        if first == "":
            count = int(last)
            return (max(size - count, 0), size) if count > 0 and size > 0 else "unsatisfiable"
        start = int(first)
        end = min(int(last) + 1, size) if last else size
    except ValueError:
        return None
    if start >= size:
        return "unsatisfiable"
    return (start, end) if end > start else None


for _method in ("GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"):
    setattr(Handler, "do_" + _method, Handler.serve)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass


def exit_with_parent():
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready-fd", type=int, required=True)
    args = parser.parse_args()
    exit_with_parent()
    server = Server(("127.0.0.1", 0), Handler)
    os.write(args.ready_fd, b"%d\n" % server.server_address[1])
    os.close(args.ready_fd)
    server.serve_forever()


if __name__ == "__main__":
    main()
