#!/usr/bin/env python3
"""Remote-control benchmark against a headless quillet-cli --rpc on loopback.

1. Answer time with 1000 jobs in the list of which ACTIVE download at once: the host runs with
   -j ACTIVE and every job fetches the same file from a loopback nginx location throttled to
   50 KiB/s per connection (one connection per job), so ACTIVE jobs stay active and the rest
   wait in the start queue for the whole measurement. Timed from the client's side (a new
   connection per call, the answer read and parsed): tellActive (full status of the active
   jobs), tellActive with the keys a web front end polls, and tellWaiting(0, 1000) (full status
   of the waiting ones); median and p95 of N calls, and the host's CPU time per call.
2. Polling cost: the host's CPU time (utime+stime from /proc/PID/stat) over S seconds as a share
   of one core, first with no poller, then with 100 clients each polling tellActive (the front
   end's keys) once a second, on the same list of 1000 jobs; the cost is the difference.
3. A download's time from loopback nginx (unthrottled) with no poller and with 10 pollers, on
   a fresh host with an empty list: each twice, in the order 0, 10, 10, 0, the faster of each.

--runs R repeats the whole and prints each figure's median over the runs.

Usage: bench/rpc_bench.py [--cli PATH] [--calls N] [--active A] [--poll-seconds S]
                          [--size-mib M] [--runs R]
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
JOBS = 1000
# The fields a web front end asks of tellActive on each refresh.
POLL_KEYS = ["gid", "status", "totalLength", "completedLength", "downloadSpeed", "connections"]
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(port, method, params=()):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method,
                       "params": ["token:" + SECRET, *params]}).encode()
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}/jsonrpc", data=body,
        headers={"Content-Type": "application/json"})
    with OPENER.open(request, timeout=60) as answer:
        return json.loads(answer.read())


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_host(cli, tmp, extra=()):
    port = support.free_port()
    secret_file = os.path.join(tmp, "secret")
    with open(secret_file, "w") as f:
        f.write(SECRET + "\n")
    home = os.path.join(tmp, f"home{port}")
    os.makedirs(home)
    env = dict(os.environ, XDG_RUNTIME_DIR=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home,
               HOME=home)
    dl = os.path.join(tmp, f"dl{port}")
    os.makedirs(dl)
    proc = subprocess.Popen([cli, "--rpc", "--rpc-port", str(port), "--rpc-secret-file",
                             secret_file, "-d", dl, *extra], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        try:
            call(port, "aria2.getVersion")
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("the host did not start")


def stop_host(proc):
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def timed(port, pid, method, params, n):
    times = []
    cpu = cpu_seconds(pid)
    for _ in range(n):
        begin = time.perf_counter()
        answer = call(port, method, params)
        times.append((time.perf_counter() - begin) * 1000)
        if "result" not in answer:
            raise SystemExit(f"{method} failed: {answer}")
    cpu_ms = (cpu_seconds(pid) - cpu) / n * 1000
    times.sort()
    return statistics.median(times), times[max(0, int(len(times) * 0.95) - 1)], cpu_ms


def pollers(port, count, seconds, stopped=None):
    stop = time.monotonic() + seconds
    stopped = stopped or threading.Event()

    def poll():
        while time.monotonic() < stop and not stopped.is_set():
            begin = time.monotonic()
            call(port, "aria2.tellActive", [POLL_KEYS])
            stopped.wait(max(0.0, 1.0 - (time.monotonic() - begin)))
    threads = [threading.Thread(target=poll) for _ in range(count)]
    for t in threads:
        t.start()
    return threads


def cpu_share(pid, seconds, poller_count, port):
    before = cpu_seconds(pid)
    begin = time.monotonic()
    threads = pollers(port, poller_count, seconds)
    if not threads:
        time.sleep(seconds)
    for t in threads:
        t.join()
    return (cpu_seconds(pid) - before) / (time.monotonic() - begin) * 100


def counts(port):
    stat = call(port, "aria2.getGlobalStat")["result"]
    return int(stat["numActive"]), int(stat["numWaiting"])


def list_run(args, tmp, nginx_port):
    """Phases 1 and 2 on a host whose 1000 jobs download slowly; returns the figures."""
    proc, port = start_host(args.cli, tmp, ["-j", str(args.active)])
    figures = {}
    try:
        url = f"http://127.0.0.1:{nginx_port}/crawl/crawl.bin"
        for i in range(JOBS):
            call(port, "aria2.addUri", [[url], {"out": f"job{i}.bin", "split": "1"}])
        # Every active job has its connection open before timing starts.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            active, waiting = counts(port)
            if active == args.active and all(
                    s["connections"] != "0" for s in
                    call(port, "aria2.tellActive", [["connections"]])["result"]):
                break
            time.sleep(0.2)
        figures["active"], figures["waiting"] = counts(port)
        for name, method, params in (
                ("tellActive full", "aria2.tellActive", []),
                ("tellActive keys", "aria2.tellActive", [POLL_KEYS]),
                ("tellWaiting full", "aria2.tellWaiting", [0, JOBS])):
            figures[name] = timed(port, proc.pid, method, params, args.calls)
        figures["active after"], figures["waiting after"] = counts(port)
        figures["cpu idle"] = cpu_share(proc.pid, args.poll_seconds, 0, port)
        figures["cpu polled"] = cpu_share(proc.pid, args.poll_seconds, 100, port)
    finally:
        stop_host(proc)
    return figures


def download_run(args, tmp, nginx_port):
    """Phase 3: the download timed twice with each poller count, in the order 0, 10, 10, 0 so
    that neither count always comes first; each count's figure is the faster of its two."""
    proc, port = start_host(args.cli, tmp)
    times = {0: [], 10: []}
    try:
        for turn, count in enumerate((0, 10, 10, 0)):
            os.sync()  # no download pays for the previous one's dirty pages
            stopped = threading.Event()
            threads = pollers(port, count, 3600, stopped)
            begin = time.monotonic()
            gid = call(port, "aria2.addUri",
                       [[f"http://127.0.0.1:{nginx_port}/big.bin"],
                        {"out": f"big{turn}.bin"}])["result"]
            while call(port, "aria2.tellStatus", [gid, ["status"]])["result"]["status"] \
                    not in ("complete", "error"):
                time.sleep(0.05)
            times[count].append(time.monotonic() - begin)
            stopped.set()
            for t in threads:
                t.join()
            call(port, "aria2.removeDownloadResult", [gid])
            os.remove(os.path.join(tmp, f"dl{port}", f"big{turn}.bin"))
    finally:
        stop_host(proc)
    return {f"download {count}": min(values) for count, values in times.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", default=support.CLI)
    parser.add_argument("--calls", type=int, default=100)
    parser.add_argument("--active", type=int, default=100)
    parser.add_argument("--poll-seconds", type=int, default=30)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    load = os.getloadavg()
    runs = []
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "www", "crawl"))
        support.make_file(os.path.join(tmp, "www", "crawl", "crawl.bin"), 16 * support.MIB)
        support.make_file(os.path.join(tmp, "www", "big.bin"), args.size_mib * support.MIB)
        nginx_port = support.free_port()
        nginx = support.start_nginx(tmp, nginx_port)
        try:
            for run in range(args.runs):
                figures = list_run(args, tmp, nginx_port)
                figures.update(download_run(args, tmp, nginx_port))
                runs.append(figures)
                print(f"run {run + 1}: {figures}", file=sys.stderr, flush=True)
        finally:
            support.stop_nginx(nginx)

    def med(key, index=None):
        values = [r[key] if index is None else r[key][index] for r in runs]
        return statistics.median(values)

    print(f"{len(runs)} run(s), load average before {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, "
          f"after {os.getloadavg()[0]:.2f}")
    print(f"list: {JOBS} jobs, {med('active'):.0f} active and {med('waiting'):.0f} waiting "
          f"(after the timed calls: {med('active after'):.0f} and {med('waiting after'):.0f})")
    for name in ("tellActive full", "tellActive keys", "tellWaiting full"):
        print(f"{name}: median {med(name, 0):.2f} ms, p95 {med(name, 1):.2f} ms, "
              f"host CPU {med(name, 2):.2f} ms per call (its downloads' own included), "
              f"over {args.calls} calls")
    idle, polled = med("cpu idle"), med("cpu polled")
    print(f"host CPU over {args.poll_seconds} s: {idle:.1f} % of one core without pollers, "
          f"{polled:.1f} % with 100 pollers: polling costs {polled - idle:.1f} %")
    plain, busy = med("download 0"), med("download 10")
    print(f"{args.size_mib} MiB download: {plain:.2f} s ({args.size_mib / plain:.1f} MiB/s) "
          f"without pollers, {busy:.2f} s ({args.size_mib / busy:.1f} MiB/s) with 10: "
          f"{(busy / plain - 1) * 100:+.1f} %")


if __name__ == "__main__":
    main()
