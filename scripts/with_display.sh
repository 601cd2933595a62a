#!/usr/bin/env bash
# Runs a command with an X display: the caller's own when it answers (and
# KELVANE_HEADLESS is not set), otherwise a private Xvfb server.
set -euo pipefail
if [[ -z "${KELVANE_HEADLESS:-}" && -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
