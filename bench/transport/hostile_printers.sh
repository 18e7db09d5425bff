#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# How long `qxnet show` takes against a silent-after-accept and a trickling
# printer (TCP time-out 30 s), and how long a command takes to end after
# SIGINT. Run from the build directory inside a private network namespace:
#   unshare -n -- sh -c 'ip link set lo up && ../bench/transport/hostile_printers.sh'
set -u
sim=./qxnet-printer-sim
cat >/tmp/qxnet-bench-hostile.json <<JSON
{"scanMs": 60000, "printers": [
  {"address": "127.0.100.70", "faults": "tcp-silent"},
  {"address": "127.0.100.71", "faults": "trickle=2000ms"},
  {"address": "127.0.100.72"},
  {"address": "127.0.100.73", "faults": "tcp-silent,mute=0x11"}]}
JSON
$sim --config /tmp/qxnet-bench-hostile.json >/dev/null & simpid=$!
sleep 0.5
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
for a in 127.0.100.70 127.0.100.71; do
  t=$(date +%s%N); ./qxnet show $a >/dev/null 2>&1; rc=$?
  echo "show $a: exit $rc after $(ms $t) ms"
done
# .73 never answers the session end either: the release runs out its 500 ms.
for cmd in "show 127.0.100.70" "show 127.0.100.71" "ap-search 127.0.100.72" "show 127.0.100.73"; do
  ./qxnet $cmd >/dev/null 2>&1 & pid=$!
  sleep 1.5; t=$(date +%s%N); kill -INT $pid; wait $pid; rc=$?
  echo "SIGINT during $cmd: exit $rc after $(ms $t) ms"
done
kill $simpid; wait $simpid 2>/dev/null
rm -f /tmp/qxnet-bench-hostile.json
