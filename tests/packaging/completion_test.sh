#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Shell completion of qxnet: bash completes commands, options, fields and
# their keywords; the zsh script loads.
#   completion_test.sh BASH_COMPLETION ZSH_COMPLETION
set -euo pipefail
bash_script=$1 zsh_script=$2
fail=0

complete_words() {  # words of the command line, the last being completed
    bash --norc -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qxnet; echo "${COMPREPLY[*]}"' \
        _ "$bash_script" "$@"
}
expect() {  # expect "WANTED WORDS" [!UNWANTED...] -- words...
    local want=$1; shift
    local not=()
    while [[ $1 != -- ]]; do not+=("${1#!}"); shift; done
    shift
    local got
    got=" $(complete_words "$@") "
    for w in $want; do
        [[ $got == *" $w "* ]] || { echo "FAIL: '$*' offers [$got], not $w"; fail=1; }
    done
    for w in "${not[@]}"; do
        [[ $got != *" $w "* ]] || { echo "FAIL: '$*' offers $w"; fail=1; }
    done
}

expect "set" '!show' -- qxnet se
expect "--plan --parallel --allow-inline-secrets" -- qxnet apply --
expect "discover show set ap-search demo" -- qxnet ''
expect "--json --debug --version" -- qxnet --
expect "wireless.ssid= wireless.wpa_psk= wireless.ipmode=" '!wired.ipmode=' '!wireless-ap.ssid=' \
    '!wireless.hwaddress=' -- qxnet set 127.0.0.2 wireless.
expect "wired.ipmode=" -- qxnet --json set 127.0.0.2 wireless.ssid=x wired.ip
# Keywords after '=', whether readline split the word at '=' or not.
expect "DHCP" '!MANUAL' -- qxnet set 127.0.0.2 wireless.ipmode = D
expect "AUTOIP DHCP MANUAL" -- qxnet set 127.0.0.2 wired.ipmode =
expect "wireless.auth=SHARED wireless.auth=SHARED_AUTO" '!wireless.auth=OPEN' -- qxnet set 127.0.0.2 wireless.auth=S
expect "on off" -- qxnet set 127.0.0.2 wireless.wpa2on =
# The printer comes first: no field in its place.
expect "" '!misc.pswd=' -- qxnet set ''
expect "--usb --network --host --details --json" -- qxnet discover --
expect "--dry-run" -- qxnet set 127.0.0.2 --d
expect "--settings --firmware" -- qxnet reset 127.0.0.2 --
expect "lo" -- qxnet discover --interface ''

if command -v zsh >/dev/null; then
    zsh -n "$zsh_script" || { echo "FAIL: $zsh_script does not parse"; fail=1; }
    head -1 "$zsh_script" | grep -qx '#compdef qxnet' || { echo "FAIL: $zsh_script lacks #compdef"; fail=1; }
    # Loaded the way compinit loads it: the function is defined and names
    # every command.
    out=$(zsh -f -c 'autoload -Uz compinit && compinit -u -D; fpath=("$1" $fpath); autoload -Uz +X _qxnet; functions _qxnet' \
        _ "$(dirname "$zsh_script")" 2>&1) || { echo "FAIL: zsh cannot load _qxnet: $out"; fail=1; }
    for c in discover show set ap-search reset demo; do
        [[ $out == *"'$c:"* ]] || { echo "FAIL: zsh completion lacks the command $c"; fail=1; }
    done
    # What an interactive zsh offers.
    zexpect() {  # line, wanted words
        local got
        got=" $(timeout 60 zsh -f "$(dirname "$0")/zsh_complete.zsh" "$(dirname "$zsh_script")" "$1" | tr '\n' ' ') "
        for w in $2; do
            [[ $got == *" $w "* ]] || { echo "FAIL: zsh offers [$got] for '$1', not $w"; fail=1; }
        done
    }
    zexpect "qxnet se" "set"
    zexpect "qxnet set 127.0.0.2 wireless." "wireless.ssid wireless.wpa_psk wireless.ipmode"
    zexpect "qxnet set 127.0.0.2 wired.ipmode=" "AUTOIP DHCP MANUAL"
    zexpect "qxnet discover --" "--usb --host --json"
fi
((fail == 0)) && echo "completion: ok"
exit $fail
