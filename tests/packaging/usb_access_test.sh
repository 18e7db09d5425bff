#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A printer of the maker on USB whose device node this user may not open:
# `qxnet discover --usb` and `qxnet show usb:SERIAL` fail with 13020 and
# name the node and the remedy, instead of an empty list. The printer is
# emulated by umockdev; its node is made unreadable, and root runs qxnet
# without the capabilities that would bypass that. Beside a printer that
# was found (a simulated one on loopback, by unicast) it is a warning.
#   usb_access_test.sh QXNET DEVICE.umockdev [SIMULATOR]
set -euo pipefail
qxnet=$1 device=$2 sim=${3:-}
for p in umockdev-run setpriv; do
    command -v $p >/dev/null || { echo "$p is not installed"; exit 77; }
done
# The umockdev preload comes before the sanitizer runtime in sanitized builds.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
node=/dev/bus/usb/001/002
run() {  # mode of the node, qxnet arguments -> "exit status" line, then the output
    umockdev-run -d "$device" -- sh -c '
        chmod "$1" "$UMOCKDEV_DIR$2"; shift 2
        if [ "$(id -u)" = 0 ]; then set -- setpriv --inh-caps=-all --bounding-set=-all "$@"; fi
        "$@" 2>&1; echo "exit $?"' _ "$1" "$node" "$qxnet" "${@:2}"
}
fail=0
check() {  # name, output, wanted texts...
    local name=$1 out=$2; shift 2
    for want in "$@"; do
        [[ $out == *"$want"* ]] || { echo "FAIL: $name: no '$want' in:"; echo "$out"; fail=1; }
    done
}
out=$(run 000 discover --usb)
check "discover --usb" "$out" "error 13020" "$node" "udev rule" "re-plug" "exit 1"
out=$(run 000 --json discover --usb)
check "--json discover --usb" "$out" '"status": 13020' '"name": "kStatusUSBNoAccess"' "opening $node" "exit 1"
out=$(run 000 show usb:SN0001)
check "show usb:SN0001" "$out" "error 13020" "$node" "exit 1"
# With access the error is gone (the emulated device answers nothing, so
# the list is empty).
out=$(run 666 discover --usb)
check "discover --usb with access" "$out" "No printers found." "exit 0"
[[ $out != *13020* ]] || { echo "FAIL: access reported as denied: $out"; fail=1; }
if [[ -n $sim ]]; then
    address=127.0.130.2
    exec 3< <(exec "$sim" --base "$address")
    sim_pid=$!
    trap 'kill $sim_pid 2>/dev/null || true' EXIT
    read -r -t 10 ready <&3 || true
    [[ $ready == ready* ]] || { echo "FAIL: the simulator did not start: $ready"; exit 1; }
    out=$(run 000 discover --usb --host "$address")
    check "discover --usb --host" "$out" "LAN  $address" "warning: error 13020" "$node" "exit 0"
    out=$(run 000 --json discover --usb --host "$address")
    check "--json discover --usb --host" "$out" "\"address\": \"$address\"" '"warnings"' '"status": 13020' "exit 0"
fi
((fail == 0)) && echo "USB access message: ok"
exit $fail
