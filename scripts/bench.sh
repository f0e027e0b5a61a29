#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks (extra arguments go to
# Google Benchmark, e.g. --benchmark_filter=Sanitize).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"
install_apt_deps
cmake --preset release >/dev/null
cmake --build --preset release --target orvo_bench
exec "$ROOT/build/release/bench/orvo_bench" "$@"
