#!/usr/bin/env python3
"""Side-by-side download benchmark on loopback and across a link.

Starts nginx on a free 127.0.0.1 port and runs each client several times against it, checking
every output by SHA-256 (sections, all by default, or chosen with --only):
  transfer  a 1 GiB random file unthrottled: median wall time, throughput, client CPU seconds
            (user+sys), peak RSS
  throttled the same for a 64 MiB file behind limit_rate 8m per connection
  refused   the 64 MiB file behind limit_conn 4 per client (503 beyond): 4 against 10 ranges
  small     500 files of 20 000 bytes from a link file, 5 jobs at once
  limit     --limit-rate and --max-overall-rate against the unthrottled server
  progress  1000 KiB at 50 KiB/s on a pseudo-terminal: how often the progress line is redrawn
  link-one, link-many, link-capped, link-small, link-slow, link-slow-range, link-refused,
  link-tail
            the same kinds of cases through bench/shaper.py, a user-space link in front of the
            nginx (per-connection and total rates, a round trip, a cap on open connections, a
            slow or a refused connection), at each round trip of --links, each run also timing
            every 1 % of the job's bytes as the link delivered them; see link_bench.py
How each figure is taken: wall time is the client process's from start to exit (a `sync`
before each run, so no client pays for the last one's write-back); CPU is user+sys of the
client and its children and peak RSS its own (/usr/bin/time); a row is the median of the runs
whose output matched by SHA-256, and "ok" counts them. On the link, connections and 503s are
the link's own counts of what it forwarded and refused. The plain sections talk to nginx
directly; the link sections' 0 ms rows go through the link without delay.
Writes bench/REPORT.md (unless --no-report).
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from link_bench import LINK_SECTIONS, LinkBench
from support import CLI, LATENCY, MIB, ROOT, cpu_model, make_file, free_port, fresh_home, \
    sha256, start_nginx, stop_nginx


def run_once(cmd, out_path):
    if os.path.exists(out_path):
        os.remove(out_path)
    timefile = out_path + ".time"
    # The last run's file is written back first, so no client pays for another's dirty pages.
    os.sync()
    # An empty home per run: nothing a client stores per user (quillet-cli's learned per-host
    # connection limits) carries from one run or section into the next.
    home, env = fresh_home()
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", timefile] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    wall = time.monotonic() - start
    shutil.rmtree(home, ignore_errors=True)
    with open(timefile) as f:
        user, sys_, rss = f.read().split()[-3:]
    os.remove(timefile)
    return {"ok": r.returncode == 0, "wall": wall, "cpu": float(user) + float(sys_),
            "rss": int(rss) / 1024.0, "err": r.stderr.decode(errors="replace")[-300:]}


def connections(label):
    """The number of connections a client label asks for (1 when it names none)."""
    for flag in ("-t ", "-x", "-n "):
        if flag in label:
            return int(label.split(flag, 1)[1].split()[0])
    return 1


def model_ratio(label, wall, throttled):
    """Wall time over the (64/N - 2)/8 s model of the throttled 64 MiB download."""
    if not throttled:
        return ""
    n = connections(label)
    model = (64 / n - 2) / 8
    return f" {wall / model:.2f} |"


def progress_updates(cmd, seconds_hint):
    """Runs cmd on a pseudo-terminal and returns the times (s) at which its output changed (a
    redraw of the same text does not count)."""
    import pty
    import select
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(cmd[0], cmd)
    times, start, last = [], time.monotonic(), b""
    try:
        while True:
            r, _, _ = select.select([fd], [], [], seconds_hint * 3)
            if not r:
                break
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            if data != last:
                times.append(time.monotonic() - start)
            last = data
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    return times, os.waitstatus_to_exitcode(status) == 0


def timed(cmd):
    os.sync()
    home, env = fresh_home()
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", "/dev/stderr"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    wall = time.monotonic() - start
    shutil.rmtree(home, ignore_errors=True)
    tail = r.stderr.decode(errors="replace").strip().splitlines()
    user, sys_, _ = tail[-1].split()[-3:] if tail else ("nan", "nan", "0")
    return r.returncode == 0, wall, float(user) + float(sys_), r.stderr.decode(errors="replace")


SECTIONS = ("transfer", "throttled", "refused", "small", "limit", "progress") + LINK_SECTIONS


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="128 MiB instead of 1 GiB")
    ap.add_argument("--only", default=",".join(SECTIONS),
                    help="comma-separated sections: " + ", ".join(SECTIONS))
    ap.add_argument("--clients", default="",
                    help="regular expression: only the transfer and link clients whose label "
                         "matches")
    ap.add_argument("--links", default="0,60,200",
                    help="round trips in ms of the link sections (0: the link without delay)")
    ap.add_argument("--link-timeout", type=float, default=120,
                    help="seconds a client may take for one run of a link section")
    ap.add_argument("--no-report", action="store_true", help="print, do not write REPORT.md")
    args = ap.parse_args()
    only = set(args.only.split(","))
    unknown = only - set(SECTIONS)
    if unknown:
        ap.error("unknown sections: " + ", ".join(sorted(unknown)))

    load_at_start = os.getloadavg()[0]
    tmp = tempfile.mkdtemp(prefix="quillet-bench-")
    www = os.path.join(tmp, "www")
    for d in ("slow", "small", "crawl"):
        os.makedirs(os.path.join(www, d))
    out_dir = os.path.join(tmp, "out")
    os.makedirs(out_dir)
    big_size = (128 if args.quick else 1024) * MIB
    if "transfer" in only:
        make_file(os.path.join(www, "big.bin"), big_size)
    mid_wanted = bool(only & {"throttled", "refused"})
    if mid_wanted:
        make_file(os.path.join(www, "slow", "mid.bin"), 64 * MIB)
    make_file(os.path.join(www, "limit.bin"), 10 * MIB)
    make_file(os.path.join(www, "limit2.bin"), 5 * MIB)
    make_file(os.path.join(www, "crawl", "crawl.bin"), 1000 * 1024)
    small_names = [f"s{i:03d}.bin" for i in range(500)]
    for name in small_names:
        with open(os.path.join(www, "small", name), "wb") as f:
            f.write(os.urandom(20000))
    digests = {"big.bin": sha256(os.path.join(www, "big.bin")) if "transfer" in only else "",
               "mid.bin": sha256(os.path.join(www, "slow", "mid.bin")) if mid_wanted else ""}
    small_digests = {n: sha256(os.path.join(www, "small", n)) for n in small_names}
    port = free_port()
    nginx = start_nginx(tmp, port)
    base = f"http://127.0.0.1:{port}"
    have_cli = os.path.exists(CLI)
    link_bench = LinkBench(www, port, out_dir, args.runs, args.quick,
                           [float(x) for x in args.links.split(",")], args.link_timeout, have_cli,
                           args.clients)
    link_bench.prepare(only)
    links = os.path.join(tmp, "links.txt")
    with open(links, "w") as f:
        f.write("".join(f"{base}/small/{n}\n" for n in small_names))

    def cli(threads, extra=()):
        return lambda url, out: [CLI, "-q", "-t", str(threads), "--if-exists", "replace",
                                 "-d", os.path.dirname(out), *extra, url]

    def aria(n):
        return lambda url, out: ["aria2c", "-q", f"-x{n}", f"-s{n}", "-k1M",
                                 "--file-allocation=none", "--allow-overwrite=true",
                                 "-d", os.path.dirname(out), "-o", os.path.basename(out), url]

    clients = [
        ("quillet-cli -t 1", cli(1)),
        ("quillet-cli -t 5", cli(5)),
        ("quillet-cli -t 10", cli(10)),
        ("quillet-cli -t 5 --buffer-size 8192", cli(5, ["--buffer-size", "8192"])),
        ("quillet-cli -t 5 --buffer-size 262144", cli(5, ["--buffer-size", "262144"])),
        ("quillet-cli -t 5 --request-size 0", cli(5, ["--request-size", "0"])),
        ("quillet-cli -t 10 --request-size 0", cli(10, ["--request-size", "0"])),
        # The digest check side by side: the file's own digest given (hashed while it
        # downloads, checked before the rename) against no check at all. Plain "-t 5" checks
        # too, after probing for published lists the bench server does not have.
        ("quillet-cli -t 5 --checksum", lambda url, out: cli(
            5, ["--checksum", "sha-256=" + digests[os.path.basename(out)]])(url, out)),
        ("quillet-cli -t 5 --no-verify", cli(5, ["--no-verify"])),
        ("curl -o", lambda url, out: ["curl", "-s", "-o", out, url]),
        ("aria2c -x5 -s5 -k1M", aria(5)),
        ("aria2c -x10 -s10 -k1M", aria(10)),
        ("axel -n 5", lambda url, out: ["axel", "-q", "-n", "5", "-o", out, url]),
        ("axel -n 10", lambda url, out: ["axel", "-q", "-n", "10", "-o", out, url]),
    ]
    scenarios = [("unthrottled", f"{base}/big.bin", "big.bin", big_size),
                 ("throttled 8 MiB/s per connection", f"{base}/slow/mid.bin", "mid.bin", 64 * MIB)]
    scenarios = [sc for sc in scenarios
                 if ("throttled" if sc[0].startswith("throttled") else "transfer") in only]

    def measure(label, cmd_of, url, name, runs):
        rs = []
        for _ in range(runs):
            out = os.path.join(out_dir, name)
            r = run_once(cmd_of(url, out), out)
            r["sha_ok"] = r["ok"] and os.path.exists(out) and sha256(out) == digests[name]
            rs.append(r)
            if os.path.exists(out):
                os.remove(out)
        good = [r for r in rs if r["sha_ok"]]
        if good:
            wall = statistics.median(r["wall"] for r in good)
            res = {"wall": wall, "cpu": statistics.median(r["cpu"] for r in good),
                   "rss": statistics.median(r["rss"] for r in good), "ok": f"{len(good)}/{len(rs)}"}
        else:
            res = {"wall": float("nan"), "cpu": float("nan"), "rss": float("nan"),
                   "ok": f"0/{len(rs)}", "err": rs[-1]["err"]}
        print(label, url, res, flush=True)
        return res

    results = {}
    refused = {}
    small = {}
    limits = {}
    progress = None
    try:
        for scen, url, name, size in scenarios:
            for label, make in clients:
                if label.startswith("quillet-cli") and not have_cli:
                    continue
                if args.clients and not re.search(args.clients, label):
                    continue
                r = measure(label, make, url, name, args.runs)
                r["mibs"] = size / MIB / r["wall"] if r["wall"] == r["wall"] else 0
                results[(scen, label)] = r

        if "refused" in only:
            for label, make in [("quillet-cli -t 4", cli(4)), ("quillet-cli -t 10", cli(10)),
                                ("aria2c -x4 -s4 -k1M", aria(4)),
                                ("aria2c -x10 -s10 -k1M", aria(10))]:
                if label.startswith("quillet-cli") and not have_cli:
                    continue
                refused[label] = measure(label, make, f"{base}/limited/mid.bin", "mid.bin",
                                         args.runs)

        if "small" in only:
            small_clients = [
                ("quillet-cli -i FILE -j 5", lambda d: [CLI, "-q", "-j", "5", "--if-exists",
                                                         "replace", "-d", d, "-i", links]),
                ("aria2c -i FILE -j 5", lambda d: ["aria2c", "-q", "-j", "5",
                                                    "--file-allocation=none",
                                                    "--allow-overwrite=true", "-d", d,
                                                    "-i", links]),
            ]
            if shutil.which("wget2"):
                small_clients.append(("wget2 -i FILE (5 threads)",
                                      lambda d: ["wget2", "-q", "--max-threads=5", "-P", d,
                                                 "-i", links]))
            for label, make in small_clients:
                if label.startswith("quillet-cli") and not have_cli:
                    continue
                rs = []
                for _ in range(args.runs):
                    d = os.path.join(out_dir, "small")
                    shutil.rmtree(d, ignore_errors=True)
                    os.makedirs(d)
                    ok, wall, cpu, err = timed(make(d))
                    good = ok and all(os.path.exists(os.path.join(d, n)) and
                                      sha256(os.path.join(d, n)) == small_digests[n]
                                      for n in small_names)
                    rs.append((good, wall, cpu, err))
                    shutil.rmtree(d, ignore_errors=True)
                goods = [r for r in rs if r[0]]
                small[label] = {"wall": statistics.median(r[1] for r in goods) if goods else float("nan"),
                                "cpu": statistics.median(r[2] for r in goods) if goods else float("nan"),
                                "ok": f"{len(goods)}/{len(rs)}"}
                if not goods:
                    small[label]["err"] = rs[-1][3][-300:]
                print(label, small[label], flush=True)

        if "limit" in only and have_cli:
            d = os.path.join(out_dir, "limit")
            os.makedirs(d, exist_ok=True)
            cases = [
                ("--limit-rate 1M, one job of 10 MiB, -t 5", 10 * MIB,
                 [CLI, "-q", "-t", "5", "--limit-rate", "1M", "--if-exists", "replace", "-d", d,
                  f"{base}/limit.bin"]),
                ("--max-overall-rate 1M, two jobs of 10 and 5 MiB, -t 5", 15 * MIB,
                 [CLI, "-q", "-t", "5", "--max-overall-rate", "1M", "--if-exists", "replace",
                  "-d", d, f"{base}/limit.bin", f"{base}/limit2.bin"]),
            ]
            for label, size, cmd in cases:
                ok, wall, cpu, err = timed(cmd)
                limits[label] = {"ok": ok, "wall": wall, "rate": size / MIB / wall,
                                 "err": err[-300:]}
                print(label, limits[label], flush=True)

        if "progress" in only and have_cli:
            d = os.path.join(out_dir, "crawl")
            os.makedirs(d, exist_ok=True)
            times, ok = progress_updates([CLI, "-t", "1", "--if-exists", "replace", "-d", d,
                                          f"{base}/crawl/crawl.bin"], 20)
            gaps = [b - a for a, b in zip(times, times[1:])]
            progress = {"ok": ok, "updates": len(times), "span": times[-1] - times[0] if times else 0,
                        "longest_gap": max(gaps) if gaps else float("nan")}
            progress["per_s"] = (len(times) - 1) / progress["span"] if progress["span"] else 0
            print("progress", progress, flush=True)
            if os.path.exists(LATENCY):
                # The window's job row on the same link: one job, one thread, 10 s of it.
                env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
                r = subprocess.run([LATENCY, "--jobs", "1", "--threads", "1", "--seconds", "10",
                                    "--size", str(1000 * 1024), "--timeout", "60",
                                    f"{base}/crawl/crawl.bin"],
                                   capture_output=True, text=True, env=env)
                m = re.search(r"row_updates_per_s=(\S+) row_longest_gap_s=(\S+)", r.stdout)
                if m:
                    progress["window"] = {"per_s": float(m.group(1)), "longest_gap": float(m.group(2))}
                print("window row", progress.get("window"), flush=True)

        link_bench.run(only)
    finally:
        stop_nginx(nginx)
        shutil.rmtree(tmp, ignore_errors=True)

    lines = ["# Download benchmark", "",
             f"Machine: {cpu_model()}, {platform.machine()}, {os.cpu_count()} CPUs, "
             f"{platform.platform()}; load average {load_at_start:.2f} at start; "
             f"nginx on loopback; median of {args.runs} runs; outputs checked by SHA-256. "
             "quillet-cli runs at its defaults (1 MiB reads, re-splitting ranges, requests "
             "from 1 MiB that grow) unless the label says otherwise.", ""]
    for scen, url, name, size in scenarios:
        throttled = scen.startswith("throttled")
        extra_head = " vs model |" if throttled else ""
        lines += [f"## {scen}: {size // MIB} MiB", "",
                  "| client | wall s | MiB/s | CPU s | peak RSS MiB | ok | vs aria2c -x5 | vs curl |"
                  " CPU vs aria2c -x5 |" + extra_head,
                  "|---|---|---|---|---|---|---|---|---|" + ("---|" if throttled else "")]
        ref = results.get((scen, "aria2c -x5 -s5 -k1M"), {})
        ref_aria = ref.get("mibs") or float("nan")
        ref_cpu = ref.get("cpu") or float("nan")
        ref_curl = results.get((scen, "curl -o"), {}).get("mibs") or float("nan")
        for label, _ in clients:
            r = results.get((scen, label))
            if not r:
                continue
            lines.append(f"| {label} | {r['wall']:.2f} | {r['mibs']:.0f} | {r['cpu']:.2f} | "
                         f"{r['rss']:.1f} | {r['ok']} | {r['mibs'] / ref_aria:.2f} | "
                         f"{r['mibs'] / ref_curl:.2f} | {r['cpu'] / ref_cpu:.2f} |"
                         + model_ratio(label, r["wall"], throttled))
        if throttled:
            lines.append("")
            lines.append("Model for N connections: (64/N - 2)/8 s — N=5: "
                         f"{(64 / 5 - 2) / 8:.2f} s, N=10: {(64 / 10 - 2) / 8:.2f} s.")
        lines.append("")
    if refused:
        lines += ["## Server that takes 4 connections per client (nginx limit_conn 4, 503 beyond; "
                  "8 MiB/s per connection): 64 MiB", "",
                  "| client | wall s | CPU s | ok | vs the same client at 4 connections |",
                  "|---|---|---|---|---|"]
        for label, r in refused.items():
            four = refused.get(label.replace("-t 10", "-t 4").replace("-x10 -s10", "-x4 -s4"), r)
            lines.append(f"| {label} | {r['wall']:.2f} | {r['cpu']:.2f} | {r['ok']} | "
                         f"{r['wall'] / four['wall']:.2f} |")
        lines.append("")
    if small:
        lines += ["## 500 files of 20 000 bytes from one server", "",
                  "| client | wall s | CPU s | ok | vs aria2c |", "|---|---|---|---|---|"]
        ref = small.get("aria2c -i FILE -j 5", {}).get("wall") or float("nan")
        for label, r in small.items():
            lines.append(f"| {label} | {r['wall']:.2f} | {r['cpu']:.2f} | {r['ok']} | "
                         f"{r['wall'] / ref:.2f} |")
        lines.append("")
    if limits:
        lines += ["## Speed limit (unthrottled server, one run each)", "",
                  "| case | wall s | MiB/s | vs the limit | ok |", "|---|---|---|---|---|"]
        for label, r in limits.items():
            lines.append(f"| {label} | {r['wall']:.2f} | {r['rate']:.3f} | {r['rate']:.2f} | "
                         f"{'yes' if r['ok'] else 'no'} |")
        lines.append("")
    if progress:
        lines += ["## Progress line on a slow link (1000 KiB at 50 KiB/s, on a terminal, -t 1)", "",
                  f"{progress['updates']} changes of the line over {progress['span']:.1f} s: "
                  f"{progress['per_s']:.1f} per second, longest gap {progress['longest_gap']:.2f} s"
                  f"; exit {'0' if progress['ok'] else 'not 0'}.", ""]
        if progress.get("window"):
            w = progress["window"]
            lines += [f"The window's job row on the same link (quillet-latency, one job, -t 1, 10 s): "
                      f"{w['per_s']:.1f} updates per second, longest unchanged "
                      f"{w['longest_gap']:.2f} s.", ""]
    lines += link_bench.report_lines()
    report = "\n".join(lines)
    print(report)
    if args.no_report:
        return 0
    # The measured tables are replaced; the notes that follow them (from the first "## Notes"
    # heading on, which includes the window benchmark's section) are kept.
    path = os.path.join(ROOT, "bench", "REPORT.md")
    kept = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        at = old.find("\n## Notes")
        if at >= 0:
            kept = old[at:]
    with open(path, "w") as f:
        f.write(report.rstrip("\n") + "\n" + kept)
    return 0


if __name__ == "__main__":
    sys.exit(main())
