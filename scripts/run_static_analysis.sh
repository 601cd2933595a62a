#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the engine's own
# sources, using the compile commands of a configured build (BUILD, default
# build). Any finding fails the run. Usage: run_static_analysis.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
if [[ ! -f "$build/compile_commands.json" ]]; then
  cmake -S . -B "$build" -DKELVANE_LIB_OUTPUT="$PWD/lib" >/dev/null
fi
files=(core/*.cpp scene/*.cpp image/*.cpp render/*.cpp binding/*.cpp text/*.cpp test/support/*.cpp)
log=$(mktemp)
start=$(date +%s)
status=0
printf '%s\n' "${files[@]}" | xargs -P "${JOBS:-6}" -n 1 clang-tidy -p "$build" --quiet >"$log" 2>&1 || status=1
findings=$(grep -cE '(warning|error): ' "$log" || true)
if [[ $status -ne 0 || $findings -ne 0 ]]; then
  grep -E -A3 '(warning|error): ' "$log" | head -n 200
  echo "static analysis: $findings findings in ${#files[@]} files; FAILED"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
echo "static analysis: clang-tidy, ${#files[@]} files, 0 findings in $(( $(date +%s) - start )) s"
