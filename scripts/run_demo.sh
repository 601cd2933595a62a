#!/usr/bin/env bash
# Runs examples/demo.rb: in the caller's window system when a display answers,
# otherwise under Xvfb, where the demo saves screenshots and ends by itself.
set -euo pipefail
if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec ruby -I lib examples/demo.rb "$@"
fi
mkdir -p screenshots
KELVANE_DEMO_SCREENSHOTS="$(pwd)/screenshots" KELVANE_HEADLESS=1 \
  scripts/with_display.sh ruby -I lib examples/demo.rb "$@"
