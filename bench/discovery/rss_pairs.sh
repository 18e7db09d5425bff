#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Peak RSS and wall time of `qxnet --json discover --details` over 1024
# simulated printers, two builds side by side: runs A and B in turn, PAIRS
# times, with no delay and with 20 ms per reply; prints the median and the
# range of each.
#   bench/discovery/rss_pairs.sh QXNET_A QXNET_B [PAIRS] [SIM]
# Runs in a private network namespace of its own (it re-runs itself under
# `unshare -n`, which needs root); the printers take 127.1.0.0/22 there.
set -euo pipefail
cd "$(dirname "$0")/../.."
a=$1 b=$2 pairs=${3:-9} sim=${4:-build/qxnet-printer-sim}
if [ "${QXNET_BENCH_NETNS:-}" != 1 ]; then
  exec unshare -n -- env QXNET_BENCH_NETNS=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$a" "$b" "$pairs" "$sim"
fi
out=$(mktemp -d)
simpid=
stop_sim() { [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null; simpid=; }
trap 'stop_sim; rm -rf "$out"' EXIT
start_sim() {
  "$sim" "$@" >"$out/sim.log" &
  simpid=$!
  for _ in $(seq 100); do grep -q '^ready' "$out/sim.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready' "$out/sim.log" || { echo "simulator did not start" >&2; exit 1; }
}
hosts=(--host 127.1.0.0-127.1.0.255 --host 127.1.1.0-127.1.1.255 --host 127.1.2.0-127.1.2.255
       --host 127.1.3.0-127.1.3.255)
run() {  # label, qxnet
  /usr/bin/time -f '%e %M' -o "$out/time" "$2" --json discover "${hosts[@]}" --details >"$out/doc.json"
  n=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(sum(1 for p in d["printers"] if p["usable"] and "settings" in p))' "$out/doc.json")
  echo "$1 $(cat "$out/time") $n" >>"$out/rows"
}
report() {  # title
  python3 - "$1" "$out/rows" <<'PY'
import statistics, sys
title, path = sys.argv[1], sys.argv[2]
rows = [l.split() for l in open(path) if l.strip()]
for side in "AB":
    r = [x for x in rows if x[0] == side]
    rss = sorted(int(x[2]) / 1024 for x in r)
    wall = sorted(float(x[1]) for x in r)
    print(f"{title:<24} {side}  rss MiB {statistics.median(rss):6.1f} ({rss[0]:.1f}-{rss[-1]:.1f})"
          f"  wall s {statistics.median(wall):5.2f} ({wall[0]:.2f}-{wall[-1]:.2f})  listed {min(int(x[3]) for x in r)}")
PY
  : >"$out/rows"
}
for fault in "" "--fault delay=20ms"; do
  # shellcheck disable=SC2086
  start_sim --printers 1024 --base 127.1.0.0 $fault
  : >"$out/rows"
  for _ in $(seq "$pairs"); do run A "$a"; run B "$b"; done
  report "${fault:-no delay}"
  stop_sim
done
