# End to end: orvo --headless in Debian's Chromium (playwright-core), and the
# desktop window under Xvfb. Uses the dev build of 20-cpp.
cd "$ROOT"
bin="$ROOT/build/dev/orvo"
if [ ! -x "$bin" ]; then
  echo "no $bin (the C++ build failed?)"
  echo "e2e 0 1" >> "$ORVO_SUITE_RESULTS"
  exit 0
fi
# WebKit and fontconfig keep caches until exit; leak reports there are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
total_p=0
total_f=0
run_check() {
  local out
  out="$(mktemp)"
  timeout 600 "$@" 2>&1 | tee "$out" | grep -E '^(PASS|FAIL)'
  if line=$(grep -E '^RESULT [0-9]+ [0-9]+$' "$out" | tail -n 1); then
    read -r _ p f <<<"$line"
  else
    tail -n 30 "$out"; p=0; f=1
  fi
  rm -f "$out"
  total_p=$((total_p + p))
  total_f=$((total_f + f))
}
cd "$ROOT/frontend"
run_check node e2e/headless.e2e.mjs "$bin"
run_check xvfb-run -a -s "-screen 0 1280x800x24" node e2e/window.e2e.mjs "$bin"
echo "e2e $total_p $total_f" >> "$ORVO_SUITE_RESULTS"
