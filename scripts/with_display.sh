#!/usr/bin/env bash
# Runs a command with an X display: the caller's own when it answers (and
# KELVANE_HEADLESS is not set), otherwise a private Xvfb server.
set -euo pipefail
if [[ -z "${KELVANE_HEADLESS:-}" && -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
# Servers started side by side (the long stress runs) would all try the same
# first free display number: each starts its search somewhere else.
exec xvfb-run -a -n $((100 + RANDOM % 20000)) -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
