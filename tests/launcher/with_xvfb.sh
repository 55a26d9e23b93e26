#!/usr/bin/env bash
# with_xvfb.sh <command...>: runs the command on a virtual display of its own. The server
# picks a free display number itself (-displayfd), so parallel runs never collide.
set -euo pipefail
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
if ! read -r display <&3; then
  echo "with_xvfb.sh: Xvfb did not start" >&2
  exit 1
fi
status=0
DISPLAY=":$display" GDK_BACKEND=x11 NO_AT_BRIDGE=1 "$@" || status=$?
exit "$status"
