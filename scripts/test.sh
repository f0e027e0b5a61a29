#!/usr/bin/env bash
# Installs what is missing, builds the dev preset and runs every suite.
# Ends with one line "N passed, N failed"; non-zero exit on any failure.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

install_apt_deps || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

ORVO_SUITE_RESULTS="$(mktemp)"
export ORVO_SUITE_RESULTS
trap 'rm -f "$ORVO_SUITE_RESULTS"' EXIT

# Each suite appends "name passed failed [skipped]" to $ORVO_SUITE_RESULTS.
for suite in "$ROOT"/scripts/suites/*.sh; do
  echo "== suite $(basename "$suite" .sh)"
  bash "$suite" || true
done

passed=0
failed=0
skipped=0
while read -r name p f s; do
  s=${s:-0}
  echo "suite $name: $p passed, $f failed, $s skipped"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
done < "$ORVO_SUITE_RESULTS"
if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
