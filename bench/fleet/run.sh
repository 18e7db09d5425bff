#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# qxnet apply of one file for N simulated printers (default 128) on
# loopback, each reply 20 ms late, with pools of 8 and 32, against the sum
# of one `qxnet set` per printer run one after another. Every run asks for
# a new network name, so every printer changes each time.
#   bench/fleet/run.sh [BUILD_DIR] [PRINTERS] [RUNS]
# Run it inside a network namespace of its own (unshare -n, loopback up)
# when other simulators may be running.
set -euo pipefail
build=${1:-build}
n=${2:-128}
runs=${3:-3}
sim="$build/qxnet-printer-sim"
qx="$build/qxnet"
[ -x "$sim" ] && [ -x "$qx" ] || { echo "build qxnet_cli and qxnet-printer-sim in $build first" >&2; exit 2; }
out=$(mktemp -d)
trap 'kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; rm -rf "$out"' EXIT
"$sim" --printers "$n" --base 127.0.0.2 --fault delay=20ms >"$out/sim.log" &
simpid=$!
for _ in $(seq 100); do grep -q '^ready' "$out/sim.log" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$out/sim.log" || { echo "simulator did not start" >&2; exit 1; }
mapfile -t addrs < <(python3 -c "import ipaddress
for k in range($n): print(ipaddress.IPv4Address('127.0.0.2') + k)")
last=${addrs[-1]}
now() { date +%s.%N; }
secs() { python3 -c "print(f'{$2 - $1:.2f}')"; }
printf 'run  what              wall_s  result\n'
declare -A wall
for i in $(seq "$runs"); do
  for pool in 8 32; do
    printf 'hosts: [127.0.0.2-%s]\ndefaults: {wireless.ssid: Bench%s-%s}\n' "$last" "$i" "$pool" >"$out/fleet.yaml"
    t0=$(now)
    "$qx" --json apply "$out/fleet.yaml" --parallel "$pool" >"$out/doc.json"
    t1=$(now)
    changed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["summary"]["changed"])' "$out/doc.json")
    wall[$pool]=$(secs "$t0" "$t1")
    printf '%3d  apply pool %-4s  %6s  %s changed\n' "$i" "$pool" "${wall[$pool]}" "$changed"
  done
  t0=$(now)
  ok=0
  for addr in "${addrs[@]}"; do
    "$qx" set "$addr" "wireless.ssid=BenchSeq$i" >/dev/null && ok=$((ok + 1))
  done
  t1=$(now)
  seq_s=$(secs "$t0" "$t1")
  printf '%3d  %-16s  %6s  %s changed\n' "$i" "set x $n in turn" "$seq_s" "$ok"
  python3 -c "print(f'     apply / sets in turn: pool 8 {${wall[8]} / $seq_s:.3f}, pool 32 {${wall[32]} / $seq_s:.3f}')"
done
