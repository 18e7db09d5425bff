#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The udev rule parses and tags the maker's USB printers (and only them)
# with uaccess: `udevadm test` on devices emulated by umockdev, with the
# rule alone in place (the system's rules hidden: they tag printer-class
# devices themselves) inside a mount namespace of this test, so nothing on
# the machine changes. With --installed, also that udev reads the installed
# rule among the system's.
#   udev_rule_test.sh RULE DEVICE.umockdev      the rule from the build
#   udev_rule_test.sh --installed DEVICE.umockdev   the rule the package installed
set -euo pipefail
[[ $(id -u) == 0 ]] || { echo "needs root (a mount namespace)"; exit 77; }
for p in umockdev-run udevadm unshare; do
    command -v $p >/dev/null || { echo "$p is not installed"; exit 77; }
done
unshare -m --propagation private true 2>/dev/null || { echo "cannot make a mount namespace"; exit 77; }
rule=$1 device=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/rules" "$work/empty"
installed=
if [[ $rule == --installed ]]; then
    for f in /usr/lib/udev/rules.d/70-qxnet.rules /lib/udev/rules.d/70-qxnet.rules; do
        [[ -e $f ]] && { installed=$f; break; }
    done
    [[ -n $installed ]] || { echo "FAIL: 70-qxnet.rules is not installed"; exit 1; }
    rule=$installed
fi
cp "$rule" "$work/rules/"
# The same device of another vendor, and the maker's device.
sed -e 's/^A: idVendor=.*/A: idVendor=1234/' -e 's|usb1/1-1|usb1/1-2|' -e 's|001/002|001/003|' \
    -e 's/^E: DEVNUM=.*/E: DEVNUM=003/' -e 's/^A: devnum=.*/A: devnum=3/' "$device" >"$work/other.umockdev"
run() {  # device file, sysfs path, [system] -> udevadm test output
    # udevadm test writes its result to /run/udev: a tmpfs of our own.
    unshare -m --propagation private sh -c '
        mount -t tmpfs tmpfs /run || exit 1
        if [ -z "$5" ]; then
            mount --bind "$1" /etc/udev/rules.d || exit 1
            for d in /usr/lib/udev/rules.d /lib/udev/rules.d; do
                [ -d "$d" ] && { mount --bind "$2" "$d" || exit 1; }
            done
        fi
        exec umockdev-run -d "$3" -- udevadm test --action=add "$4"' \
        _ "$work/rules" "$work/empty" "$1" "$2" "${3:-}" 2>&1
}
fail=0
# Newer udev checks rule files itself.
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rule" || { echo "FAIL: udevadm verify $rule"; fail=1; }
fi
out=$(run "$device" /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1)
grep -q '^Reading rules file: .*/70-qxnet.rules$' <<<"$out" || { echo "FAIL: udev did not read 70-qxnet.rules"; fail=1; }
if grep -E '70-qxnet.rules:[0-9]+' <<<"$out"; then echo "FAIL: udev reports problems in the rule"; fail=1; fi
grep -q '^TAGS=.*:uaccess:' <<<"$out" || { echo "FAIL: the maker's printer is not tagged uaccess"; echo "$out" | tail -5; fail=1; }
out=$(run "$work/other.umockdev" /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2)
if grep -q '^TAGS=.*:uaccess:' <<<"$out"; then echo "FAIL: another vendor's device is tagged uaccess"; fail=1; fi
if [[ -n $installed ]]; then
    out=$(run "$device" /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1 system)
    grep -q "^Reading rules file: $installed\$" <<<"$out" || { echo "FAIL: udev does not read $installed"; fail=1; }
    if grep -E '70-qxnet.rules:[0-9]+' <<<"$out"; then echo "FAIL: udev reports problems in the rule"; fail=1; fi
fi
((fail == 0)) && echo "udev rule: ok"
exit $fail
