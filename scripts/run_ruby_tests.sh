#!/usr/bin/env bash
# Runs each Ruby test file in its own interpreter (the engine starts once per
# process) under its own private X server, several files side by side; each
# file's output is shown whole once it has ended.
# Usage: run_ruby_tests.sh LIBDIR [FILES...]
# RUBY_PRELOAD is put in LD_PRELOAD of the ruby processes only (sanitizer
# runs); KELVANE_TEST_JOBS files run at once (default: a fifth of the cores:
# make test runs several such suites side by side, and the tests that watch
# a real window must not starve).
set -uo pipefail
libdir=$1; shift
files=("$@")
[[ ${#files[@]} -eq 0 ]] && files=(test/ruby/test_*.rb test/e2e/test_*.rb)
cores=$(nproc)
jobs=${KELVANE_TEST_JOBS:-$(( cores / 5 > 1 ? cores / 5 : 1 ))}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export KELVANE_HEADLESS=1

run_file() {
  local f=$1 log=$2
  {
    echo "== $f"
    if ! scripts/with_display.sh env ${RUBY_PRELOAD:+LD_PRELOAD=$RUBY_PRELOAD} KELVANE_LIB="$libdir" \
         timeout "${KELVANE_TEST_TIMEOUT:-300}" ruby -I "$libdir" -I test/support "$f"; then
      echo "FAILED: $f"
      touch "$log.failed"
    fi
  } >"$log" 2>&1
  flock "$logs/.output" cat "$log"
}

for i in "${!files[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n; done
  run_file "${files[$i]}" "$logs/$i.log" &
done
wait

failed=0
for i in "${!files[@]}"; do
  [[ -e "$logs/$i.log.failed" ]] && failed=$((failed + 1))
done
echo "ruby test files: $(( ${#files[@]} - failed )) passed, $failed failed"
exit $(( failed > 0 ))
