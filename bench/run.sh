#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The performance table in one command: each library call against its raw
# baseline in the same run, their instruction counts, and whole `qxnet
# discover` runs over simulated printers with their peak RSS.
#   bench/run.sh [BUILD_DIR] [RUNS]
# BUILD_DIR (default build-bench) is a build with -DQXNET_BENCH=ON, e.g.
#   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQXNET_BENCH=ON
#   cmake --build build-bench
# Runs in a private network namespace of its own (it re-runs itself under
# `unshare -n`, which needs root): the simulated printers take 127.0.0.2 ...
# and 127.1.0.0/22 there, and nothing reaches a real network.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${2:-5}
if [ "${QXNET_BENCH_NETNS:-}" != 1 ]; then
  exec unshare -n -- env QXNET_BENCH_NETNS=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$runs"
fi
ratios="$build/bench/ratios/ratios"
sim="$build/qxnet-printer-sim"
qx="$build/qxnet"
udp="$build/bench/startup/udp_round_trip"
for f in "$ratios" "$sim" "$qx" "$udp"; do
  [ -x "$f" ] || { echo "missing $f: build $build with -DQXNET_BENCH=ON first" >&2; exit 2; }
done
out=$(mktemp -d)
simpid=
stop_sim() { [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null; simpid=; }
trap 'stop_sim; rm -rf "$out"' EXIT

echo "== time, interleaved pairs (median microseconds, median of the per-pair ratios)"
"$ratios"

if command -v valgrind >/dev/null; then
  echo
  echo "== instructions per call (valgrind --tool=callgrind, client side only: (120 calls - 20 calls) / 100)"
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  instr() {  # case, function to count in
    local n a b
    for n in 20 120; do
      valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$2" "$ratios" --only "$1" "$n" \
        2>"$out/cg.log" >/dev/null
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/cg.log" >"$out/n$n"
    done
    a=$(cat "$out/n20"); b=$(cat "$out/n120")
    echo $(((b - a) / 100))
  }
  printf '%-18s %12s %12s %7s\n' case library baseline ratio
  for c in current_basic:GetCurrentBasicParamFromTagDoc capability_basic:GetAvailBasicParamFromTagDoc \
           apsearch_64:GetAPSearchFromTagDoc apsearch_128:GetAPSearchFromTagDoc apsearch_255:GetAPSearchFromTagDoc; do
    name=${c%%:*} fn=${c#*:}
    lib=$(instr "$name" "$fn") base=$(instr "$name.base" '*pugiParse*')
    printf '%-18s %12d %12d %6sx\n' "$name" "$lib" "$base" "$(ratio "$lib" "$base")"
  done
  printf '%-18s %12d %12s\n' ncc_get "$(instr ncc_get GetNCCParameter)" "(client side)"
  lib=$(instr udp_command TMLX_Get_Version_Info) base=$(instr udp_command.base '*RawUdp::roundTrip*')
  printf '%-18s %12d %12d %6sx\n' udp_command "$lib" "$base" "$(ratio "$lib" "$base")"
fi

start_sim() {
  "$sim" "$@" >"$out/sim.log" &
  simpid=$!
  for _ in $(seq 100); do grep -q '^ready' "$out/sim.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready' "$out/sim.log" || { echo "simulator did not start" >&2; exit 1; }
}
discover() {  # label, expected printers, qxnet arguments...
  local label=$1 want=$2
  shift 2
  : >"$out/times"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$out/time" "$qx" --json discover "$@" >"$out/doc.json"
    n=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(sum(1 for p in d["printers"] if p["usable"]))' "$out/doc.json")
    echo "$(cat "$out/time") $n" >>"$out/times"
  done
  python3 - "$label" "$want" "$out/times" <<'EOF'
import statistics, sys
label, want, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rows = [l.split() for l in open(path) if l.strip()]
wall = statistics.median(float(r[0]) for r in rows)
rss = statistics.median(int(r[1]) for r in rows)
listed = min(int(r[2]) for r in rows)
print(f"{label:<44} {wall:8.3f} {rss:10d} {listed:5d}/{want}")
EOF
}
echo
echo "== start-up, whole processes in turn (median wall ms of each, median of the per-pair ratios)"
printf '%-44s %8s %8s %8s\n' pair A_ms B_ms A/B
python3 bench/startup/pairs.py "qxnet --help / true" 200 -- "$qx" --help -- true
start_sim --printers 1 --base 127.0.0.2
python3 bench/startup/pairs.py "discover --host, 1 printer / raw UDP trip" 200 -- \
  "$qx" --json discover --host 127.0.0.2 -- "$udp" 127.0.0.2
stop_sim
echo "shared objects loaded (LD_DEBUG=files):"
for args in "--help" "--json discover --host 127.0.0.9" "--json show 127.0.0.9"; do
  # shellcheck disable=SC2086
  n=$(LD_DEBUG=files "$qx" $args 2>&1 >/dev/null | grep -c 'calling init:' || true)
  mods=$(LD_DEBUG=files "$qx" $args 2>&1 >/dev/null | grep -o 'qxnet-[a-z-]*\.so' | sort -u | tr '\n' ' ' || true)
  printf '  %-40s %3d  modules: %s\n' "qxnet $args" "$n" "${mods:-none}"
done
if command -v valgrind >/dev/null; then
  whole() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'; }
  a=$(whole "$qx" --help) b=$(whole true)
  printf '  instructions, whole process: qxnet --help %d, true %d (%sx)\n' "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", a / b }')"
fi

# Whole `qxnet discover` runs: median wall seconds and median peak RSS of RUNS.
echo
echo "== qxnet discover, $runs runs each (median wall seconds and peak RSS KiB; usable printers listed)"
printf '%-44s %8s %10s %9s\n' run wall_s maxrss_kb listed
start_sim --printers 128 --base 127.0.0.2 --fault delay=20ms
discover "--details, 128 printers, 20 ms per reply" 128 --host 127.0.0.2-127.0.0.129 --details
stop_sim
start_sim --printers 128 --base 127.0.0.2
discover "--details, 128 printers, no delay" 128 --host 127.0.0.2-127.0.0.129 --details
stop_sim
hosts=(--host 127.1.0.0-127.1.0.255 --host 127.1.1.0-127.1.1.255 --host 127.1.2.0-127.1.2.255
       --host 127.1.3.0-127.1.3.255)
start_sim --printers 1024 --base 127.1.0.0 --fault delay=20ms
discover "--details, 1024 printers, 20 ms per reply" 1024 "${hosts[@]}" --details
python3 bench/discovery/rss_parts.py "$qx" --json discover "${hosts[@]}" --details
stop_sim
start_sim --printers 1024 --base 127.1.0.0
discover "1024 printers by unicast" 1024 "${hosts[@]}"
discover "--details, 1024 printers by unicast" 1024 "${hosts[@]}" --details
stop_sim
