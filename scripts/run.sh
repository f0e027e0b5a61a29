#!/usr/bin/env bash
# Installs what is missing, builds orvo and starts it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
install_apt_deps
# Without a real Xray-core in bin/, Debian's v2ray runs behind the xray
# command line. A real binary (or a link to one) dropped there is kept.
mkdir -p "$ROOT/bin"
if [ ! -e "$ROOT/bin/xray" ]; then
  ln -sfn ../engines/xray-v2ray-compat "$ROOT/bin/xray"
fi
cmake --preset release >/dev/null
cmake --build --preset release --target orvo
exec "$ROOT/build/release/orvo" "$@"
