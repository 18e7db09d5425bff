#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The cableless exchange against the simulator's setup server:
#   - `qxnet cableless get` as a whole process against one curl process that
#     posts the same seven requests over one connection (the floor);
#   - the whole `cableless setup` of `qxnet demo` (simulated Wi-Fi; 10.0 s
#     of it is the wait before leaving the user's network).
#   bench/cableless/run.sh [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR]
# BUILD_DIR (default build-bench) is a build with -DQXNET_BENCH=ON; with
# OTHER_BUILD_DIR (e.g. a build of an earlier commit) its qxnet runs
# interleaved with the first one. Medians of RUNS runs (default 20; the
# setup 3). Runs in a private network namespace (unshare -n, needs root).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
runs=${2:-20}
other=${3:-}
if [ "${QXNET_BENCH_NETNS:-}" != 1 ]; then
  exec unshare -n -- env QXNET_BENCH_NETNS=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$runs" "$other"
fi
bodies="$build/bench/cableless/cableless_bodies"
for f in "$bodies" "$build/qxnet" "$build/qxnet-printer-sim"; do
  [ -x "$f" ] || { echo "missing $f: build $build with -DQXNET_BENCH=ON first" >&2; exit 2; }
done
out=$(mktemp -d)
simpid=
stop_sim() { [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null; simpid=; }
trap 'stop_sim; rm -rf "$out"' EXIT
"$bodies" "$out"
addr=127.0.70.40:8443
"$build/qxnet-printer-sim" --base 127.0.70.40 --setup --setup-port 8443 --scan-ms 0 >"$out/sim" 2>&1 &
simpid=$!
for _ in $(seq 100); do grep -q '^ready' "$out/sim" && break; sleep 0.05; done

url() { echo "https://$addr/setup/$1"; }
curl_chain=(curl -sk --noproxy '*' -o /dev/null
  "$(url CLSC.cgi)" --data-binary "@$out/1-version")
for b in 2-start-occupancy 3-job-start 4-get-0 5-get-128 6-job-end 7-end-occupancy; do
  curl_chain+=(--next -sk --noproxy '*' -o /dev/null "$(url NCC/WLANSettingMode.cgi)" --data-binary "@$out/$b")
done

echo "== cableless get vs one curl over one connection (median ms of $runs interleaved runs)"
python3 - "$runs" "$build/qxnet" "$other" "$addr" "${curl_chain[@]}" <<'PY'
import statistics, subprocess, sys, time
runs, qx, other, addr = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
chain = sys.argv[5:]
cmds = {"qxnet": [qx, "cableless", "get", "--address", addr], "curl": chain,
        "qxnet --version": [qx, "--version"]}  # the process alone: start-up
if other:
    cmds["qxnet (other build)"] = [other + "/qxnet", "cableless", "get", "--address", addr]
t = {k: [] for k in cmds}
for i in range(runs):
    for name in (list(cmds) if i % 2 == 0 else list(reversed(list(cmds)))):
        s = time.perf_counter()
        r = subprocess.run(cmds[name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t[name].append((time.perf_counter() - s) * 1000)
        if r.returncode != 0:
            sys.exit(f"{name} failed ({r.returncode})")
med = {k: statistics.median(v) for k, v in t.items()}
for k in cmds:
    ratios = [a / b for a, b in zip(t[k], t["curl"])]
    print(f"{k:22s} {med[k]:8.1f} ms   {statistics.median(ratios):5.2f}x curl")
PY
stop_sim

echo
echo "== whole cableless setup in qxnet demo (seconds from its command to the next step; median of 3)"
python3 - "$build/qxnet" "$other" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
def setup_seconds(qx):
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        p = subprocess.Popen([qx, "demo"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        start = end = None
        for line in p.stdout:
            if line.startswith("$ qxnet cableless setup"):
                start = time.perf_counter()
            elif start and end is None and (line.startswith("$ ") or line.startswith("== ") or "Back on" in line):
                end = time.perf_counter()
        p.wait()
        return None if start is None or end is None else end - start
for label, qx in (("qxnet", sys.argv[1]), ("qxnet (other build)", sys.argv[2] + "/qxnet" if sys.argv[2] else "")):
    if not qx:
        continue
    values = [v for v in (setup_seconds(qx) for _ in range(3)) if v is not None]
    print(f"{label:22s} " + (f"{statistics.median(values):6.2f} s" if values else "no setup step seen"))
PY
