#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The qxnet.printers collection under ansible-playbook (connection local)
# against simulated printers on loopback (127.0.171.x): check mode plans and
# sends nothing, diff mode shows old and new, apply changes, a second run is
# ok with nothing changed, a key given as a secret appears nowhere, facts.
#   ansible_test.sh BIN_DIR COLLECTIONS_DIR
set -euo pipefail
bin=$1 collections=$2
command -v ansible-playbook >/dev/null || { echo "ansible-playbook missing: skipped"; exit 77; }
T=$(mktemp -d)
sim_pid=
cleanup() { [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$T"; }
trap cleanup EXIT

cat > "$T/sim.json" <<'J'
{"printers": [
  {"address": "127.0.171.2", "model": "QX 1000", "serial": "AN1"},
  {"address": "127.0.171.3", "model": "QX 1000", "serial": "AN2"},
  {"address": "127.0.171.4", "model": "QX 500", "serial": "AN3", "extra": {"profile": "wired-only"}}]}
J
mkfifo "$T/ready"
"$bin/qxnet-printer-sim" --config "$T/sim.json" > "$T/ready" & sim_pid=$!
read -r -t 30 line < "$T/ready" || { echo "FAIL: the simulator did not get ready"; exit 1; }

key='ansible-vaulted-key-77'
cat > "$T/site.yml" <<Y
- hosts: localhost
  gather_facts: false
  vars:
    floor_key: "$key"
  tasks:
    - name: Wireless printers join Floor7
      qxnet.printers.settings:
        qxnet: "$bin/qxnet"
        hosts: [127.0.171.2-127.0.171.4]
        printers:
          - model: QX 1000
            settings: {wireless.ssid: Floor7}
            secrets: {wireless.wpa_psk: "{{ floor_key }}"}
          - serial: AN3
            settings: {misc.SMBon: 1}
    - name: Read one back
      qxnet.printers.facts:
        qxnet: "$bin/qxnet"
        printers: [127.0.171.2]
    - name: Its network name is the new one (or, in check mode, still the old one)
      ansible.builtin.assert:
        that: (qxnet_printers['127.0.171.2'].settings.wireless.ssid == 'Floor7') != ansible_check_mode
Y
cd "$T"  # no ansible.cfg of the tree is read
export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_LOCAL_TEMP=$T/tmp ANSIBLE_REMOTE_TEMP=$T/tmp \
  ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 \
  ANSIBLE_HOME=$T/home ANSIBLE_RETRY_FILES_ENABLED=0
fail=0
play() {  # play NAME ARGS...: runs the playbook; the output in $T/NAME.out
  local name=$1; shift
  ansible-playbook -i localhost, -c local "$T/site.yml" "$@" > "$T/$name.out" 2>&1 || { echo "FAIL: $name"; fail=1; }
  grep -q "$key" "$T/$name.out" && { echo "FAIL: $name printed the key"; fail=1; }
  grep "^localhost" "$T/$name.out" | sed "s/^/$name: /"
}
expect() {  # expect NAME PATTERN
  grep -Eq "$2" "$T/$1.out" || { echo "FAIL: $1: no '$2'"; fail=1; }
}
play check --check --diff -v
expect check 'localhost +: ok=3 +changed=1 '
expect check '"wireless.ssid": "home-net"'   # diff: before
expect check '"wireless.ssid": "Floor7"'     # diff: after
expect check '"misc.SMBon": 1'
play apply --diff
expect apply 'localhost +: ok=3 +changed=1 '
play again
expect again 'localhost +: ok=3 +changed=0 '
[ $fail = 0 ] || for f in "$T"/*.out; do echo "== $f"; cat "$f"; done
exit $fail
