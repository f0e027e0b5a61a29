# Every C++ file must be clang-formatted.
cd "$ROOT"
bad=$(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
  xargs -r clang-format --dry-run 2>&1 | grep -o '^[^:]*:[0-9]*:[0-9]*: warning' | cut -d: -f1 | sort -u)
if [ -n "$bad" ]; then
  echo "unformatted (run clang-format -i):"; echo "$bad"
  echo "format 0 1" >> "$ORVO_SUITE_RESULTS"
else
  echo "format 1 0" >> "$ORVO_SUITE_RESULTS"
fi
