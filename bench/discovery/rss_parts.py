#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs a command and samples its /proc/PID/smaps every 5 ms; prints the
resident KiB of the largest sample by part: thread stacks (the 8 MiB
mappings and the main one), other anonymous memory (records, malloc arenas, mapped blocks),
and the loaded objects.
  rss_parts.py COMMAND [ARGS...]"""
import re
import subprocess
import sys
import time

HEAD = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+ *(.*)$")


def sample(pid):
    parts = {"stacks": 0, "anonymous": 0, "objects": 0}
    stacks = 0
    size = name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = HEAD.match(line)
            if m:
                size = int(m.group(2), 16) - int(m.group(1), 16)
                name = m.group(4).strip()
                continue
            if not line.startswith("Rss:"):
                continue
            rss = int(line.split()[1])
            if not name and size == 8 << 20:
                parts["stacks"] += rss
                stacks += 1
            elif name == "[stack]":
                parts["stacks"] += rss
            elif not name or name == "[heap]" or name.startswith("[anon"):
                parts["anonymous"] += rss
            else:
                parts["objects"] += rss
    return parts, stacks


def main():
    proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
    best, threads = None, 0
    while proc.poll() is None:
        try:
            parts, stacks = sample(proc.pid)
        except (OSError, ValueError):
            break
        if best is None or sum(parts.values()) > sum(best.values()):
            best, threads = parts, stacks
        time.sleep(0.005)
    if best is None:
        print("no sample")
        return 1
    print(f"  largest sample {sum(best.values())} KiB: thread stacks {best['stacks']} ({threads} threads), "
          f"anonymous {best['anonymous']}, loaded objects {best['objects']}")
    return proc.wait()


if __name__ == "__main__":
    sys.exit(main())
