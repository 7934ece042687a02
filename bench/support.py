"""What the benchmark scripts share: the paths of the programs under test, test files and
their digests, a loopback nginx, and timing a client process."""
import hashlib
import os
import platform
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = os.path.join(ROOT, "build", "bin", "quillet-cli")
LATENCY = os.path.join(ROOT, "build", "bin", "quillet-latency")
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
  limit_conn_zone $binary_remote_addr zone=perclient:1m;
  server {{
    listen 127.0.0.1:{port};
    root {tmp}/www;
    location /slow/ {{ limit_rate 8m; }}
    location /limited/ {{ alias {tmp}/www/slow/; limit_rate 8m; limit_conn perclient 4; }}
    location /crawl/ {{ limit_rate 50k; }}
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


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def stop_nginx(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait()


def fresh_home():
    """An empty home for one client run, and the environment that points the client there
    (HOME and the XDG folders). The caller removes the folder after the run."""
    home = tempfile.mkdtemp(prefix="quillet-bench-home-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    return home, env


def run_client(cmd, timeout=None):
    """Runs cmd under /usr/bin/time in a session of its own and returns ok (exit 0 within the
    time), wall seconds, CPU seconds (user+sys of the client and its children), peak RSS in MiB,
    the end of its error output and whether it ran out of time (then its whole process group is
    killed, so no client outlives its run). The last run's files are written back first, so no
    client pays for another's dirty pages. Every run has a home of its own, made empty: what a
    client stores per user (quillet-cli's learned per-host connection limits, a peer's HSTS or
    session files) is not carried from one run, or one section, into the next."""
    os.sync()
    home, env = fresh_home()
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M"] + cmd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True, env=env)
    timed_out = False
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
    wall = time.monotonic() - start
    shutil.rmtree(home, ignore_errors=True)
    err = err.decode(errors="replace")
    lines = err.strip().splitlines()
    try:
        user, sys_, rss = lines[-1].split()[-3:]
        cpu, rss = float(user) + float(sys_), int(rss) / 1024.0
    except (IndexError, ValueError):
        cpu, rss = float("nan"), float("nan")
    return {"ok": proc.returncode == 0 and not timed_out, "wall": wall, "cpu": cpu, "rss": rss,
            "err": err[-300:], "timed_out": timed_out}
