#!/usr/bin/env python3
"""Side-by-side download benchmark on loopback.

Starts nginx on a free 127.0.0.1 port serving a 1 GiB random file unthrottled and a 64 MiB file
behind limit_rate 8m per connection, then runs each client several times and reports the
median wall time, throughput, client CPU seconds (user+sys) and peak RSS, checking every
output by SHA-256. Writes bench/REPORT.md.
"""
import argparse
import hashlib
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = os.path.join(ROOT, "build", "bin", "quillet-cli")
MIB = 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_file(path, size):
    with open(path, "wb") as f:
        chunk = os.urandom(4 * MIB)
        left = size
        while left > 0:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(4 * MIB)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def start_nginx(tmp, port):
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    root {tmp}/www;
    location /slow/ {{ limit_rate 8m; }}
  }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", tmp, "-c", conf, "-g", "daemon off; user root;"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("nginx did not start")


def run_once(cmd, out_path):
    if os.path.exists(out_path):
        os.remove(out_path)
    timefile = out_path + ".time"
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", timefile] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    with open(timefile) as f:
        user, sys_, rss = f.read().split()[-3:]
    os.remove(timefile)
    return {"ok": r.returncode == 0, "wall": wall, "cpu": float(user) + float(sys_),
            "rss": int(rss) / 1024.0, "err": r.stderr.decode(errors="replace")[-300:]}


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="128 MiB instead of 1 GiB")
    args = ap.parse_args()

    load_at_start = os.getloadavg()[0]
    tmp = tempfile.mkdtemp(prefix="quillet-bench-")
    www = os.path.join(tmp, "www")
    os.makedirs(os.path.join(www, "slow"))
    out_dir = os.path.join(tmp, "out")
    os.makedirs(out_dir)
    big_size = (128 if args.quick else 1024) * MIB
    make_file(os.path.join(www, "big.bin"), big_size)
    make_file(os.path.join(www, "slow", "mid.bin"), 64 * MIB)
    digests = {"big.bin": sha256(os.path.join(www, "big.bin")),
               "mid.bin": sha256(os.path.join(www, "slow", "mid.bin"))}
    port = free_port()
    nginx = start_nginx(tmp, port)
    base = f"http://127.0.0.1:{port}"

    def cli(threads, extra=()):
        return lambda url, out: [CLI, "-q", "-t", str(threads), "--if-exists", "replace",
                                 "-o", os.path.dirname(out), *extra, url]

    clients = [
        ("quillet-cli -t 1", cli(1)),
        ("quillet-cli -t 5", cli(5)),
        ("quillet-cli -t 10", cli(10)),
        ("quillet-cli -t 1 --buffer-size 1048576", cli(1, ["--buffer-size", "1048576"])),
        ("quillet-cli -t 5 --buffer-size 1048576", cli(5, ["--buffer-size", "1048576"])),
        ("quillet-cli -t 10 --buffer-size 1048576", cli(10, ["--buffer-size", "1048576"])),
        ("curl -o", lambda url, out: ["curl", "-s", "-o", out, url]),
        ("aria2c -x5 -s5 -k1M", lambda url, out: ["aria2c", "-q", "-x5", "-s5", "-k1M",
                                                  "--file-allocation=none", "--allow-overwrite=true",
                                                  "-d", os.path.dirname(out), "-o", os.path.basename(out), url]),
        ("aria2c -x10 -s10 -k1M", lambda url, out: ["aria2c", "-q", "-x10", "-s10", "-k1M",
                                                    "--file-allocation=none", "--allow-overwrite=true",
                                                    "-d", os.path.dirname(out), "-o", os.path.basename(out), url]),
        ("axel -n 5", lambda url, out: ["axel", "-q", "-n", "5", "-o", out, url]),
        ("axel -n 10", lambda url, out: ["axel", "-q", "-n", "10", "-o", out, url]),
    ]
    scenarios = [("unthrottled", f"{base}/big.bin", "big.bin", big_size),
                 ("throttled 8 MiB/s per connection", f"{base}/slow/mid.bin", "mid.bin", 64 * MIB)]

    results = {}
    try:
        for scen, url, name, size in scenarios:
            for label, make in clients:
                if label.startswith("quillet-cli") and not os.path.exists(CLI):
                    continue
                runs = []
                for _ in range(args.runs):
                    out = os.path.join(out_dir, name)
                    r = run_once(make(url, out), out)
                    r["sha_ok"] = r["ok"] and os.path.exists(out) and sha256(out) == digests[name]
                    runs.append(r)
                    if os.path.exists(out):
                        os.remove(out)
                good = [r for r in runs if r["sha_ok"]]
                if good:
                    wall = statistics.median(r["wall"] for r in good)
                    results[(scen, label)] = {
                        "wall": wall, "mibs": size / MIB / wall,
                        "cpu": statistics.median(r["cpu"] for r in good),
                        "rss": statistics.median(r["rss"] for r in good),
                        "ok": f"{len(good)}/{len(runs)}"}
                else:
                    results[(scen, label)] = {"wall": float("nan"), "mibs": 0, "cpu": float("nan"),
                                              "rss": float("nan"), "ok": f"0/{len(runs)}",
                                              "err": runs[-1]["err"]}
                print(scen, label, results[(scen, label)], flush=True)
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait()
        shutil.rmtree(tmp, ignore_errors=True)

    lines = ["# Download benchmark", "",
             f"Machine: {cpu_model()}, {platform.machine()}, {os.cpu_count()} CPUs, "
             f"{platform.platform()}; load average {load_at_start:.2f} at start; "
             f"nginx on loopback; median of {args.runs} runs; outputs checked by SHA-256.", ""]
    for scen, url, name, size in scenarios:
        throttled = scen.startswith("throttled")
        extra_head = " vs model |" if throttled else ""
        lines += [f"## {scen}: {size // MIB} MiB", "",
                  "| client | wall s | MiB/s | CPU s | peak RSS MiB | ok | vs aria2c -x5 | vs curl |"
                  + extra_head,
                  "|---|---|---|---|---|---|---|---|" + ("---|" if throttled else "")]
        ref_aria = results.get((scen, "aria2c -x5 -s5 -k1M"), {}).get("mibs") or float("nan")
        ref_curl = results.get((scen, "curl -o"), {}).get("mibs") or float("nan")
        for label, _ in clients:
            r = results.get((scen, label))
            if not r:
                continue
            lines.append(f"| {label} | {r['wall']:.2f} | {r['mibs']:.0f} | {r['cpu']:.2f} | "
                         f"{r['rss']:.1f} | {r['ok']} | {r['mibs'] / ref_aria:.2f} | "
                         f"{r['mibs'] / ref_curl:.2f} |" + model_ratio(label, r["wall"], throttled))
        if scen.startswith("throttled"):
            lines.append("")
            lines.append("Model for N connections: (64/N - 2)/8 s — N=5: "
                         f"{(64 / 5 - 2) / 8:.2f} s, N=10: {(64 / 10 - 2) / 8:.2f} s.")
        lines.append("")
    report = "\n".join(lines)
    print(report)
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


if __name__ == "__main__":
    sys.exit(main())
