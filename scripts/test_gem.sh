#!/usr/bin/env bash
# The Ruby way to install: build the gem, install it into a throw-away
# GEM_HOME (compiling the extension from source, with its ri documentation)
# and load it from a folder outside the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
gem build kelvane.gemspec --output "$work/kelvane.gem" >/dev/null 2>&1
export GEM_HOME="$work/gems" GEM_PATH="$work/gems"
MAKEFLAGS="-j$(nproc)" gem install --local --document ri "$work/kelvane.gem" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; exit 1; }
cd "$work"
out=$(ruby -e 'require "kelvane"; print Kelvane::EVENT_TIMER, " ", Sprite.superclass, " ", $LOADED_FEATURES.grep(/kelvane/).first')
case "$out" in
  "10 Shape $work/gems/"*) echo "gem: installed and loaded outside the repository ($out)" ;;
  *) echo "gem: unexpected result: $out"; exit 1 ;;
esac

# The gem loads the Ruby layer, which loads the compiled part beside it and
# carries the version the gem was built with; the compiler warned about nothing.
out=$(ruby -e 'require "kelvane"; print Kelvane::VERSION, " ", $LOADED_FEATURES.grep(/kelvane/).map { |f| File.basename(f) }.sort.join(",")')
version=$(ruby -e 'print Gem::Specification.load(ARGV[0]).version' "$root/kelvane.gemspec")
if [[ "$out" == "$version kelvane.rb,kelvane.so" ]]; then
  echo "gem: kelvane.rb loads kelvane/kelvane.so, Kelvane::VERSION is the gem's ($version)"
else
  echo "gem: unexpected Ruby layer: $out (gem version $version)"; exit 1
fi
if grep -E "warning:" "$work/gems/extensions/"*/*/kelvane-*/gem_make.out; then
  echo "gem: the extension compiled with warnings"; exit 1
fi

# ri shows the engine's methods, which the compiled part defines.
out=$(ri -T Kelvane.start 2>&1 || true)
if grep -q "Kelvane.start(title, width, height)" <<<"$out" && grep -q "Opens a window" <<<"$out"; then
  echo "gem: ri documents Kelvane.start"
else
  echo "gem: ri does not document Kelvane.start: $out"; exit 1
fi

# A machine without the GLUT headers gets told which package to install.
mkdir -p "$work/missing" && cd "$work/missing"
msg=$(ruby -rmkmf -e '
  alias real_have_header have_header
  def have_header(name, *rest) = name == "GL/freeglut.h" ? false : real_have_header(name, *rest)
  load ARGV[0]' "$root/ext/kelvane/extconf.rb" 2>&1 >/dev/null || true)
if grep -q "apt-get install freeglut3-dev" <<<"$msg"; then
  echo "gem: a missing GLUT header names its package (freeglut3-dev)"
else
  echo "gem: no clear message for a missing GLUT header: $msg"; exit 1
fi
