#!/usr/bin/env python3
"""How a job's bytes arrive over time, seen from the link: the time each 1 % of them took.

The input is the link's arrival log (bench/shaper.py, `Shaper(..., log=...)` or `--log FILE`):
one record per write towards a client, `seconds connection bytes`, the seconds on one monotonic
clock. The records of all connections together give the job's cumulative bytes over time; the
curve runs straight between two records (the bytes of a record arrived over the gap before it,
behind the link's rate), and the first record counts as arrived at once, since the span runs
from the first data byte to the last.

tail_figures() cuts the span where 1 %, 2 %, ..., 100 % of the bytes had arrived and returns
the time of each 1 % slice, the median slice, the last slice over the median and the largest
slice over the median (and which slice it was). A job whose connections all keep their pace
has a last slice about as long as the median; a connection left alone with the rest of its
range makes the last slices long.

The slices can be no finer than the link's writes: a 1 % slice should span several of them
(at 40 MB/s a write carries up to 10 ms of the rate, 400 KB, so a job of 64 MiB, not 16).

As a program: `tail.py LOG` prints the figures of a log.
"""
import statistics
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the scripts

SLICES = 100


def read_log(path):
    """The records of an arrival log: a list of (seconds, connection, bytes)."""
    records = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3:
                records.append((float(parts[0]), int(parts[1]), int(parts[2])))
    return records


def slice_times(records, slices=SLICES):
    """The seconds each of `slices` equal shares of the bytes took to arrive, in order; empty
    when no byte arrived."""
    points = sorted((t, n) for t, _, n in records if n > 0)
    if not points:
        return []
    total = sum(n for _, n in points)
    # The cumulative curve: (seconds, bytes so far), starting from nothing at the first byte.
    curve = [(points[0][0], 0)]
    done = 0
    for t, n in points:
        done += n
        curve.append((t, done))
    ends = []
    i = 1
    for k in range(1, slices + 1):
        target = total * k / slices
        while curve[i][1] < target:
            i += 1
        (t0, c0), (t1, c1) = curve[i - 1], curve[i]
        ends.append(t0 + (target - c0) / (c1 - c0) * (t1 - t0))
    starts = [curve[0][0]] + ends[:-1]
    return [e - s for s, e in zip(starts, ends)]


def tail_figures(records, slices=SLICES):
    """A dict of the figures, or None when no byte arrived: span_s (first to last byte),
    median_ms and last_ms (slice times), last_ratio (last over median), largest_ratio and
    largest_at (the largest slice over the median, and its number from 1)."""
    times = slice_times(records, slices)
    if not times:
        return None
    median = statistics.median(times)
    largest = max(range(len(times)), key=lambda k: times[k])
    ratio = (lambda x: x / median) if median > 0 else (lambda x: float("inf"))
    return {"span_s": sum(times), "median_ms": median * 1000, "last_ms": times[-1] * 1000,
            "last_ratio": ratio(times[-1]), "largest_ratio": ratio(times[largest]),
            "largest_at": largest + 1}


def describe(fig):
    return (f"span {fig['span_s']:.3f} s; median 1 % {fig['median_ms']:.1f} ms; last 1 % "
            f"{fig['last_ms']:.1f} ms = {fig['last_ratio']:.2f}x the median; largest 1 % "
            f"{fig['largest_ratio']:.2f}x (slice {fig['largest_at']})")


def main(argv):
    if len(argv) != 2:
        print("usage: tail.py LOG", file=sys.stderr)
        return 2
    fig = tail_figures(read_log(argv[1]))
    print(describe(fig) if fig else "no bytes in the log")
    return 0 if fig else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
