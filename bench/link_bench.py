"""The link sections of the download benchmark: the same kinds of cases as the loopback
sections, run through bench/shaper.py (a user-space link with rates, a round trip and a cap on
open connections) at each round trip of --links, quillet-cli beside curl, aria2c, axel and
wget2. Round trip 0 is the shaper with the same rates and no delay; the plain loopback figures,
without the shaper, are those of the other sections.

Each run starts a new shaper (so the connection count, the refusals and the slow Nth
connection count from that run's first connection), runs one client under /usr/bin/time with a
time limit, and checks every output by SHA-256. A table row is the median of the good runs;
the connections and 503s are the shaper's counts (median, and the 503s of every run).

  link-one     one range: 64 MiB, the link at 40 MB/s for one connection and in total
  link-many    64 MiB, each connection at 4 MB/s, 40 MB/s in total
  link-capped  the same with at most 4 open connections per client (a 503 beyond): 4 against
               10 connections, counting the refusals
  link-small   100 files of 20 000 bytes from a link file, 5 at once, 40 MB/s in total
  link-slow    8 MiB over 4 connections at 1 MiB/s each, the second connection at 64 KiB/s;
               each client also without the slow connection
  link-slow-range  the same, but the slow connection is the first whose request asks for a
               range: a client that opens other connections first (a digest look-up, a probe)
               still has a part of the file on the slow one
  link-refused 4 MiB over 4 connections at 1 MiB/s each, the second connection answered 503
               with Retry-After 1000000000; each client also without the refusal
  link-tail    the check of the tail measure: one curl stream of 64 MiB at 40 MB/s (the
               link-one link), where every 1 % should take about as long as any other (without
               a rate the link passes loopback bursts of megabytes, too coarse for 1 % slices)
Every run also measures the tail of the job from the link's arrival log (bench/tail.py): the
time the last 1 % of the bytes took over the median 1 %, and the largest 1 % over the median;
a row gives the medians of its good runs.
--quick makes the 64 MiB files 16 MiB and the 8 and 4 MiB files 4 and 2 MiB (too small for the
tail figures at 40 MB/s: a 1 % slice is then less than one of the link's writes).
"""
import os
import re
import shutil
import statistics

from shaper import Shaper
from support import CLI, MIB, make_file, run_client, sha256
from tail import tail_figures

LINK_SECTIONS = ("link-one", "link-many", "link-capped", "link-small", "link-slow",
                 "link-slow-range", "link-refused", "link-tail")
SLOW = ("link-slow", "link-slow-range")
# The sections whose rows are compared with the same client on the same link without the
# fault: the section the runs without it are kept under.
BASELINES = {"link-slow": "link-slow-fast", "link-slow-range": "link-slow-fast",
             "link-refused": "link-refused-plain"}
MB = 1e6
KIB = 1024


def quillet(threads=None, extra=()):
    t = ["-t", str(threads)] if threads else []
    return lambda url, out: [CLI, "-q", *t, "--if-exists", "replace", "-d",
                             os.path.dirname(out), *extra, url]


def aria2c(n):
    return lambda url, out: ["aria2c", "-q", f"-x{n}", f"-s{n}", "-k1M",
                             "--file-allocation=none", "--allow-overwrite=true",
                             "-d", os.path.dirname(out), "-o", os.path.basename(out), url]


def axel(n):
    return lambda url, out: ["axel", "-q", "-n", str(n), "-o", out, url]


def wget2(n):
    chunks = [f"--max-threads={n}", "--chunk-size=1M"] if n > 1 else []
    return lambda url, out: ["wget2", "-q", *chunks, "-O", out, url]


def curl():
    return lambda url, out: ["curl", "-s", "-o", out, url]


class LinkBench:
    """Runs the link sections on a loopback nginx (upstream_port) serving www; keeps the
    results for report_lines()."""

    def __init__(self, www, upstream_port, out_dir, runs, quick, rtts, timeout, have_cli,
                 clients_re=""):
        self.www, self.port, self.out_dir = www, upstream_port, out_dir
        self.runs, self.rtts, self.timeout = runs, rtts, timeout
        self.have_cli, self.clients_re = have_cli, clients_re
        self.big = (16 if quick else 64) * MIB
        self.eight = (4 if quick else 8) * MIB
        self.four = (2 if quick else 4) * MIB
        self.small_names = [f"l{i:03d}.bin" for i in range(100)]
        self.digests = {}
        self.results = {}  # section -> list of (rtt, label, result)

    def prepare(self, only):
        d = os.path.join(self.www, "link")
        os.makedirs(d, exist_ok=True)
        files = {}
        if only & {"link-one", "link-many", "link-capped", "link-tail"}:
            files["big.bin"] = self.big
        if only & set(SLOW):
            files["eight.bin"] = self.eight
        if "link-refused" in only:
            files["four.bin"] = self.four
        if "link-small" in only:
            files.update((n, 20000) for n in self.small_names)
        for name, size in files.items():
            make_file(os.path.join(d, name), size)
            self.digests[name] = sha256(os.path.join(d, name))

    def wanted(self, label):
        if label.startswith("quillet-cli") and not self.have_cli:
            return False
        return not self.clients_re or re.search(self.clients_re, label)

    def measure(self, label, shaping, command, outputs):
        """Runs command(link) self.runs times, each behind a new Shaper(**shaping); outputs
        names the files that must arrive in self.out_dir/link."""
        d = os.path.join(self.out_dir, "link")
        rs = []
        for _ in range(self.runs):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            with Shaper(self.port, log=True, **shaping) as link:
                r = run_client(command(link, d), self.timeout)
                r.update(link.stats())
            r["tail"] = tail_figures(link.arrivals())
            r["good"] = r["ok"] and all(
                os.path.exists(os.path.join(d, n)) and sha256(os.path.join(d, n)) ==
                self.digests[n] for n in outputs)
            rs.append(r)
        shutil.rmtree(d, ignore_errors=True)
        good = [r for r in rs if r["good"]]

        def median(key):
            return statistics.median(r[key] for r in good) if good else float("nan")

        def tail_median(key):
            figs = [r["tail"][key] for r in good if r["tail"]]
            return statistics.median(figs) if figs else float("nan")

        res = {"wall": median("wall"), "cpu": median("cpu"), "conns": median("connections"),
               "tail_last": tail_median("last_ratio"), "tail_largest": tail_median("largest_ratio"),
               "tail_median_ms": tail_median("median_ms"),
               "tail_runs": [round(r["tail"]["last_ratio"], 2) for r in good if r["tail"]],
               "tail_largest_at": [r["tail"]["largest_at"] for r in good if r["tail"]],
               "refused": [r["refused"] for r in rs], "ok": f"{len(good)}/{len(rs)}",
               "timed_out": sum(r["timed_out"] for r in rs)}
        if not good:
            res["err"] = rs[-1]["err"]
        print(label, shaping, res, flush=True)
        return res

    def one_file(self, section, clients, shaping, name):
        for rtt in self.rtts:
            for label, n, make in clients:
                if not self.wanted(label):
                    continue

                def command(link, d, make=make):
                    return make(link.url(f"/link/{name}"), os.path.join(d, name))

                r = self.measure(label, dict(shaping, rtt_ms=rtt), command, [name])
                r["n"] = n
                self.results.setdefault(section, []).append((rtt, label, r))

    def run(self, only):
        link = {"link_rate": 40 * MB}
        if "link-one" in only:
            self.one_file("link-one", [("quillet-cli -t 1", 1, quillet(1)),
                                       ("curl -o", 1, curl()),
                                       ("wget2", 1, wget2(1)),
                                       ("aria2c -x1 -s1", 1, aria2c(1)),
                                       ("axel -n 1", 1, axel(1))],
                          dict(link, rate=40 * MB), "big.bin")
        if "link-many" in only:
            self.one_file("link-many", [("quillet-cli (defaults: -t 5)", 5, quillet()),
                                        ("quillet-cli -t 10", 10, quillet(10)),
                                        ("aria2c -x10 -s10 -k1M", 10, aria2c(10)),
                                        ("axel -n 10", 10, axel(10)),
                                        ("wget2 --max-threads=10 --chunk-size=1M", 10, wget2(10)),
                                        ("curl -o", 1, curl())],
                          dict(link, rate=4 * MB), "big.bin")
        if "link-capped" in only:
            self.one_file("link-capped", [("quillet-cli -t 4", 4, quillet(4)),
                                          ("quillet-cli -t 10", 10, quillet(10)),
                                          ("aria2c -x4 -s4 -k1M", 4, aria2c(4)),
                                          ("aria2c -x10 -s10 -k1M", 10, aria2c(10)),
                                          ("axel -n 4", 4, axel(4)),
                                          ("axel -n 10", 10, axel(10)),
                                          ("wget2 --max-threads=4 --chunk-size=1M", 4, wget2(4)),
                                          ("wget2 --max-threads=10 --chunk-size=1M", 10,
                                           wget2(10))],
                          dict(link, rate=4 * MB, max_conns=4), "big.bin")
        if "link-small" in only:
            self.small(link)
        clients = [("quillet-cli -t 4", 4, quillet(4)),
                   ("aria2c -x4 -s4 -k1M", 4, aria2c(4)),
                   ("axel -n 4", 4, axel(4)),
                   ("wget2 --max-threads=4 --chunk-size=1M", 4, wget2(4))]
        fast = {"rate": MIB}
        if "link-slow" in only:
            self.one_file("link-slow", clients, dict(fast, slow_nth=2, slow_rate=64 * KIB),
                          "eight.bin")
        if "link-slow-range" in only:
            self.one_file("link-slow-range", clients,
                          dict(fast, slow_range_nth=1, slow_rate=64 * KIB), "eight.bin")
        if only & set(SLOW):
            self.one_file("link-slow-fast", clients, fast, "eight.bin")
        if "link-tail" in only:
            self.one_file("link-tail", [("curl -o", 1, curl())], dict(link, rate=40 * MB),
                          "big.bin")
        if "link-refused" in only:
            self.one_file("link-refused", clients,
                          dict(fast, refuse_nth=2, retry_after=10 ** 9), "four.bin")
            self.one_file("link-refused-plain", clients, fast, "four.bin")

    def small(self, shaping):
        links = os.path.join(self.out_dir, "link-small.txt")
        clients = [
            ("quillet-cli -i FILE -j 5", lambda urls, d: [CLI, "-q", "-j", "5", "--if-exists",
                                                          "replace", "-d", d, "-i", links]),
            ("aria2c -i FILE -j 5", lambda urls, d: ["aria2c", "-q", "-j", "5",
                                                     "--file-allocation=none",
                                                     "--allow-overwrite=true", "-d", d,
                                                     "-i", links]),
            ("wget2 -i FILE --max-threads=5", lambda urls, d: ["wget2", "-q", "--max-threads=5",
                                                               "-P", d, "-i", links]),
            ("curl -Z --parallel-max 5", lambda urls, d: ["curl", "-s", "-Z", "--parallel-max",
                                                          "5", "--output-dir", d,
                                                          "--remote-name-all", *urls]),
        ]
        for rtt in self.rtts:
            for label, make in clients:
                if not self.wanted(label):
                    continue

                def command(link, d, make=make):
                    urls = [link.url(f"/link/{n}") for n in self.small_names]
                    with open(links, "w") as f:
                        f.write("".join(u + "\n" for u in urls))
                    return make(urls, d)

                r = self.measure(label, dict(shaping, rtt_ms=rtt), command, self.small_names)
                self.results.setdefault("link-small", []).append((rtt, label, r))

    def report_lines(self):
        if not self.results:
            return []
        lines = ["## Across a link (bench/shaper.py)", "",
                 "Every row runs through the user-space link of `bench/shaper.py` at the round "
                 "trip in its second column; 0 ms is the same link without delay (the rates and "
                 "caps apply). The sections above are plain loopback, without the link. "
                 "Connections and 503s are counted by the link: the connections it forwarded "
                 "(median of the runs) and the refusals of each run.", ""]
        lines += self.table("link-one", f"One range: {self.big // MIB} MiB, 40 MB/s for the "
                            "connection and the link", "curl -o", model_rate=40 * MB)
        lines += self.table("link-many", f"{self.big // MIB} MiB, each connection 4 MB/s, "
                            "40 MB/s in total", ("aria2c -x10 -s10 -k1M", "axel -n 10"),
                            model_rate=4 * MB)
        lines += self.table("link-capped", f"{self.big // MIB} MiB, each connection 4 MB/s, "
                            "at most 4 open connections per client (503 beyond)", None)
        lines += self.table("link-small", "100 files of 20 000 bytes, 5 at once, 40 MB/s in "
                            "total", "wget2 -i FILE --max-threads=5")
        lines += self.table("link-slow", f"{self.eight // MIB} MiB over 4 connections at "
                            "1 MiB/s, the second at 64 KiB/s", None, model_rate=MIB)
        lines += self.table("link-slow-range", f"{self.eight // MIB} MiB over 4 connections "
                            "at 1 MiB/s, the first that asks for a range at 64 KiB/s", None,
                            model_rate=MIB)
        lines += self.table("link-refused", f"{self.four // MIB} MiB over 4 connections at "
                            "1 MiB/s, the second answered 503 with Retry-After 1000000000",
                            None)
        lines += self.table("link-tail", f"The tail measure's check: one curl stream of "
                            f"{self.big // MIB} MiB at 40 MB/s", None)
        return lines

    def table(self, section, title, ref, model_rate=0.0):
        """One table: ref is the label (or labels, the faster counts) the "vs" column divides
        by; model_rate gives a "vs model" column of size / (connections x rate), the link's
        40 MB/s at most; capped rows compare with the same client at 4 connections; slow rows
        with the same client without the slow connection and with the 3 fast ones alone;
        refused rows with the same client without the refusal."""
        rows = self.results.get(section)
        if not rows:
            return []
        size = {"link-small": 100 * 20000, "link-slow": self.eight, "link-slow-range": self.eight,
                "link-refused": self.four}.get(section, self.big)
        refs = (ref,) if isinstance(ref, str) else (ref or ())
        head = "| client | round trip | wall s | MB/s | CPU s | connections | 503s | ok |"
        extra = []
        if refs:
            extra.append("vs " + " / ".join(refs) + (" (the faster)" if len(refs) > 1 else ""))
        if section == "link-capped":
            extra.append("vs the same client at 4 connections")
        if section in SLOW:
            extra += ["without the slow connection: wall s", "vs without",
                      "vs the 3 fast ones alone (size / 3 MiB/s)"]
        elif section == "link-refused":
            extra += ["without the refusal: wall s", "vs without"]
        elif model_rate:
            extra.append("vs model: size / (connections x rate)")
        extra += ["median 1 % ms", "last 1 % / median 1 % (each run)",
                  "largest 1 % / median (which 1 %, each run)"]
        if section in BASELINES:
            extra.append("without: last 1 % / median 1 %")
        lines = [f"### {title}", "", head + "".join(f" {e} |" for e in extra),
                 "|---" * (8 + len(extra)) + "|"]
        by = {(rtt, label): r for rtt, label, r in rows}
        for rtt, label, r in rows:
            cells = [label, f"{rtt:g} ms", f"{r['wall']:.2f}", f"{size / MB / r['wall']:.1f}",
                     f"{r['cpu']:.2f}", f"{r['conns']:g}",
                     " ".join(map(str, r["refused"])),
                     r["ok"] + (f" ({r['timed_out']} over {self.timeout:g} s)"
                                if r["timed_out"] else "")]
            if refs:
                walls = [by[(rtt, x)]["wall"] for x in refs if (rtt, x) in by]
                walls = [w for w in walls if w == w]
                cells.append(f"{r['wall'] / min(walls):.2f}" if walls else "")
            if section == "link-capped":
                four = by.get((rtt, label.replace("10", "4")))
                cells.append(f"{r['wall'] / four['wall']:.2f}" if four else "")
            if section in BASELINES:
                base = {(t, x): v for t, x, v in self.results.get(BASELINES[section], [])}
                f = base.get((rtt, label))
                cells += [f"{f['wall']:.2f}" if f else "",
                          f"{r['wall'] / f['wall']:.2f}" if f else ""]
            if section in SLOW:
                cells.append(f"{r['wall'] / (size / (3 * model_rate)):.2f}")
            elif model_rate:
                model = size / min(r["n"] * model_rate, 40 * MB)
                cells.append(f"{r['wall'] / model:.2f}")
            cells += [f"{r['tail_median_ms']:.1f}",
                      f"{r['tail_last']:.2f} ({' '.join(map(str, r['tail_runs']))})",
                      f"{r['tail_largest']:.2f} ({' '.join(map(str, r['tail_largest_at']))})"]
            if section in BASELINES:
                f = base.get((rtt, label))
                cells.append(f"{f['tail_last']:.2f}" if f else "")
            lines.append("| " + " | ".join(cells) + " |")
        lines.append("")
        return lines
