#!/usr/bin/env bash
# Keeps the architecture honest: only binding/ sees the interpreter, only
# render/ sees GL, GLUT or Xlib, and no folder includes one above it.
# Layers, lowest first: core/; image/ (core/ only); any other folder of
# subsystem code, such as audio/ or text/ (core/ and image/ only, unless
# listed below); scene/, which may include all of those; render/; binding/.
# audio/ and gamepad/ may also include scene/ (they post events), so scene/
# may not include them.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
# The source folders: those of cmake/sources.txt and any other folder that
# holds C++ sources, apart from the tests, benchmarks and fuzzers.
source_folders() {
  { grep -E '^[a-z]' cmake/sources.txt | awk '{print $1}'
    ls -d */ | tr -d / ; } | sort -u | while read -r dir; do
    case "$dir" in test|bench|fuzz|examples|docs|lib|ext|cmake|scripts|build*) continue ;; esac
    compgen -G "$dir/*.cpp" >/dev/null || compgen -G "$dir/*.h" >/dev/null || continue
    echo "$dir"
  done
}

# The folders a folder may include from (besides itself).
allowed_below() {
  case "$1" in
    core) echo "" ;;
    scene) echo "$(source_folders | grep -vxE 'scene|render|binding|audio|gamepad' | tr '\n' ' ')" ;;
    render) echo "$(source_folders | grep -vxE 'render|binding' | tr '\n' ' ')" ;;
    binding) echo "$(source_folders | tr '\n' ' ')" ;;
    image) echo "core" ;;
    # Sound posts its end events into the scene's event queue, beside the
    # window's input; scene/ never includes audio/.
    audio) echo "core image scene" ;;
    # Controllers post their events the same way.
    gamepad) echo "core image scene" ;;
    *) echo "core image" ;;
  esac
}

folders=$(source_folders)
ruby_hits=$(for dir in $folders; do [[ "$dir" == binding ]] || grep -lE '#include\s*[<"]ruby' "$dir"/*.cpp "$dir"/*.h 2>/dev/null; done)
if [[ -n "$ruby_hits" ]]; then
  echo "interpreter headers outside binding/: $ruby_hits"; status=1
fi

for dir in $folders; do
  allowed=" $dir $(allowed_below "$dir") "
  while IFS=: read -r file line text; do
    [[ -z "$file" ]] && continue
    target=$(sed -nE 's|^\s*#\s*include\s*"([^/"]+)/.*|\1|p' <<<"$text")
    [[ -z "$target" ]] && continue
    grep -qxF "$target" <<<"$folders" || continue
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $dir/ includes $target/, a layer above it"; status=1
    fi
  done < <(grep -nE '^\s*#\s*include\s*"' "$dir"/*.cpp "$dir"/*.h 2>/dev/null)
done

gl_hits=$(for dir in $folders; do [[ "$dir" == render ]] || grep -lE '#include\s*[<"](GL/|X11/)' "$dir"/*.cpp "$dir"/*.h 2>/dev/null; done)
if [[ -n "$gl_hits" ]]; then
  echo "GL/GLUT/X headers outside render/: $gl_hits"; status=1
fi
sdl_hits=$(grep -lE '#include\s*[<"]SDL' $(for dir in $folders; do [[ "$dir" == audio || "$dir" == gamepad ]] || echo "$dir"; done) -r 2>/dev/null)
if [[ -n "$sdl_hits" ]]; then
  echo "SDL headers outside audio/ and gamepad/: $sdl_hits"; status=1
fi
[[ $status -eq 0 ]] && echo "layers: binding/ alone includes the interpreter, render/ alone includes GL, audio/ and gamepad/ alone include SDL, no folder includes a layer above it"
exit $status
