#!/usr/bin/env python3
"""Window input-latency benchmark on loopback.

Starts nginx on a free 127.0.0.1 port serving one random file unthrottled (1 GiB by default),
runs build/bin/quillet-latency several times (the real window on the offscreen platform, five
jobs of that file at default settings, a key press posted to the job list every 20 ms) and
writes the "Window input latency" section of bench/REPORT.md: per run and over all runs the
median, 95th and 99th percentile and worst wait of the probes taken while all five jobs were
downloading, and whether every file arrived with the right SHA-256. With --waiting N, N more
jobs are listed after the running ones and wait in the start queue (a long list while a few
download); that run writes its own section, "Window input latency, M jobs listed".
"""
import argparse
import math
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import textwrap

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
from support import MIB, ROOT, cpu_model, free_port, make_file, sha256, start_nginx

PROGRAM = os.path.join(ROOT, "build", "bin", "quillet-latency")
REPORT = os.path.join(ROOT, "bench", "REPORT.md")
HEADING = "### Window input latency"
TARGET_MS = 50.0


def percentile(values, fraction):
    """Nearest rank, as the program computes it."""
    ordered = sorted(values)
    rank = max(1, min(len(ordered), math.ceil(fraction * len(ordered))))
    return ordered[rank - 1]


def run_once(url, size, digest, args, tmp, index):
    out = os.path.join(tmp, f"out{index}")
    samples = os.path.join(tmp, f"samples{index}.txt")
    cmd = [PROGRAM, "--jobs", str(args.jobs), "--waiting", str(args.waiting), "--seconds", str(args.seconds), "--page", args.page,
           "--size", str(size), "--out", out, "--samples", samples, url]
    if not args.no_sha:
        cmd[1:1] = ["--sha256", digest]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    print(r.stdout, end="", flush=True)
    if r.stderr.strip():
        print(r.stderr.strip()[-1000:], file=sys.stderr, flush=True)
    shutil.rmtree(out, ignore_errors=True)
    m = re.search(r"^RESULT (.*)$", r.stdout, re.M)
    if not m:
        return None
    fields = dict(kv.split("=", 1) for kv in m.group(1).split())
    waits = []
    if os.path.exists(samples):
        with open(samples) as f:
            waits = [float(line) for line in f if line.strip()]
    return {"fields": fields, "waits": waits, "rc": r.returncode}


def wrap(line):
    """Prose at the report's width; table rows as they are."""
    return line if line.startswith("|") else textwrap.fill(line, 95, break_on_hyphens=False)


def write_section(lines, heading=HEADING):
    """Replaces the section under heading in REPORT.md (up to the next heading), else appends."""
    text = open(REPORT).read() if os.path.exists(REPORT) else ""
    section = "\n".join([heading, ""] + [wrap(line) for line in lines]) + "\n"
    start = text.find(heading + "\n")
    if start < 0:
        text = text.rstrip("\n") + "\n\n" + section
    else:
        m = re.compile(r"^#{1,3} ", re.M).search(text, start + len(heading))
        end = m.start() if m else len(text)
        text = text[:start] + section + ("\n" if m else "") + text[end:]
    with open(REPORT, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=10, help="sampling time per run")
    ap.add_argument("--jobs", type=int, default=5, help="jobs downloading at once")
    ap.add_argument("--waiting", type=int, default=0,
                    help="jobs listed after them, waiting in the start queue")
    ap.add_argument("--size-mib", type=int, default=1024, help="the file every job downloads")
    ap.add_argument("--page", choices=("tasks", "details"), default="tasks",
                    help="the page showing while sampling: the job list or the first job's details")
    ap.add_argument("--no-sha", action="store_true",
                    help="close the window after sampling instead of checking the files")
    args = ap.parse_args()
    if not os.path.exists(PROGRAM):
        raise SystemExit(f"{PROGRAM} is missing (bench/window_latency.sh builds it)")

    load_at_start = os.getloadavg()[0]
    tmp = tempfile.mkdtemp(prefix="quillet-latency-")
    www = os.path.join(tmp, "www")
    os.makedirs(os.path.join(www, "slow"))
    size = args.size_mib * MIB
    make_file(os.path.join(www, "big.bin"), size)
    digest = sha256(os.path.join(www, "big.bin"))
    port = free_port()
    nginx = start_nginx(tmp, port)
    url = f"http://127.0.0.1:{port}/big.bin"

    runs = []
    try:
        for i in range(args.runs):
            runs.append(run_once(url, size, digest, args, tmp, i))
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()
        shutil.rmtree(tmp, ignore_errors=True)

    good = [r for r in runs if r and r["waits"]]
    shown = "the job list" if args.page == "tasks" else "the first job's details page"
    command = f"bench/window_latency.sh --runs {args.runs} --seconds {args.seconds:g}"
    if args.waiting:
        command += f" --waiting {args.waiting}"
    if args.page != "tasks":
        command += f" --page {args.page}"
    listed = ("" if not args.waiting else
              f" then {args.waiting} more jobs of it the same way, which wait in the start queue "
              f"({args.jobs + args.waiting} jobs listed),")
    lines = [f"`{command}`: the release "
             "`quillet-latency` on the offscreen platform opens the real main window (skinned), "
             f"adds {args.jobs} jobs of the same {args.size_mib} MiB file on a loopback nginx "
             "through its controls (default settings: 8 KiB blocks, 5 threads each; each job "
             f"its own file),{listed} and shows {shown}. A separate thread posts a key press to "
             "the job list every 20 ms; an event filter on the list records how long each waited "
             f"for the main thread. Only probes posted while all {args.jobs} running jobs were "
             "downloading with data under way"
             + (" and the others still waited" if args.waiting else "") + " count."
             + (" Only the running jobs' files are checked (the waiting ones are stopped)."
                if args.waiting else ""), "",
             f"Machine: {cpu_model()}, {platform.machine()}, {os.cpu_count()} CPUs, "
             f"{platform.platform()}; load average {load_at_start:.2f} at start.", "",
             "| run | probes | all running s | MiB/s together | median ms | p95 ms | p99 ms "
             "| worst ms | files |",
             "|---|---|---|---|---|---|---|---|---|"]
    for i, r in enumerate(runs):
        if not r:
            lines.append(f"| {i + 1} | failed | | | | | | | |")
            continue
        f = r["fields"]
        files = {"ok": "SHA-256 ok", "bad": "**wrong or unfinished**",
                 "unchecked": "not checked"}[f["sha"]]
        lines.append(f"| {i + 1} | {f['samples']} | {float(f['active_s']):.1f} | "
                     f"{float(f['mibs']):.0f} | {float(f['median_ms']):.1f} | "
                     f"{float(f['p95_ms']):.1f} | {float(f['p99_ms']):.1f} | "
                     f"{float(f['worst_ms']):.1f} | {files} |")
    pooled = [w for r in good for w in r["waits"]]
    if pooled:
        median = statistics.median(pooled)
        lines.append(f"| all | {len(pooled)} | | | {median:.1f} | {percentile(pooled, 0.95):.1f} | "
                     f"{percentile(pooled, 0.99):.1f} | {max(pooled):.1f} | |")
        verdict = "**met**" if median <= TARGET_MS else "**not met**"
        lines += ["", f"Target median <= {TARGET_MS:.0f} ms: {median:.1f} ms over {len(pooled)} "
                  f"probes in {len(good)} runs, {verdict}."]
    else:
        lines += ["", "No run produced samples."]
    heading = HEADING
    if args.waiting:
        heading += f", {args.jobs + args.waiting:,} jobs listed"
    print("\n".join([heading, ""] + lines))
    write_section(lines, heading)
    return 0 if len(good) == len(runs) and all(r["rc"] == 0 for r in good) else 1


if __name__ == "__main__":
    sys.exit(main())
