# The C++ suites through CTest (dev preset: ASan + UBSan, warnings as errors).
cd "$ROOT"
log="$(mktemp)"
if ! { cmake --preset dev >/dev/null && cmake --build --preset dev; } >"$log" 2>&1; then
  tail -n 60 "$log"; rm -f "$log"
  echo "cpp-build 0 1" >> "$ORVO_SUITE_RESULTS"
  exit 0
fi
rm -f "$log"
out="$(mktemp)"
ctest --preset dev 2>&1 | tee "$out" | grep -E -v '(Test +#[0-9]+: .* Passed|^ +Start +[0-9]+:)'
total=$(grep -E -o 'tests failed out of [0-9]+' "$out" | grep -E -o '[0-9]+$')
nfail=$(grep -E -o '[0-9]+ tests failed' "$out" | grep -E -o '^[0-9]+')
# CTest counts a skipped test as passed; report it apart.
nskip=$(grep -c -E '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$out")
rm -f "$out"
if [ -z "$total" ]; then
  echo "cpp 0 1" >> "$ORVO_SUITE_RESULTS"
else
  echo "cpp $((total - nfail - nskip)) $nfail $nskip" >> "$ORVO_SUITE_RESULTS"
fi
