#!/usr/bin/env bash
# Runs each Ruby test file in its own interpreter (the engine starts once per
# process), under one private X server. Usage: run_ruby_tests.sh LIBDIR [FILES...]
# RUBY_PRELOAD is put in LD_PRELOAD of the ruby processes only (sanitizer runs).
set -uo pipefail
libdir=$1; shift
files=("$@")
[[ ${#files[@]} -eq 0 ]] && files=(test/ruby/test_*.rb test/e2e/test_*.rb)
runner=$(mktemp)
cat > "$runner" <<SCRIPT
#!/usr/bin/env bash
failed=0
for f in ${files[*]}; do
  echo "== \$f"
  if ! env \${RUBY_PRELOAD:+LD_PRELOAD=\$RUBY_PRELOAD} KELVANE_LIB="$libdir" timeout ${KELVANE_TEST_TIMEOUT:-300} ruby -I "$libdir" -I test/support "\$f"; then
    echo "FAILED: \$f"
    failed=\$((failed + 1))
  fi
done
exit \$failed
SCRIPT
chmod +x "$runner"
KELVANE_HEADLESS=1 scripts/with_display.sh "$runner"
rc=$?
rm -f "$runner"
exit $rc
