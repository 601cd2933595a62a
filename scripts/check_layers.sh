#!/usr/bin/env bash
# Keeps the architecture honest: only binding/ sees the interpreter, only
# render/ sees GL, GLUT or Xlib.
set -uo pipefail
status=0
ruby_hits=$(grep -lE '#include\s*[<"]ruby' core scene image render text -r 2>/dev/null)
if [[ -n "$ruby_hits" ]]; then
  echo "interpreter headers outside binding/: $ruby_hits"; status=1
fi
gl_hits=$(grep -lE '#include\s*[<"](GL/|X11/)' core scene image binding text -r 2>/dev/null)
if [[ -n "$gl_hits" ]]; then
  echo "GL/GLUT/X headers outside render/: $gl_hits"; status=1
fi
[[ $status -eq 0 ]] && echo "layers: binding/ alone includes the interpreter, render/ alone includes GL"
exit $status
