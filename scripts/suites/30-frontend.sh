# The page's unit tests (Vitest with happy-dom).
cd "$ROOT/frontend"
log="$(mktemp)"
if ! { cmp -s package-lock.json node_modules/.orvo-package-lock.json ||
       { npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.orvo-package-lock.json; }; } >"$log" 2>&1; then
  tail -n 40 "$log"; rm -f "$log"
  echo "frontend 0 1" >> "$ORVO_SUITE_RESULTS"
  exit 0
fi
npx vitest run --reporter=json --outputFile="$log.json" >"$log" 2>&1
tail -n 15 "$log"
read -r p f < <(node -e '
  try { const r = require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests || (r.success ? 0 : 1)); }
  catch { console.log(0, 1); }' "$log.json")
rm -f "$log" "$log.json"
echo "frontend $p $f" >> "$ORVO_SUITE_RESULTS"
