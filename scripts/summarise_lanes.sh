#!/usr/bin/env bash
# After make test's lanes: for each lane that failed, the lines that say what
# failed (test failures with their messages, sanitizer reports, failed
# files), printed last so that the end of a long log names the cause.
#
#   summarise_lanes.sh LANE_LOG_DIR
set -uo pipefail
dir=$1
shopt -s nullglob
failed=("$dir"/*.failed)
if [[ ${#failed[@]} -eq 0 ]]; then
  echo "make test: every lane passed"
  exit 0
fi
for mark in "${failed[@]}"; do
  name=$(basename "$mark" .failed)
  log="$dir/$name.log"
  echo "==== what failed in the lane $name (status $(cat "$mark"))"
  [[ -f $log ]] || continue
  grep -E -A12 '^ +[0-9]+\) (Failure|Error):|ERROR: AddressSanitizer|WARNING: ThreadSanitizer|runtime error:|^\[  FAILED  \]|^FAILED|FAILED \(status|Errors while running CTest|The following tests FAILED' "$log" |
    head -n 150
done
echo "make test: FAILED lanes: $(for m in "${failed[@]}"; do basename "$m" .failed; done | tr '\n' ' ')"
exit 1
