#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The man pages render without warnings and document what the programs
# offer: a section for every subcommand `qxnet --help` lists, every option
# `qxnet-printer-sim --help` lists.
#   man_pages_test.sh QXNET QXNET_PAGE SIMULATOR SIMULATOR_PAGE
set -euo pipefail
qxnet=$1 qxnet_page=$2 sim=$3 sim_page=$4
command -v man >/dev/null || { echo "man is not installed"; exit 77; }
fail=0
render() {  # page -> plain text; fails on any warning of man or groff
    local err
    err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null) || true
    if [[ -n $err ]]; then echo "FAIL: $1 renders with warnings:"; echo "$err"; fail=1; fi
    MANWIDTH=80 man -E UTF-8 -l "$1" 2>/dev/null | col -b
}

text=$(render "$qxnet_page")
grep -q '^NAME' <<<"$text" && grep -q '^SYNOPSIS' <<<"$text" || { echo "FAIL: $qxnet_page lacks NAME or SYNOPSIS"; fail=1; }
commands=$("$qxnet" --help | sed -n '/^Subcommands:/,$p' | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[[ -n $commands ]] || { echo "FAIL: no subcommands in qxnet --help"; exit 1; }
for c in $commands; do
    # Each command has its own subsection, headed by its name.
    if ! grep -qE "^   $c( |\$)" <<<"$text"; then
        echo "FAIL: $qxnet_page has no section for the command '$c' (docs/cli.md: add a '## $c' section)"
        fail=1
    fi
done

text=$(render "$sim_page")
options=$("$sim" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
[[ -n $options ]] || { echo "FAIL: no options in qxnet-printer-sim --help"; exit 1; }
for o in $options; do
    if ! grep -q -- "$o" <<<"$text"; then
        echo "FAIL: $sim_page does not mention $o (docs/simulator.md)"
        fail=1
    fi
done
((fail == 0)) && echo "man pages: ok ($(wc -w <<<"$commands") commands, $(wc -w <<<"$options") simulator options)"
exit $fail
