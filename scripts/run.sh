#!/usr/bin/env bash
# Installs what is missing, builds orvo and starts it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
install_apt_deps
cmake --preset release >/dev/null
cmake --build --preset release --target orvo
exec "$ROOT/build/release/orvo" "$@"
