#!/usr/bin/env bash
# Robustness runs through the interpreter: the interpreter test suite with
# the collector at every allocation (AddressSanitizer + UBSan build), the
# argument fuzzer (same build), the soak (plain build for memory, thread
# sanitizer build for races) and the process ends (plain and address builds;
# the long form adds the process-life table: fork, daemon, a lost display)
# and the assets (fonts replaced on disk, sound calls in forked children,
# the memory of loops that drop large objects).
#
#   run_stress.sh short|long [gc] [args] [soak] [ends] [text] [assets]
#
# short: the forms `make test` runs; long: the forms `make stress` runs.
# Without item names every item runs, side by side (the long forms together
# with 30 minutes of fuzzing per image loader). Libraries: PLAIN_LIB (lib), ASAN_LIB
# (build-asan/lib), TSAN_LIB (build-tsan/lib); BUILD (build) holds the test
# tools. Each item prints its figures; any failure fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
mode=${1:-short}
shift || true
case "$mode" in
  short | long) ;;
  *) echo "usage: $0 short|long [gc] [args] [soak] [ends] [text] [assets]" >&2; exit 2 ;;
esac
items=("$@")
if [[ ${#items[@]} -eq 0 ]]; then
  # The items run side by side (the long forms take from ten minutes to most
  # of an hour each, and run together with the image-loader fuzzing,
  # FUZZ_SECONDS per target), each into its own log, shown in turn once all
  # have ended.
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
  pids=()
  names=(gc args soak ends text assets)
  for item in "${names[@]}"; do
    "$0" "$mode" "$item" >"$logs/$item.log" 2>&1 &
    pids+=($!)
  done
  if [[ $mode == long ]]; then
    FUZZ_SECONDS=${FUZZ_SECONDS:-1800} scripts/run_fuzz.sh long >"$logs/fuzz.log" 2>&1 &
    pids+=($!)
    names+=(fuzz)
  fi
  status=0
  bad=()
  for i in "${!names[@]}"; do
    if ! wait "${pids[$i]}"; then
      status=1
      bad+=("${names[$i]}")
    fi
  done
  for item in "${names[@]}"; do cat "$logs/$item.log"; done
  if [[ $status -ne 0 ]]; then
    echo "stress ($mode): FAILED: ${bad[*]}"
  else
    echo "stress ($mode): every item passed"
  fi
  exit $status
fi
[[ ${#items[@]} -eq 0 ]] && items=(gc args soak ends text assets)

plain_lib=${PLAIN_LIB:-lib}
asan_lib=${ASAN_LIB:-build-asan/lib}
tsan_lib=${TSAN_LIB:-build-tsan/lib}
build=${BUILD:-build}
source scripts/sanitizer_env.sh
asan_env=(LD_PRELOAD="$KV_ASAN_PRELOAD" ASAN_OPTIONS="$KV_ASAN_OPTIONS" UBSAN_OPTIONS="$KV_UBSAN_OPTIONS")
tsan_env=(LD_PRELOAD="$KV_TSAN_PRELOAD" TSAN_OPTIONS="$KV_TSAN_OPTIONS")
export KELVANE_HEADLESS=1
failed=()

# Runs a ruby script under a private X server with the given environment;
# its output is shown and kept in $log. A sanitizer report fails it even
# when the status does not.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run_script() {
  local id=$1 name=$2; shift 2
  echo "== $name"
  local start=$SECONDS
  scripts/with_display.sh env "$@" >"$log" 2>&1
  local rc=$?
  cat "$log"
  if [[ $rc -ne 0 ]] || grep -qE 'ERROR: AddressSanitizer|WARNING: ThreadSanitizer|runtime error:' "$log"; then
    echo "$name FAILED (status $rc)"
    failed+=("$id")
  fi
  echo "-- $name: $((SECONDS - start)) s"
}

for item in "${items[@]}"; do
  case "$item" in
    gc)
      # Every test file; in every interpreter a test starts and in each test
      # body, the collector runs at every allocation for the first seconds
      # (short: 3 s each; long: 120 s of every interpreter, 3 s of every
      # test body, whose later work is the harness's: screenshots unpacked
      # into strings, quadratic under stress).
      cap=$([[ $mode == short ]] && echo "${GC_STRESS_SECONDS:-3}" || echo "${GC_STRESS_SECONDS:-120}")
      test_cap=$([[ $mode == short ]] && echo "$cap" || echo "${GC_STRESS_TEST_SECONDS:-3}")
      scale=$([[ $mode == short ]] && echo 4 || echo 20)
      echo "== gc: interpreter tests with GC.stress for the first ${cap} s of every interpreter and ${test_cap} s of every test (address sanitizer)"
      start=$SECONDS
      gc_run() {
        KELVANE_GC_STRESS=1 KELVANE_GC_STRESS_SECONDS=$cap KELVANE_GC_STRESS_TEST_SECONDS=$test_cap \
          KELVANE_GC_STRESS_TIMEOUT_SCALE=$scale \
          KELVANE_TEST_TIMEOUT=$((300 * scale)) KELVANE_BUILD=$build RUBY_PRELOAD=$KV_ASAN_PRELOAD \
          ASAN_OPTIONS=$KV_ASAN_OPTIONS UBSAN_OPTIONS=$KV_UBSAN_OPTIONS scripts/run_ruby_tests.sh "$asan_lib" "$@"
      }
      # The runner takes the files side by side, each under its own X server
      # (the long form takes minutes per file).
      gc_jobs=$([[ $mode == short ]] && echo "${KELVANE_TEST_JOBS:-}" || echo "${KELVANE_STRESS_JOBS:-6}")
      KELVANE_TEST_JOBS=$gc_jobs gc_run >"$log" 2>&1 || failed+=(gc)
      grep -E '^== |runs, .* assertions|^FAILED' "$log"
      if [[ " ${failed[*]} " == *" gc "* ]]; then
        # Whole failure messages: a hung script's carries its output and
        # every thread's native stack after the script itself.
        grep -E -A200 "^ +[0-9]+\) (Failure|Error):|ERROR: AddressSanitizer|runtime error:" "$log" | head -n 600
        echo "gc FAILED"
      fi
      echo "-- gc: $((SECONDS - start)) s"
      ;;
    args)
      if [[ $mode == short ]]; then
        calls=20000 stressed=500 seed=${KELVANE_FUZZ_SEED:-1}
      else
        calls=1000000 stressed=10000 seed=${KELVANE_FUZZ_SEED:-$RANDOM$RANDOM}
      fi
      run_script args "args: argument fuzzer, $calls calls (address sanitizer)" "${asan_env[@]}" \
        KELVANE_FUZZ_STRESS_CALLS=$stressed ruby -I "$asan_lib" -I test/support test/stress/fuzz_arguments.rb "$calls" "$seed"
      ;;
    soak)
      # Twenty seconds are too short to tell a leak from a scene that read
      # many more events than the last: the short form allows more growth.
      if [[ $mode == short ]]; then
        secs=30 base=10 rss_limit=25
      else
        secs=600 base=60 rss_limit=10
      fi
      # The two builds soak side by side: the plain one's memory is measured,
      # the thread sanitizer's (whose own shadow memory grows) is not.
      plain_log=$(mktemp) tsan_log=$(mktemp)
      start=$SECONDS
      scripts/with_display.sh env KELVANE_SOAK_SECONDS=$secs KELVANE_SOAK_BASELINE=$base KELVANE_SOAK_RSS_LIMIT=$rss_limit \
        ruby -I "$plain_lib" -I test/support test/stress/soak.rb >"$plain_log" 2>&1 &
      plain_pid=$!
      scripts/with_display.sh env "${tsan_env[@]}" KELVANE_SOAK_SECONDS=$secs KELVANE_SOAK_BASELINE=$base KELVANE_SOAK_RSS=0 \
        ruby -I "$tsan_lib" -I test/support test/stress/soak.rb >"$tsan_log" 2>&1 &
      tsan_pid=$!
      wait $plain_pid; plain_rc=$?
      wait $tsan_pid; tsan_rc=$?
      echo "== soak: ${secs} s (plain build)"
      cat "$plain_log"
      [[ $plain_rc -ne 0 ]] && { echo "soak (plain) FAILED (status $plain_rc)"; failed+=(soak-plain); }
      echo "== soak: ${secs} s (thread sanitizer)"
      cat "$tsan_log"
      if [[ $tsan_rc -ne 0 ]] || grep -q 'WARNING: ThreadSanitizer' "$tsan_log"; then
        echo "soak (thread sanitizer) FAILED (status $tsan_rc)"
        failed+=(soak-tsan)
      fi
      rm -f "$plain_log" "$tsan_log"
      echo "-- soak: $((SECONDS - start)) s"
      ;;
    ends)
      runs=$([[ $mode == short ]] && echo 5 || echo 50)
      run_script ends-plain "ends: $runs runs of each way of ending (plain build)" KELVANE_LIB="$plain_lib" KELVANE_BUILD="$build" \
        ruby test/stress/process_ends.rb "$runs"
      run_script ends-asan "ends: $runs runs of each way of ending (address sanitizer)" "${asan_env[@]}" KELVANE_LIB="$asan_lib" \
        KELVANE_BUILD="$build" ruby test/stress/process_ends.rb "$runs"
      # fork, daemon, exec, a lost or stalled display, an interrupted start:
      # each row under an X server of its own (the end-to-end test runs
      # every row once in the interpreter suite).
      if [[ $mode == long ]]; then
        echo "== ends: process life, $runs runs of each row (plain build)"
        start=$SECONDS
        KELVANE_LIB="$plain_lib" ruby -I test/support test/stress/process_life.rb "$runs" || failed+=(process-life)
        echo "-- process life: $((SECONDS - start)) s"
      fi
      ;;
    text)
      # One string replaced every frame: the plain build's resident size
      # must stay flat, the address sanitizer's run looks for bad accesses.
      secs=$([[ $mode == short ]] && echo 10 || echo 60)
      run_script text-plain "text: a string replaced every frame for $secs s (plain build)" \
        KELVANE_CHURN_SECONDS=$secs ruby -I "$plain_lib" test/stress/text_churn.rb
      run_script text-asan "text: a string replaced every frame for $secs s (address sanitizer)" "${asan_env[@]}" \
        KELVANE_CHURN_SECONDS=$secs ruby -I "$asan_lib" test/stress/text_churn.rb
      ;;
    assets)
      # Fonts whose files are replaced while in use and sound calls in forked
      # children, in both builds; the memory of the dropped-object loops in
      # the plain build (the sanitizers' allocators hold freed memory back).
      if [[ $mode == short ]]; then
        rounds=6 children=20 scale=0.25
      else
        rounds=60 children=100 scale=1
      fi
      run_script assets-plain "assets: fonts replaced on disk, sound in $children forked children, dropped-object memory (plain build)" \
        KELVANE_LIB="$plain_lib" ruby test/stress/asset_churn.rb fonts fork memory ROUNDS=$rounds CHILDREN=$children SCALE=$scale
      run_script assets-asan "assets: fonts replaced on disk, sound in $children forked children (address sanitizer)" "${asan_env[@]}" \
        KELVANE_LIB="$asan_lib" ruby test/stress/asset_churn.rb fonts fork ROUNDS=$rounds CHILDREN=$children
      ;;
    *) echo "unknown item $item" >&2; exit 2 ;;
  esac
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "stress ($mode): FAILED: ${failed[*]}"
  exit 1
fi
echo "stress ($mode): ${items[*]} passed"
