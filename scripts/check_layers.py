#!/usr/bin/env python3
"""Fails on an include against the layering of the tree.

Each folder may include itself and the folders listed for it, nothing above. Qt stays in
controls/ and app/; libcurl and the internet layer's internal headers stay in
platform/internet/. Prints every offending include as file:line and exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

PLATFORM = ["platform/kernel", "platform/messages", "platform/rtl", "platform/internet",
            "platform/registry"]
# The folders each folder may include besides itself, lowest layer first.
ALLOWED = {
    "platform/kernel": [],
    "platform/messages": ["platform/kernel"],
    "platform/rtl": ["platform/kernel"],
    "platform/internet": ["platform/kernel", "platform/rtl"],
    "platform/registry": ["platform/kernel", "platform/rtl"],
    "engine/foundation": PLATFORM,
    "engine/wininet": PLATFORM + ["engine/foundation"],
    "engine/verify": PLATFORM + ["engine/foundation"],
    "engine/threads": PLATFORM + ["engine/foundation", "engine/wininet", "engine/verify"],
    "engine/manager": PLATFORM + ["engine/foundation", "engine/wininet", "engine/verify",
                                  "engine/threads"],
    "rpc": PLATFORM + ["engine"],
    "controls": PLATFORM + ["engine"],
    "app": PLATFORM + ["engine", "controls", "rpc"],
    "cli": PLATFORM + ["engine", "rpc"],
}
# The one permitted include of a higher layer: the connection owns a synchroniser, which
# serves the calls that must run on the thread that owns the job.
BACK_EDGES = {
    ("engine/wininet/internet_connection.h", "engine/threads/thread_synchronizer.h"),
}
QT_FOLDERS = ("controls", "app")
CURL_FOLDER = "platform/internet"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^(Q[A-Za-z]+|Qt[A-Za-z]*/.*|q[a-z]+\.h)$")


def folder_of(path):
    """The layer folder of a path relative to the root, or None for a path outside them."""
    for folder in sorted(ALLOWED, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def under(path, folder):
    return path == folder or path.startswith(folder + "/")


def check(path):
    rel = path.relative_to(ROOT).as_posix()
    folder = folder_of(rel)
    if folder is None:
        return []
    problems = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        kind, target = m.groups()
        where = f"{rel}:{number}: {target}"
        if kind == "<":
            if QT_HEADER.match(target) and not folder.startswith(QT_FOLDERS):
                problems.append(f"{where}: Qt below the window")
            if target.startswith("curl/") and not under(rel, CURL_FOLDER):
                problems.append(f"{where}: libcurl outside {CURL_FOLDER}/")
            continue
        if under(target, CURL_FOLDER + "/internal") and not under(rel, CURL_FOLDER):
            problems.append(f"{where}: the internet layer's internal header")
            continue
        target_folder = folder_of(target)
        if target_folder is None or target_folder == folder:
            continue
        if any(under(target, allowed) for allowed in ALLOWED[folder]):
            continue
        if (rel, target) in BACK_EDGES:
            continue
        problems.append(f"{where}: {folder}/ may not include {target_folder}/")
    return problems


def main():
    problems = []
    for folder in sorted({f.split("/")[0] for f in ALLOWED}):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in (".h", ".cpp"):
                problems += check(path)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
