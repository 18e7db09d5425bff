#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the built fuzz targets for a bounded time each; builds nothing.
#   tests/fuzz/run.sh <seconds-per-target>
# Targets are looked for in $QXNET_FUZZ_BUILD (default build-asan), built by
# scripts/test --sanitize or scripts/fuzz-long (which builds and runs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:?usage: tests/fuzz/run.sh <seconds-per-target>}
build=${QXNET_FUZZ_BUILD:-build-asan}
shopt -s nullglob
targets=("$build"/tests/fuzz/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets built in $build (see the header of $0); nothing run"
  exit 0
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  work=tests/fuzz/corpus-run/$name
  mkdir -p "$work"
  # The seed corpus (the tag-document targets share one) and the named
  # regression inputs; new finds go to the work folder only.
  seeds=tests/fuzz/corpus/$name
  [[ $name == fuzz_tagdoc_* ]] && seeds=tests/fuzz/corpus/tagdoc
  dirs=("$work" "$seeds")
  [ -d "tests/fuzz/regressions/$name" ] && dirs+=("tests/fuzz/regressions/$name")
  echo "== $name ($seconds s)"
  if ! "$t" -max_total_time="$seconds" -max_len=16384 -timeout=25 -rss_limit_mb=2048 \
       -artifact_prefix="$work/" "${dirs[@]}" 2>"$work.log"; then
    echo "fuzz: $name failed, see $work.log"; tail -40 "$work.log"; failed=1
  else
    grep -E '^(Done|#[0-9]+ *DONE)' "$work.log" | tail -1 || true
  fi
done
exit $failed
