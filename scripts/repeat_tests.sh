#!/usr/bin/env bash
# Runs the interpreter and end-to-end test files (or the files named) again
# and again, to find the tests that fail only now and then: optionally pinned
# to a few cores and beside a CPU load of its own, in any of the lanes make
# test runs them in. Prints each round's time and failures, then how often
# each test failed.
#
#   repeat_tests.sh [-n ROUNDS] [-c CPUS] [-l LOADERS] [-m LANE] [FILES...]
#
#   -n ROUNDS   how many times (default 5)
#   -c CPUS     run pinned to these cores (a taskset list, e.g. 0,1)
#   -l LOADERS  busy loops kept running beside the tests, on the same cores
#               when -c is given (default 0)
#   -m LANE     plain (lib), tsan (build-tsan/lib under the thread
#               sanitizer), asan (build-asan/lib under the address
#               sanitizer) or gc (asan with the collector at every
#               allocation, as make test's robustness runs); default plain
#
# KELVANE_TEST_JOBS sets how many files run at once (see run_ruby_tests.sh).
# Each round's whole output is kept in REPEAT_LOGS (default a new folder
# under /tmp, named in the first line). Exit status 1 when any round failed.
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=5 cpus="" loaders=0 lane=plain
while getopts "n:c:l:m:" opt; do
  case "$opt" in
    n) rounds=$OPTARG ;;
    c) cpus=$OPTARG ;;
    l) loaders=$OPTARG ;;
    m) lane=$OPTARG ;;
    *) sed -n '2,21p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
files=("$@")

stdcxx=$(g++ -print-file-name=libstdc++.so.6)
case "$lane" in
  plain) runner=(scripts/run_ruby_tests.sh "${PLAIN_LIB:-lib}") ;;
  tsan)
    runner=(env RUBY_PRELOAD="$(g++ -print-file-name=libtsan.so.2):$stdcxx"
            TSAN_OPTIONS="halt_on_error=1 report_signal_unsafe=0 suppressions=$PWD/test/support/tsan.supp"
            scripts/run_ruby_tests.sh "${TSAN_LIB:-build-tsan/lib}") ;;
  asan | gc)
    runner=(env RUBY_PRELOAD="$(g++ -print-file-name=libasan.so.8):$stdcxx"
            ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:use_sigaltstack=0
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
    # The same settings as the short robustness run of make test.
    [[ $lane == gc ]] && runner+=(KELVANE_GC_STRESS=1 KELVANE_GC_STRESS_SECONDS=3 KELVANE_GC_STRESS_TEST_SECONDS=3
                                  KELVANE_GC_STRESS_TIMEOUT_SCALE=4 KELVANE_TEST_TIMEOUT=1200 KELVANE_BUILD="${BUILD:-build}")
    runner+=(scripts/run_ruby_tests.sh "${ASAN_LIB:-build-asan/lib}") ;;
  *) echo "unknown lane $lane (plain, tsan, asan, gc)" >&2; exit 2 ;;
esac
pin=()
[[ -n $cpus ]] && pin=(taskset -c "$cpus")

logs=${REPEAT_LOGS:-$(mktemp -d /tmp/repeat_tests.XXXXXX)}
mkdir -p "$logs"
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; done
  load_pids=()
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT TERM
for ((i = 0; i < loaders; i++)); do
  "${pin[@]}" sh -c 'while :; do :; done' &
  load_pids+=($!)
done

echo "repeat: $rounds rounds, lane $lane${cpus:+, cores $cpus}, $loaders busy loops, ${KELVANE_TEST_JOBS:-default} files at once, logs in $logs"
bad_rounds=0
: >"$logs/failures"
for ((r = 1; r <= rounds; r++)); do
  log="$logs/round$r.log"
  start=$SECONDS
  "${pin[@]}" "${runner[@]}" "${files[@]}" >"$log" 2>&1
  rc=$?
  # Per file section ("== file" up to the next): each failed test as
  # "file Class#test_name" (minitest's "N) Failure:" / "N) Error:" reports),
  # or "file (no test named)" for a file that died before its report.
  all=$(ruby -e '
    file = nil; names = Hash.new { |h, k| h[k] = [] }; failed = []; report = false
    ARGF.each_line do |l|
      if l =~ /\A== (\S+)/ then file = $1
      elsif l =~ /\A +\d+\) (Failure|Error):$/ then report = true
      elsif report then names[file] << l[/\A[^ :\[]+/]; report = false
      elsif l =~ /\AFAILED: (\S+)/ then failed << $1
      end
    end
    failed.each { |f| names[f] << "(no test named)" if names[f].empty? }
    names.each { |f, ts| ts.uniq.each { |t| puts "#{f} #{t}" } }' "$log")
  summary=$(grep -E '^ruby test files:' "$log" | tail -n 1)
  [[ $rc -ne 0 ]] && bad_rounds=$((bad_rounds + 1))
  printf 'round %d: %d s, %s\n' "$r" $((SECONDS - start)) "${summary:-no summary (status $rc)}"
  if [[ -n $all ]]; then
    sed 's/^/    /' <<<"$all"
    printf '%s\n' "$all" >>"$logs/failures"
  fi
done
stop_load

echo "repeat: $((rounds - bad_rounds)) of $rounds rounds passed"
if [[ -s $logs/failures ]]; then
  echo "failed (times, test):"
  sort "$logs/failures" | uniq -c | sort -rn
fi
exit $(( bad_rounds > 0 ))
