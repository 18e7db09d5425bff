# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts: runs a command as root, through sudo when the
# script is not run as root. as_root fails (status 126) when neither works;
# can_be_root says whether it would work.
can_be_root() { [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null 2>&1; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): needs root for: $*; run it as root or install sudo" >&2
    return 126
  fi
}
