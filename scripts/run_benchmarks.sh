#!/usr/bin/env bash
# Runs every benchmark and prints its figures: the C++ ones built from
# bench/*_bench.cpp (under a display, since some open a window) and the
# interpreter-level ones in bench/*_bench.rb.
set -uo pipefail
build=${BUILD:-build}
libdir=${KELVANE_LIB:-lib}
runner=$(mktemp)
cat > "$runner" <<SCRIPT
#!/usr/bin/env bash
status=0
for bin in $build/*_bench; do
  [[ -x "\$bin" ]] || continue
  echo "== \$bin"
  "\$bin" || status=1
done
for rb in bench/*_bench.rb; do
  [[ -f "\$rb" ]] || continue
  echo "== \$rb"
  ruby -I "$libdir" -I test/support "\$rb" || status=1
done
exit \$status
SCRIPT
chmod +x "$runner"
KELVANE_HEADLESS=1 scripts/with_display.sh "$runner"
rc=$?
rm -f "$runner"
exit $rc
