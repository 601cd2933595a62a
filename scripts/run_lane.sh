#!/usr/bin/env bash
# Runs one lane of make test (a shell command line), its output shown as it
# comes and kept in LANE_LOG_DIR/NAME.log; a lane that fails leaves
# NAME.failed beside it, for scripts/summarise_lanes.sh.
#
#   run_lane.sh NAME COMMAND-LINE
set -uo pipefail
name=$1 command=$2
dir=${LANE_LOG_DIR:-}
if [[ -z $dir ]]; then
  bash -c "$command"
  exit $?
fi
mkdir -p "$dir"
rm -f "$dir/$name.failed"
bash -c "$command" 2>&1 | tee "$dir/$name.log"
status=${PIPESTATUS[0]}
[[ $status -ne 0 ]] && echo "$status" >"$dir/$name.failed"
exit "$status"
