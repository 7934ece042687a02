#!/usr/bin/env python3
"""A link between a client and a loopback server, made in user space for the benchmark.

The kernel here has no delay queue discipline, so the link is a TCP proxy: it listens on
127.0.0.1 and forwards each connection to one upstream server (the benchmark's nginx). What it
guarantees, per direction of each connection:

- Rate: a token bucket per connection (bytes per second, a burst of 10 ms of the rate, at least
  4 KiB, at most 1 MiB) and, when set, a second bucket shared by all connections (the link's
  total). A chunk takes its place on each bucket's time line in the order it arrived, so
  connections share the total fairly. The proxy reads from a socket only when it may pass on
  what it reads, so the sender is held back by TCP's own flow control, as behind a slow link.
  While data keeps waiting, time lost to a late wake-up of the proxy is made up, so a busy CPU
  does not lower the rate (see TokenBucket).
- Delay: every chunk leaves the proxy `rtt / 2` after it passed the buckets. The chunks in
  flight wait in a queue (up to twice the bytes the rate can carry in one round trip, at least
  1 MiB), so the delay is latency only: a link of 60 ms carries its full rate.
- Connection set-up: a new connection's first bytes towards the server leave one round trip
  later than they arrived, as the handshake of a real link would hold them.
- Connection cap (optional): at most N forwarded connections open per client address; a
  connection beyond them reads its request and, a round trip later, gets a minimal
  `HTTP/1.1 503` (with Retry-After when set) and is closed. A slot frees when the client's
  close has reached the server's side of the link.
- One slow connection (optional): the Nth connection (1-based, counted from the start, refused
  ones included) gets its own, lower rate; or the Nth connection whose first request asks for
  a byte range (a Range header), so the slow one carries a part of the file whichever other
  requests the client makes first.
- One refused connection (optional): the Nth connection gets the 503 as if beyond the cap.
- Arrival log (optional): every write towards a client is recorded as (seconds on the
  monotonic clock, connection number, bytes), so how a job's bytes arrived over time can be
  measured from outside the client (bench/tail.py). The writes are already coalesced: each
  carries what fell due together, at most one bucket's burst.

Not modelled: loss, reordering, TCP slow start and window limits (the client's TCP talks to
the proxy over loopback).

As a module: `Shaper(upstream_port, rtt_ms=60, rate=4e6, ...)` runs on its own thread between
start() and stop() (or as a context manager); `stats()` counts connections, refusals and bytes;
with `log=True` (or a file name) `arrivals()` returns the arrival log.
As a program: `shaper.py --upstream 127.0.0.1:8080 --rtt-ms 60 --rate 4MB` forwards until
interrupted (`--log FILE` writes the arrival log there when it stops); `shaper.py --selfcheck`
starts a loopback nginx and measures with curl that the link delivers the rates, round trip
and refusals it is set to (see shaper_check.py).
"""
import argparse
import asyncio
import collections
import os
import re
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts

CHUNK_MAX = 64 * 1024


def parse_rate(text):
    """Bytes per second from '4MB', '64KiB', '40e6' or '0' (0 = no limit). k, M, G are powers
    of 1000; Ki, Mi, Gi powers of 1024; a trailing 'B' or '/s' is allowed."""
    m = re.fullmatch(r"\s*([0-9.eE+]+)\s*([kKMG]i?)?B?(/s)?\s*", text)
    if not m:
        raise ValueError(f"not a rate: {text!r}")
    unit = m.group(2) or ""
    scale = {"": 1, "k": 1e3, "K": 1e3, "M": 1e6, "G": 1e9,
             "ki": 1024, "Ki": 1024, "Mi": 1024 ** 2, "Gi": 1024 ** 3}[unit]
    return float(m.group(1)) * scale


def burst_of(rate):
    """The bucket depth for a rate: 10 ms of it, at least 4 KiB, at most 1 MiB."""
    return int(min(max(rate * 0.01, 4096), 1024 * 1024))


class TokenBucket:
    """A rate with a small burst on one time line. take(n) books n bytes and returns how long
    the caller waits before they may pass; a caller that books later waits behind the bytes
    booked before it. Used from one event loop only.

    After an idle spell the bucket holds at most the burst. A caller that waited while more
    data was already queued behind it sets `backlogged`: the link was busy all along, so time
    the caller lost by waking up late (a busy CPU) is made up at the next take() instead of
    being lost to the burst's cap."""

    CATCH_UP_S = 0.5

    def __init__(self, rate, burst=0):
        self.rate = float(rate)
        self.burst = float(burst or burst_of(rate))
        self.tokens = self.burst
        self.stamp = time.monotonic()
        self.backlogged = False

    def take(self, n):
        now = time.monotonic()
        gained = self.tokens + (now - self.stamp) * self.rate
        cap = self.burst
        if self.backlogged:
            cap = max(cap, min(gained, self.CATCH_UP_S * self.rate))
            self.backlogged = False
        self.tokens = min(cap, gained)
        self.stamp = now
        self.tokens -= n
        return -self.tokens / self.rate if self.tokens < 0 else 0.0


class _Direction:
    """One direction of a forwarded connection: read, pass the buckets, wait the one-way delay
    in a queue, write. run() returns when the end of the stream has been passed on; it raises
    when either socket fails."""

    def __init__(self, loop, src, dst, buckets, delay, not_before, queue_limit, on_bytes,
                 on_first=None):
        self.loop, self.src, self.dst = loop, src, dst
        self.delay, self.not_before = delay, not_before
        self.queue_limit, self.on_bytes, self.on_first = queue_limit, on_bytes, on_first
        self.set_buckets(buckets)
        self.queue = collections.deque()
        self.queued = 0
        self.ready = asyncio.Event()
        self.space = asyncio.Event()
        self.delivered_eof = asyncio.Event()

    def set_buckets(self, buckets):
        self.buckets = buckets
        self.chunk = min([CHUNK_MAX] + [int(b.burst) for b in buckets])

    async def run(self):
        # A failed write (the receiver went away) must end the reading too, or the reader
        # would wait for queue space forever.
        tasks = [asyncio.ensure_future(self._read()), asyncio.ensure_future(self._write())]
        try:
            done, _ = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
            for t in done:
                t.result()
        finally:
            for t in tasks:
                t.cancel()

    async def _read(self):
        while True:
            while self.queued >= self.queue_limit:
                self.space.clear()
                await self.space.wait()
            data = await self.loop.sock_recv(self.src, self.chunk)
            if data and self.on_first:
                self.on_first(data)
                self.on_first = None
            if data:
                for bucket in self.buckets:
                    wait = bucket.take(len(data))
                    if wait > 0:
                        bucket.backlogged = self._more_waiting()
                        await asyncio.sleep(wait)
            due = max(self.loop.time(), self.not_before) + self.delay
            self.queue.append((due, data))
            self.queued += len(data)
            self.ready.set()
            if not data:
                return

    def _more_waiting(self):
        try:
            return bool(self.src.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT))
        except OSError:
            return False

    async def _write(self):
        while True:
            while not self.queue:
                self.ready.clear()
                await self.ready.wait()
            due, data = self.queue[0]
            wait = due - self.loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            # Everything already due leaves in one write.
            parts, now = [], self.loop.time()
            while self.queue and self.queue[0][0] <= now and self.queue[0][1]:
                parts.append(self.queue.popleft()[1])
            if parts:
                out = b"".join(parts)
                await self.loop.sock_sendall(self.dst, out)
                self.queued -= len(out)
                self.on_bytes(len(out))
                self.space.set()
            elif self.queue and self.queue[0][0] <= now:
                self.queue.popleft()
                try:
                    self.dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                self.delivered_eof.set()
                return


class Shaper:
    """The link, served by an event loop on its own thread between start() and stop().

    upstream_port/upstream_host: the server behind the link. rtt_ms: the round trip (half of it
    each way). rate: bytes/s per connection and direction (0 = none); link_rate: bytes/s of all
    connections together per direction (0 = none); burst: bucket depth (0 = 10 ms of the rate).
    max_conns: forwarded connections per client address (0 = any), beyond them a 503 with
    Retry-After retry_after when it is not None. slow_nth/slow_rate: the Nth connection's rate;
    slow_range_nth instead gives slow_rate to the Nth connection whose first request has a Range
    header;
    refuse_nth: the Nth connection gets the 503 (connections count from 1, refused ones too).
    log: True keeps the arrival log of the server->client data (see arrivals()); a file name
    also writes it there, one `seconds connection bytes` line a record, when the link stops.
    stats() may be read from any thread: a copy of the counts (forwarded connections, 503s
    sent, bytes each way, most connections open at once)."""

    def __init__(self, upstream_port, upstream_host="127.0.0.1", rtt_ms=0.0, rate=0.0,
                 link_rate=0.0, burst=0, max_conns=0, retry_after=None, slow_nth=0,
                 slow_rate=0.0, refuse_nth=0, port=0, log=None, slow_range_nth=0):
        self.upstream = (upstream_host, upstream_port)
        self.delay = rtt_ms / 2000.0
        self.rate, self.link_rate, self.burst = rate, link_rate, burst
        self.max_conns, self.retry_after = max_conns, retry_after
        self.slow_nth, self.slow_rate, self.refuse_nth = slow_nth, slow_rate, refuse_nth
        self.slow_range_nth = slow_range_nth
        self.accepted = 0
        self.ranged = 0
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.port = self.listener.getsockname()[1]
        self.counts = {"connections": 0, "refused": 0, "bytes_down": 0, "bytes_up": 0,
                       "peak_open": 0}
        self.open = collections.Counter()
        self.log_path = log if isinstance(log, str) else None
        self.log = [] if log else None
        self.thread = None
        self.loop = None
        self.stopping = None

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stats(self):
        return dict(self.counts)

    def arrivals(self):
        """A copy of the arrival log: (seconds, connection, bytes) of every write towards a
        client, in the order written; empty unless the link was made with log."""
        return list(self.log or ())

    def start(self):
        self.listener.listen(1024)
        self.listener.setblocking(False)
        started = threading.Event()
        self.thread = threading.Thread(target=self._thread_main, args=(started,), daemon=True,
                                       name="shaper")
        self.thread.start()
        started.wait()
        return self

    def stop(self):
        if self.thread:
            self.loop.call_soon_threadsafe(self.stopping.set)
            self.thread.join()
            self.thread = None
        self.listener.close()
        if self.log_path:
            with open(self.log_path, "w") as f:
                f.write("".join(f"{t:.6f} {c} {n}\n" for t, c, n in self.log))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _thread_main(self, started):
        # The link stands for the network, which a busy CPU does not slow down: its thread
        # runs ahead of the clients and servers it carries where the system allows it.
        try:
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), -10)
        except (OSError, AttributeError):
            pass
        asyncio.run(self._serve(started))

    async def _serve(self, started):
        self.loop = asyncio.get_running_loop()
        self.stopping = asyncio.Event()
        self.link_buckets = {"down": TokenBucket(self.link_rate, self.burst),
                             "up": TokenBucket(self.link_rate, self.burst)} \
            if self.link_rate else {}
        tasks = set()
        accepting = asyncio.ensure_future(self._accept(tasks))
        started.set()
        await self.stopping.wait()
        accepting.cancel()
        for t in list(tasks):
            t.cancel()
        await asyncio.gather(accepting, *tasks, return_exceptions=True)

    async def _accept(self, tasks):
        while True:
            sock, addr = await self.loop.sock_accept(self.listener)
            sock.setblocking(False)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            client = addr[0]
            self.accepted += 1
            if (self.max_conns and self.open[client] >= self.max_conns) or \
                    self.accepted == self.refuse_nth:
                handler = self._refuse(sock)
            else:
                self.open[client] += 1
                self.counts["connections"] += 1
                self.counts["peak_open"] = max(self.counts["peak_open"], sum(self.open.values()))
                handler = self._forward(sock, client, self.accepted)
            task = asyncio.ensure_future(handler)
            tasks.add(task)
            task.add_done_callback(tasks.discard)

    def _queue_limit(self, rate):
        return max(1024 * 1024, int(2 * rate * 2 * self.delay)) if rate else 8 * 1024 * 1024

    async def _forward(self, client_sock, client, index):
        accepted = self.loop.time()
        released = False

        def release():
            nonlocal released
            if not released:
                released = True
                self.open[client] -= 1

        server = socket.socket()
        server.setblocking(False)
        try:
            await self.loop.sock_connect(server, self.upstream)
            server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rate = self.slow_rate if self.slow_nth == index and self.slow_rate else self.rate
            own = [TokenBucket(rate, self.burst)] if rate else []
            down_buckets = own + ([self.link_buckets["down"]] if self.link_buckets else [])
            up_buckets = [TokenBucket(rate, self.burst)] if rate else []
            up_buckets += [self.link_buckets["up"]] if self.link_buckets else []
            link_rate = min(r for r in (rate, self.link_rate, float("inf")) if r)
            limit = self._queue_limit(0 if link_rate == float("inf") else link_rate)

            def count(key):
                def add(n):
                    self.counts[key] += n
                return add

            def count_down(n):
                self.counts["bytes_down"] += n
                if self.log is not None:
                    self.log.append((self.loop.time(), index, n))

            down = _Direction(self.loop, server, client_sock, down_buckets, self.delay, 0.0,
                              limit, count_down)

            def first_request(data):
                # Seen before the request is passed on, so the answer already takes the rate.
                if not re.search(rb"\r\nrange:", data, re.IGNORECASE):
                    return
                self.ranged += 1
                if self.ranged == self.slow_range_nth and self.slow_rate:
                    shared = [self.link_buckets["down"]] if self.link_buckets else []
                    down.set_buckets([TokenBucket(self.slow_rate, self.burst)] + shared)

            # The handshake's round trip: the request leaves no earlier than one round trip
            # after the connection was accepted, then takes the one-way delay.
            up = _Direction(self.loop, client_sock, server, up_buckets, self.delay,
                            accepted + 2 * self.delay, limit, count("bytes_up"),
                            on_first=first_request)

            async def release_when_closed():
                await up.delivered_eof.wait()
                release()

            # Either direction failing ends both; each ends on its own when its stream ends.
            runs = [asyncio.ensure_future(d.run()) for d in (down, up)]
            runs.append(asyncio.ensure_future(release_when_closed()))
            try:
                await asyncio.wait(runs[:2], return_when=asyncio.FIRST_EXCEPTION)
            finally:
                for t in runs:
                    t.cancel()
                await asyncio.gather(*runs, return_exceptions=True)
        except (OSError, asyncio.CancelledError):
            pass
        finally:
            release()
            server.close()
            client_sock.close()

    async def _refuse(self, sock):
        accepted = self.loop.time()
        try:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                data = await asyncio.wait_for(self.loop.sock_recv(sock, 4096), 10)
                if not data:
                    break
                head += data
            arrived = max(self.loop.time(), accepted + 2 * self.delay)
            await asyncio.sleep(max(0.0, arrived + 2 * self.delay - self.loop.time()))
            extra = f"Retry-After: {self.retry_after}\r\n" if self.retry_after is not None else ""
            reply = ("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                     f"Connection: close\r\n{extra}\r\n").encode()
            await self.loop.sock_sendall(sock, reply)
            self.counts["refused"] += 1
            sock.shutdown(socket.SHUT_WR)
        except (OSError, asyncio.TimeoutError, asyncio.CancelledError):
            pass
        finally:
            sock.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--upstream", default="127.0.0.1:80", help="HOST:PORT of the server")
    ap.add_argument("--listen", type=int, default=0, help="port on 127.0.0.1 (0 = any)")
    ap.add_argument("--rtt-ms", type=float, default=0.0)
    ap.add_argument("--rate", default="0", help="per connection and direction, e.g. 4MB, 64KiB")
    ap.add_argument("--link-rate", default="0", help="all connections together, per direction")
    ap.add_argument("--burst", type=int, default=0, help="bucket depth in bytes")
    ap.add_argument("--max-conns", type=int, default=0, help="per client; a 503 beyond")
    ap.add_argument("--retry-after", default=None, help="Retry-After of the 503")
    ap.add_argument("--slow-nth", type=int, default=0)
    ap.add_argument("--slow-rate", default="0")
    ap.add_argument("--slow-range-nth", type=int, default=0,
                    help="the Nth connection asking for a range gets --slow-rate")
    ap.add_argument("--refuse-nth", type=int, default=0, help="this connection gets the 503")
    ap.add_argument("--log", default=None,
                    help="write the arrival log (seconds connection bytes) here when stopped")
    ap.add_argument("--selfcheck", action="store_true",
                    help="measure the link with curl against a loopback nginx and exit")
    ap.add_argument("--check-rate", default="2MB", help="the rate the self-check measures")
    ap.add_argument("--check-seconds", type=float, default=2.0,
                    help="how long one connection's transfer lasts in the self-check")
    args = ap.parse_args()
    if args.selfcheck:
        from shaper_check import selfcheck
        good, _, _ = selfcheck(parse_rate(args.check_rate), args.rtt_ms or 60.0,
                            args.check_seconds)
        return 0 if good else 1
    host, _, port = args.upstream.rpartition(":")
    link = Shaper(int(port), host or "127.0.0.1", rtt_ms=args.rtt_ms, rate=parse_rate(args.rate),
                  link_rate=parse_rate(args.link_rate), burst=args.burst,
                  max_conns=args.max_conns, retry_after=args.retry_after,
                  slow_nth=args.slow_nth, slow_rate=parse_rate(args.slow_rate),
                  refuse_nth=args.refuse_nth, port=args.listen, log=args.log,
                  slow_range_nth=args.slow_range_nth)
    link.start()
    print(f"listening on 127.0.0.1:{link.port}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        link.stop()
        print(link.stats())
    return 0


if __name__ == "__main__":
    sys.exit(main())
