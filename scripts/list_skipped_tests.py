#!/usr/bin/env python3
"""Lists the tests a ctest run skipped, each with the reason it printed.

Reads ctest's LastTest.log: GoogleTest prints "<file>:<line>: Skipped", the reason, then
"[  SKIPPED ] <Suite>.<Test>"; a test that skips part of its cases prints lines starting
with "skip: " itself. Prints one line per skipped test or part, sorted, nothing when none.
"""
import re
import sys


def skipped(log_text):
    found = set()
    current = None
    reason = None
    for line in log_text.splitlines():
        run = re.match(r"\[ RUN      \] (\S+)", line)
        if run:
            current, reason = run.group(1), None
            continue
        if reason is None and current and re.search(r":\d+: Skipped$", line):
            reason = []
            continue
        done = re.match(r"\[  SKIPPED \] (\S+)", line)
        if done:
            if done.group(1) == current:
                text = " ".join(part.strip() for part in (reason or []) if part.strip())
                found.add(f"{current}: {text or 'no reason given'}")
            current, reason = None, None
            continue
        if reason is not None:
            if line.startswith("[       OK ]") or line.startswith("[  FAILED  ]"):
                current, reason = None, None
            else:
                reason.append(line)
            continue
        if line.startswith("skip: "):
            found.add(line[len("skip: "):].strip())
    return sorted(found)


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        lines = skipped(log.read())
    for line in lines:
        print("  " + line)


if __name__ == "__main__":
    main()
