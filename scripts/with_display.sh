#!/usr/bin/env bash
# Runs a command with an X display: the caller's own when it answers (and
# KELVANE_HEADLESS is not set), otherwise a private Xvfb server that lives as
# long as the command.
set -uo pipefail
if [[ -z "${KELVANE_HEADLESS:-}" && -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
# Many servers start side by side (the test files, the stress runs): the
# server picks a free display number itself and writes it once it accepts
# clients, so two servers can never be handed the same number. Without
# -noreset the server resets whenever its last client leaves, and refuses
# the next one for as long as that takes (one example after another).
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
for _ in $(seq 1 1000); do
  [[ -s "$dir/display" ]] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with_display: Xvfb did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
  sleep 0.01
done
if [[ ! -s "$dir/display" ]]; then
  echo "with_display: Xvfb gave no display number within 10 s" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
# The server takes clients without a cookie. An empty authority file, named,
# keeps Xlib from working out a default path per connection (in a buffer of
# its own that two threads opening displays at once would share).
: >"$dir/Xauthority"
export XAUTHORITY="$dir/Xauthority"
"$@"
