#!/usr/bin/env python3
"""The link's self-check (`shaper.py --selfcheck`): measures with curl against a loopback nginx
that bench/shaper.py delivers the rates, round trips, refusals and slow connections it is set
to, and that its arrival log counts every byte it sends down."""
import asyncio
import os
import re
import sys
import threading
import time

from shaper import Shaper

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts


def _curl(urls, out_dir, extra=()):
    """curl fetching urls on one connection where it can; returns per URL (http code, seconds to
    the first byte, seconds in all, bytes)."""
    import subprocess
    fmt = "%{http_code} %{time_starttransfer} %{time_total} %{size_download}\\n"
    cmd = ["curl", "-s", "--output-dir", out_dir, "-w", fmt, *extra]
    for i, url in enumerate(urls):
        cmd += ["-o", f"f{i}", url]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout.split("\n")
    return [(int(c), float(s), float(t), int(n))
            for c, s, t, n in (line.split() for line in out if line.strip())]


def timer_lateness_ms(samples=50, sleep_s=0.01):
    """How late (ms, median and 90th percentile) a 10 ms sleep of the event loop ends on this
    machine now, on a thread at the link's priority: the link's delays cannot be more exact."""
    import statistics
    result = []

    def measure():
        try:
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), -10)
        except (OSError, AttributeError):
            pass

        async def sleeps():
            late = []
            for _ in range(samples):
                start = time.monotonic()
                await asyncio.sleep(sleep_s)
                late.append((time.monotonic() - start - sleep_s) * 1000)
            return sorted(late)

        result.extend(asyncio.run(sleeps()))

    t = threading.Thread(target=measure)
    t.start()
    t.join()
    return statistics.median(result), result[int(0.9 * len(result))]


def selfcheck(rate, rtt_ms, seconds=2.0):
    """Measures the link with curl against a loopback nginx and prints claimed against measured
    figures: one connection's rate (no delay, then across the round trip), the total cap over
    three connections, the round trip on a new and on a kept connection, the refusal beyond a
    cap of two connections and a slot freed again, the slow Nth connection, and the slow first
    connection asking for a range with the arrival log counting every byte sent down. Returns
    whether every figure is within its tolerance."""
    import concurrent.futures
    import shutil
    import statistics
    import tempfile
    from support import free_port, make_file, start_nginx, stop_nginx

    tmp = tempfile.mkdtemp(prefix="quillet-shaper-")
    www = os.path.join(tmp, "www")
    os.makedirs(www)
    out = os.path.join(tmp, "out")
    os.makedirs(out)
    size = int(rate * seconds)
    make_file(os.path.join(www, "rate.bin"), size)
    make_file(os.path.join(www, "tiny.bin"), 100)
    port = free_port()
    nginx = start_nginx(tmp, port)
    rows = []

    def row(what, claimed, measured, good):
        rows.append((what, claimed, measured, good))
        print(f"{'ok  ' if good else 'FAIL'} {what}: claimed {claimed}, measured {measured}",
              flush=True)

    def near(value, target, tolerance=0.05):
        return abs(value - target) <= tolerance * target

    mb = 1e6
    late, late90 = timer_lateness_ms()
    print(f"load average {os.getloadavg()[0]:.2f}; a 10 ms sleep ends {late:.1f} ms late "
          f"(median; 90th percentile {late90:.1f} ms)", flush=True)
    try:
        with Shaper(port, rate=rate) as link:
            (code, first, total, n), = _curl([link.url("/rate.bin")], out)
            got = n / (total - first)
            row("one connection's rate, no delay (after the first byte)",
                f"{rate / mb:.2f} MB/s", f"{got / mb:.3f} MB/s",
                code == 200 and n == size and near(got, rate))
        with Shaper(port, rate=rate, rtt_ms=rtt_ms) as link:
            (code, first, total, n), = _curl([link.url("/rate.bin")], out)
            got = n / (total - first)
            row(f"one connection's rate across {rtt_ms:g} ms (after the first byte)",
                f"{rate / mb:.2f} MB/s", f"{got / mb:.3f} MB/s in {total:.3f} s "
                f"(no-delay time plus two round trips: {size / rate + 2 * rtt_ms / 1000:.3f} s)",
                code == 200 and n == size and near(got, rate))
        with Shaper(port, rate=rate, link_rate=rate * 1.5) as link:
            # One curl runs the three at once, so they start together.
            results = _curl([link.url("/rate.bin")] * 3, out, ["-Z", "--parallel-immediate"])
            got = sum(r[3] for r in results) / max(r[2] for r in results)
            row("total cap over 3 connections (each capped at the rate)",
                f"{rate * 1.5 / mb:.2f} MB/s", f"{got / mb:.3f} MB/s",
                all(r[0] == 200 for r in results) and len(results) == 3
                and near(got, rate * 1.5))
        slack = 0.02
        with Shaper(port, rtt_ms=rtt_ms) as link:
            fresh, *kept = _curl([link.url("/tiny.bin")] * 5, out)
            kept = statistics.median(k[1] for k in kept)
            row("first byte on a new connection (handshake and request)",
                f"{2 * rtt_ms:g} ms", f"{fresh[1] * 1000:.1f} ms",
                2 * rtt_ms / 1000 <= fresh[1] <= 2 * rtt_ms / 1000 + slack)
            row("first byte on a kept connection (one round trip, median of 4)",
                f"{rtt_ms:g} ms", f"{kept * 1000:.1f} ms",
                rtt_ms / 1000 <= kept <= rtt_ms / 1000 + slack)
        # Each transfer lasts 3 s here, so the three overlap however short the others are.
        with Shaper(port, rate=size / 3.0, rtt_ms=rtt_ms, max_conns=2, retry_after=7) as link:
            with concurrent.futures.ThreadPoolExecutor(3) as pool:
                futures = []
                for i in range(3):
                    futures.append(pool.submit(_curl, [link.url("/rate.bin")], out,
                                               ["-o", f"c{i}"]))
                    time.sleep(0.3)
                # Sorted: under load a curl may reach the link after the one started next.
                codes = sorted(f.result()[0][0] for f in futures)
            (after, *_), = _curl([link.url("/tiny.bin")], out)
            refused = link.stats()["refused"]
            row("cap of 2 open connections, 3 at once, then 1 more",
                "200 200 503, then 200; 1 refusal",
                f"{' '.join(map(str, codes))}, then {after}; {refused} refusal(s)",
                codes == [200, 200, 503] and after == 200 and refused == 1)
        with Shaper(port, rtt_ms=rtt_ms, refuse_nth=1, retry_after=10 ** 9) as link:
            (first, *_), = _curl([link.url("/tiny.bin")], out, ["-D", os.path.join(out, "h")])
            with open(os.path.join(out, "h")) as f:
                retry = re.search(r"(?im)^retry-after: *(\d+)", f.read())
            (second, *_), = _curl([link.url("/tiny.bin")], out)
            row("the 1st connection refused", "503 with Retry-After 1000000000, then 200",
                f"{first} with Retry-After {retry.group(1) if retry else 'none'}, then {second}",
                first == 503 and retry and retry.group(1) == str(10 ** 9) and second == 200)
        slow = rate / 4
        with Shaper(port, rate=rate, slow_nth=2, slow_rate=slow) as link:
            speeds = []
            for i in range(3):
                (code, first, total, n), = _curl([link.url("/tiny.bin")] if i == 0 else
                                                 [link.url("/rate.bin")], out)
                if i:
                    speeds.append(n / (total - first))
            row("connections 2 and 3 with the 2nd slow (after the first byte)",
                f"{slow / mb:.2f} and {rate / mb:.2f} MB/s",
                f"{speeds[0] / mb:.3f} and {speeds[1] / mb:.3f} MB/s",
                near(speeds[0], slow) and near(speeds[1], rate))
        with Shaper(port, rate=rate, slow_range_nth=1, slow_rate=slow, log=True) as link:
            (c1, f1, t1, n1), = _curl([link.url("/rate.bin")], out)
            (c2, f2, t2, n2), = _curl([link.url("/rate.bin")], out, ["-r", f"0-{size // 4 - 1}"])
            logged = sum(n for _, _, n in link.arrivals())
            down = link.stats()["bytes_down"]
        row("the 1st connection asking for a range slow, a plain one before it not; the arrival "
            "log", f"{rate / mb:.2f} then {slow / mb:.2f} MB/s; log = bytes down",
            f"{n1 / (t1 - f1) / mb:.3f} then {n2 / (t2 - f2) / mb:.3f} MB/s; log {logged}, "
            f"down {down}", c1 == 200 and c2 == 206 and near(n1 / (t1 - f1), rate) and
            near(n2 / (t2 - f2), slow) and logged == down > n1 + n2)
    finally:
        stop_nginx(nginx)
        shutil.rmtree(tmp, ignore_errors=True)
    return all(r[3] for r in rows), rows, (os.getloadavg()[0], late, late90)
