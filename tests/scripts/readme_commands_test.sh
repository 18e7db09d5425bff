#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's two commands, run as root on a machine without sudo, as a
# user with sudo and as a user without it, on a copy of the scripts whose
# package tools, build tools and qxnet are stand-ins that record their calls.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL ($case): $*"; failed=1; }

# The two commands, from the README's "The two commands" section.
mapfile -t commands < <(awk '/^## The two commands/{on=1; next} /^## /{on=0} on && /^```/{code=!code; next} on && code' \
  "$src/README.md")
[ "${#commands[@]}" -eq 2 ] || { echo "FAIL: expected two commands in the README, found ${#commands[@]}"; exit 1; }

# Only these tools are on PATH (no sudo unless a case adds one).
tools="bash sh env cat sed tr sort grep awk dirname basename mkdir rm cp chmod ln nproc head tail wc printf true"
make_tree() {
  local dir=$1 uid=$2 sudo=$3
  rm -rf "$dir"; mkdir -p "$dir/bin" "$dir/tree/build-demo"
  cp -r "$src/scripts" "$src/.ci" "$src/README.md" "$dir/tree/"
  for t in $tools; do ln -s "$(command -v "$t")" "$dir/bin/$t"; done
  local log="$dir/calls"
  stub() { printf '#!/bin/bash\n%s\n' "$2" > "$dir/bin/$1"; chmod +x "$dir/bin/$1"; }
  stub id "if [ \"\${1:-}\" = -u ] || [ \"\${1:-}\" = -g ]; then echo $uid; else echo uid=$uid; fi"
  # Every package is missing, so install-deps has to install.
  stub dpkg-query "exit 1"
  for t in apt-get cmake ctest chown; do
    stub $t "echo \"$t uid=\$(id -u) \$*\" >> '$log'"
  done
  if [ "$sudo" = yes ]; then
    stub sudo "echo \"sudo \$*\" >> '$log'; exec env FAKE_ROOT=1 \"\$@\""
    # Under sudo the stand-in id answers 0.
    stub id "if [ -n \"\${FAKE_ROOT:-}\" ]; then u=0; else u=$uid; fi
if [ \"\${1:-}\" = -u ] || [ \"\${1:-}\" = -g ]; then echo \$u; else echo uid=\$u; fi"
  fi
  printf '#!/bin/bash\necho "qxnet $*" >> %q\n' "$log" > "$dir/tree/build-demo/qxnet"
  chmod +x "$dir/tree/build-demo/qxnet"
}

run() {  # run <dir> <command>: 0 when the command succeeded
  (cd "$1/tree" && PATH="$1/bin" bash -c "$2") > "$1/out" 2>&1
}

for case in root-without-sudo user-with-sudo user-without-sudo; do
  d="$work/$case"
  case $case in
    root-without-sudo) make_tree "$d" 0 no ;;
    user-with-sudo) make_tree "$d" 1000 yes ;;
    user-without-sudo) make_tree "$d" 1000 no ;;
  esac
  for cmd in "${commands[@]}"; do
    : > "$d/calls"
    if run "$d" "$cmd"; then ok=yes; else ok=no; fi
    calls=$(cat "$d/calls")
    case $case in
      root-without-sudo)
        [ $ok = yes ] || fail "'$cmd' failed: $(cat "$d/out")"
        grep -q "^apt-get uid=0 install" <<<"$calls" || fail "'$cmd' did not install as root"
        ;;
      user-with-sudo)
        [ $ok = yes ] || fail "'$cmd' failed: $(cat "$d/out")"
        grep -q "^sudo env DEBIAN_FRONTEND=noninteractive apt-get install" <<<"$calls" || fail "'$cmd' did not install through sudo"
        grep -q "^apt-get uid=0 install" <<<"$calls" || fail "'$cmd': apt-get not run as root"
        ;;
      user-without-sudo)
        [ $ok = no ] || fail "'$cmd' succeeded without a way to install"
        grep -q "run it as root or install sudo" "$d/out" || fail "'$cmd' did not say what to do: $(cat "$d/out")"
        ;;
    esac
    if [[ $cmd == *scripts/test* ]]; then
      case $case in
        root-without-sudo)
          grep -q "^ctest uid=0 .*--output-on-failure" <<<"$calls" || fail "tests not run"
          grep -q -- "-LE netns\|-L netns" <<<"$calls" && fail "the namespace tests were split off as root" ;;
        user-with-sudo)
          grep -q "^ctest uid=1000 .*-LE netns" <<<"$calls" || fail "the user's tests not run as the user: $calls"
          grep -q "^ctest uid=0 .*-L netns" <<<"$calls" || fail "the namespace tests not run as root: $calls" ;;
      esac
    fi
    [[ $cmd != *scripts/demo* || $case == user-without-sudo ]] || grep -q "^qxnet demo" <<<"$calls" || fail "demo not run"
  done
done
# The user without sudo, once the packages are there: the tests run, the
# namespace tests skip themselves.
d="$work/user-without-sudo"
case=user-without-sudo-installed
printf '#!/bin/bash\necho "install ok installed"\n' > "$d/bin/dpkg-query"
: > "$d/calls"
run "$d" "${commands[1]}" || fail "'${commands[1]}' failed: $(cat "$d/out")"
grep -q "^ctest uid=1000" "$d/calls" || fail "tests not run"
grep -q "namespace tests will skip" "$d/out" || fail "no word about the skipped namespace tests"
[ $failed = 0 ] && echo "README commands: all cases passed"
exit $failed
