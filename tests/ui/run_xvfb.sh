#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs a test on a private Xvfb display with software rendering and no
# session bus; exits 77 (skipped) when Xvfb is missing.
command -v Xvfb >/dev/null 2>&1 || exit 77
T=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$T/dpy" 2>"$T/xvfb.log" &
X=$!
i=0
while [ ! -s "$T/dpy" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$T/dpy" ]; then kill $X 2>/dev/null; rm -rf "$T"; exit 77; fi
DISPLAY=:$(cat "$T/dpy") GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=none \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qxnet-test-bus "$@"
rc=$?
kill $X; wait $X 2>/dev/null
rm -rf "$T"
exit $rc
