#!/usr/bin/env python3
"""Remote-control benchmark against a headless quillet-cli --rpc on loopback.

1. tellActive and tellWaiting with 1000 jobs in the list (added paused, so nothing downloads):
   answer time of N calls, median and p95.
2. 100 clients polling tellActive once a second for 30 s: the host's CPU time from
   /proc/PID/stat over that span, as a share of one core.
3. A download's time from a loopback nginx with no poller and with 10 pollers (tellActive
   every second each).

Usage: bench/rpc_bench.py [--cli PATH] [--calls N] [--poll-seconds S] [--size-mib M]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

SECRET = "bench-secret-0123456789"


def call(port, method, params=()):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method,
                       "params": ["token:" + SECRET, *params]}).encode()
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}/jsonrpc", data=body,
        headers={"Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=60) as answer:
        return json.loads(answer.read())


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_host(cli, tmp):
    port = support.free_port()
    secret_file = os.path.join(tmp, "secret")
    with open(secret_file, "w") as f:
        f.write(SECRET + "\n")
    env = dict(os.environ, XDG_RUNTIME_DIR=tmp, XDG_DATA_HOME=tmp, XDG_CONFIG_HOME=tmp,
               HOME=tmp)
    proc = subprocess.Popen([cli, "--rpc", "--rpc-port", str(port), "--rpc-secret-file",
                             secret_file, "-d", os.path.join(tmp, "dl")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        try:
            call(port, "aria2.getVersion")
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("the host did not start")


def timed(port, method, params, n):
    times = []
    for _ in range(n):
        begin = time.perf_counter()
        call(port, method, params)
        times.append((time.perf_counter() - begin) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.95) - 1]


def pollers(port, count, seconds, stopped=None):
    stop = time.monotonic() + seconds
    stopped = stopped or threading.Event()

    def poll():
        while time.monotonic() < stop and not stopped.is_set():
            begin = time.monotonic()
            call(port, "aria2.tellActive", [["gid", "status"]])
            time.sleep(max(0.0, 1.0 - (time.monotonic() - begin)))
    threads = [threading.Thread(target=poll) for _ in range(count)]
    for t in threads:
        t.start()
    return threads


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=support.CLI)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--poll-seconds", type=int, default=30)
    parser.add_argument("--size-mib", type=int, default=256)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "dl"))
        proc, port = start_host(args.cli, tmp)
        try:
            for i in range(1000):
                call(port, "aria2.addUri",
                     [[f"http://127.0.0.1:1/job{i}.bin"], {"pause": "true"}])
            for method, params in (("aria2.tellActive", []),
                                   ("aria2.tellWaiting", [0, 1000])):
                median, p95 = timed(port, method, params, args.calls)
                print(f"{method} with 1000 jobs: median {median:.2f} ms, p95 {p95:.2f} ms "
                      f"over {args.calls} calls")

            before = cpu_seconds(proc.pid)
            begin = time.monotonic()
            for t in pollers(port, 100, args.poll_seconds):
                t.join()
            share = (cpu_seconds(proc.pid) - before) / (time.monotonic() - begin) * 100
            print(f"100 clients polling tellActive once a second for {args.poll_seconds} s: "
                  f"host CPU {share:.1f} % of one core")
            call(port, "aria2.purgeDownloadResult")
            for gid in call(port, "aria2.tellWaiting", [0, 1000])["result"]:
                call(port, "aria2.remove", [gid["gid"]])
            call(port, "aria2.purgeDownloadResult")

            nginx_port = support.free_port()
            nginx = support.start_nginx(tmp, nginx_port)
            try:
                os.makedirs(os.path.join(tmp, "www"), exist_ok=True)
                support.make_file(os.path.join(tmp, "www", "big.bin"), args.size_mib * support.MIB)
                for count in (0, 10):
                    stopped = threading.Event()
                    threads = pollers(port, count, 3600, stopped)
                    begin = time.monotonic()
                    gid = call(port, "aria2.addUri",
                               [[f"http://127.0.0.1:{nginx_port}/big.bin"],
                                {"out": f"big{count}.bin"}])["result"]
                    while call(port, "aria2.tellStatus", [gid, ["status"]])["result"]["status"] \
                            not in ("complete", "error"):
                        time.sleep(0.05)
                    took = time.monotonic() - begin
                    print(f"{args.size_mib} MiB download with {count} pollers: {took:.2f} s "
                          f"({args.size_mib / took:.1f} MiB/s)")
                    stopped.set()
                    for t in threads:
                        t.join()
            finally:
                support.stop_nginx(nginx)
        finally:
            proc.terminate()
            proc.wait()


if __name__ == "__main__":
    main()
