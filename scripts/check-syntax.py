#!/usr/bin/env python3
"""Syntax-only check of the C++ back end, for the self-diagnosis.

Runs the compiler of every entry of the build's compile commands with
-fsyntax-only (nothing is built or written) and prints one line per message:
"error: file:line:col: text" or "warning: file:line:col: text". Notes and
context lines are left out; a message that several files repeat (from a
shared header) is printed once. Exit code 1 when there is an error or a file
could not be checked, else 0.

Usage: check-syntax.py [compile_commands.json]   (default: build/compile_commands.json)
"""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

JOBS = 4
MESSAGE = re.compile(r"^(.*?):(\d+):(\d+): (fatal error|error|warning): (.*)$")
BARE = re.compile(r"^[^:\s]+: (fatal error|error|warning): (.*)$")
# Options that name outputs: dropped together with their value.
WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
# Options that only ask for outputs.
ALONE = {"-c", "-MD", "-MMD"}


def syntax_only(args):
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in WITH_VALUE:
            skip = True
            continue
        if a in ALONE:
            continue
        out.append(a)
    return out + ["-fsyntax-only", "-fdiagnostics-color=never"]


def check(entry):
    args = entry.get("arguments") or shlex.split(entry.get("command", ""))
    folder = entry.get("directory") or "."
    try:
        done = subprocess.run(syntax_only(args), cwd=folder, capture_output=True, text=True, errors="replace")
    except OSError as err:
        return [f"error: {entry.get('file', '?')}: {err}"], True
    lines = []
    for raw in done.stderr.splitlines():
        m = MESSAGE.match(raw)
        if m:
            kind = "error" if "error" in m.group(4) else "warning"
            lines.append(f"{kind}: {m.group(1)}:{m.group(2)}:{m.group(3)}: {m.group(5)}")
            continue
        b = BARE.match(raw)
        if b:
            lines.append(f"{'error' if 'error' in b.group(1) else 'warning'}: {b.group(2)}")
    failed = done.returncode != 0
    if failed and not any(l.startswith("error") for l in lines):
        lines.append(f"error: {entry.get('file', '?')}: compiler exit code {done.returncode}")
    return lines, failed


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join("build", "compile_commands.json")
    try:
        with open(path, encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError) as err:
        print(f"error: {path}: {err}")
        return 1
    seen = set()
    failed = False
    with ThreadPoolExecutor(max_workers=JOBS) as pool:
        for lines, bad in pool.map(check, entries):
            failed = failed or bad
            for line in lines:
                if line not in seen:
                    seen.add(line)
                    print(line, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
