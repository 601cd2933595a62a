#!/usr/bin/env bash
# The sanitizer runtimes' options and preloads of every test lane, written
# once. Sourced by the scripts, it sets the variables below; run with a
# variable's name, it prints that variable's value (the Makefile and CMake
# read them so).
kv_sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kv_sanitizer_stdcxx=$(g++ -print-file-name=libstdc++.so.6)

# The interpreter is a C program: the sanitizer runtime and the C++ runtime
# are preloaded into it (ruby only), or C++ exceptions cannot be intercepted.
KV_ASAN_PRELOAD="$(g++ -print-file-name=libasan.so.8):$kv_sanitizer_stdcxx"
KV_TSAN_PRELOAD="$(g++ -print-file-name=libtsan.so.2):$kv_sanitizer_stdcxx"

# Interpreter runs. The interpreter installs its own signal stacks on its
# threads: the address sanitizer must not unmap them when a cached thread ends.
KV_ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:use_sigaltstack=0
KV_UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
KV_TSAN_OPTIONS="halt_on_error=1 report_signal_unsafe=0 suppressions=$kv_sanitizer_root/test/support/tsan.supp"

# The C++ suites: leaks are looked for, with the suppressions of what the
# libraries keep for the process.
KV_ASAN_UNIT_OPTIONS=detect_leaks=1
KV_LSAN_UNIT_OPTIONS=suppressions=$kv_sanitizer_root/test/support/lsan.supp
KV_TSAN_UNIT_OPTIONS=halt_on_error=1
# The suites that draw: the GL libraries are not built with the sanitizers,
# their allocations live for the process and their worker threads are
# suppressed as in the interpreter runs.
KV_ASAN_DRAWING_OPTIONS=detect_leaks=0

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  [[ $# -eq 1 && $1 == KV_* && -v $1 ]] || { echo "usage: $0 KV_NAME" >&2; exit 2; }
  printf '%s\n' "${!1}"
fi
