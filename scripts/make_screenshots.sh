#!/usr/bin/env bash
# Runs the demo under a private Xvfb, where it plays its scripted tour and
# saves screenshots, and turns them into the small PNGs the README shows:
# docs/demo.png (the scene) and docs/demo_views.png (perspective with
# wireframe, lighting, zoom). Then plays each example game for a moment
# (scripts/example_screenshots.rb) and writes docs/platformer.png,
# docs/typing.png and docs/particles.png. Usage: make_screenshots.sh [LIBDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
lib=${1:-lib}
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
KELVANE_DEMO_SCREENSHOTS="$shots" KELVANE_HEADLESS=1 scripts/with_display.sh ruby -I "$lib" examples/demo.rb >/dev/null
for name in demo demo_perspective demo_lighting demo_zoom; do
  [[ -s "$shots/$name.png" ]] || { echo "make_screenshots: the demo saved no $name.png" >&2; exit 1; }
done
mkdir -p docs
# Captions in DejaVu Sans, which the build installs (fonts-dejavu-core):
# ImageMagick's own default font, Helvetica, is missing on most machines.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[[ -r "$font" ]] || { echo "make_screenshots: no $font (Debian's fonts-dejavu-core)" >&2; exit 1; }
# 64 colours without dithering: the scene is flat colours and text.
convert "$shots/demo.png" -strip -dither None -colors 64 PNG8:docs/demo.png
montage -font "$font" -label "P: perspective, W: wireframe" "$shots/demo_perspective.png" -label "L: lighting" "$shots/demo_lighting.png" \
  -label "Z: zoom" "$shots/demo_zoom.png" -tile 3x1 -geometry 320x240+4+4 -background '#3a3f4f' -fill white \
  -pointsize 13 miff:- |
  convert - -strip -dither None -colors 64 PNG8:docs/demo_views.png
KELVANE_HEADLESS=1 scripts/with_display.sh ruby scripts/example_screenshots.rb "$lib" "$shots"
# The games have gradients (the sparks' glow): a fuller palette.
for name in platformer typing particles; do
  convert "$shots/$name.png" -strip -dither None -colors 128 PNG8:"docs/$name.png"
done
for png in docs/demo.png docs/demo_views.png docs/platformer.png docs/typing.png docs/particles.png; do
  echo "$png: $(identify -format '%wx%h' "$png"), $(($(stat -c %s "$png") / 1024)) KB"
done
