#!/usr/bin/env bash
# Installs what is missing, builds orvo and starts it: the window when a
# display exists, else headless mode (it prints the page's URL).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
install_apt_deps
cmake --preset release >/dev/null
cmake --build --preset release --target orvo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  set -- --headless "$@"
fi
exec "$ROOT/build/release/orvo" "$@"
