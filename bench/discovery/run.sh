#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times `qxnet discover --host 127.0.0.2-127.0.0.129 --details --json` over
# 128 simulated printers on loopback: wall and CPU time, peak RSS and the
# number of printers listed, for RUNS runs (default 10).
#   bench/discovery/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
sim="$build/qxnet-printer-sim"
qx="$build/qxnet"
[ -x "$sim" ] && [ -x "$qx" ] || { echo "build qxnet_cli and qxnet-printer-sim in $build first" >&2; exit 2; }
out=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; rm -rf "$out"' EXIT
"$sim" --printers 128 --base 127.0.0.2 >"$out/sim.log" &
simpid=$!
for _ in $(seq 50); do grep -q '^ready' "$out/sim.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$out/sim.log" || { echo "simulator did not start" >&2; exit 1; }
printf 'run  printers  wall_s  user_s  sys_s  maxrss_kb\n'
for i in $(seq "$runs"); do
  /usr/bin/time -f '%e %U %S %M' -o "$out/time" \
    "$qx" --json discover --host 127.0.0.2-127.0.0.129 --details >"$out/doc.json"
  n=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(sum(1 for p in d["printers"] if p["usable"] and "settings" in p))' "$out/doc.json")
  read -r wall user sys rss <"$out/time"
  printf '%3d  %8d  %6s  %6s  %5s  %9s\n' "$i" "$n" "$wall" "$user" "$sys" "$rss"
done
