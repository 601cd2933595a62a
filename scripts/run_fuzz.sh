#!/usr/bin/env bash
# Builds the image-loader (BMP, TGA, PNG, JPEG) and sound-loader fuzz targets (libFuzzer with AddressSanitizer and
# UBSan, straight from the engine's image and core sources) and runs each
# from seeds written by the unit tests. Usage: run_fuzz.sh short|long
#   short: a quick pass of each target (part of `make test`)
#   long:  a few minutes each (`make fuzz`)
# A crash leaves its input in build-fuzz/crashes/ and fails the run; add it as
# a row of the loader tables in test/unit/image_test.cpp.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-short}
# The short pass is the same on every machine: a fixed seed, a fresh corpus
# and a fixed number of runs (a slower machine runs a prefix of the same
# inputs within its time). The long pass explores afresh each time.
case "$mode" in
  short) seconds=${FUZZ_SECONDS:-15} fixed=(-seed=1 -runs="${FUZZ_RUNS:-100000}") ;;
  long) seconds=${FUZZ_SECONDS:-180} fixed=() ;;
  *) echo "usage: $0 short|long" >&2; exit 2 ;;
esac
build=${BUILD:-build}
out=build-fuzz
mkdir -p "$out/crashes"

# Seeds: the files of the loader tables, written by the unit-test binary.
if [[ ! -x "$build/kelvane_unit_tests" ]]; then
  cmake -S . -B "$build" -DKELVANE_LIB_OUTPUT="$PWD/lib" -DKELVANE_TESTS=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-6}" --target kelvane_unit_tests >/dev/null
fi
rm -rf "$out/seeds"
KELVANE_FUZZ_SEEDS="$PWD/$out/seeds" "$build/kelvane_unit_tests" --gtest_filter='FuzzSeeds.*' >/dev/null
# Real encoded tones beside them, so the decoders see their own streams.
tone="$out/seeds/sound/tone.wav"
sox -n -r 8000 -c 1 -b 16 "$tone" synth 0.05 sine 440 vol 0.5
sox "$tone" "$out/seeds/sound/tone.ogg"
sox "$tone" "$out/seeds/sound/tone.flac"
lame --quiet -b 32 "$tone" "$out/seeds/sound/tone.mp3"
for d in bmp tga png jpg sound; do
  if [[ -z "$(ls -A "$out/seeds/$d" 2>/dev/null)" ]]; then
    echo "no fuzz seeds in $out/seeds/$d (is $build/kelvane_unit_tests up to date?)" >&2
    exit 1
  fi
done

sources=(image/*.cpp core/*.cpp)
targets=(bitmap targa png jpeg)
# The PNG and JPEG loaders decode through system libraries.
libs=(-lspng -lturbojpeg)
for target in "${targets[@]}"; do
  bin="$out/${target}_fuzz"
  if [[ ! -x "$bin" ]] || [[ -n "$(find fuzz image core -newer "$bin" -name '*.[ch]*' -print -quit)" ]]; then
    clang++ -std=c++20 -O1 -g -I. -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -fno-omit-frame-pointer -pthread "fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" -o "$bin"
  fi
done
# The sound loading path: the engine's container checks and SDL2_mixer's
# decoders (the posted end events need the event pool of scene/).
sound_sources=(audio/*.cpp core/*.cpp scene/*.cpp image/*.cpp text/*.cpp)
bin="$out/sound_fuzz"
if [[ ! -x "$bin" ]] || [[ -n "$(find fuzz audio core scene image text -newer "$bin" -name '*.[ch]*' -print -quit)" ]]; then
  clang++ -std=c++20 -O1 -g -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -pthread fuzz/sound_fuzz.cpp "${sound_sources[@]}" -lSDL2_mixer -lSDL2 "${libs[@]}" \
    $(pkg-config --cflags --libs freetype2 fontconfig) -o "$bin"
fi
targets+=(sound)

# The targets fuzz side by side (each is one process on one core), so the
# long form takes the time of one.
pids=()
for target in "${targets[@]}"; do
  suffix=${target/bitmap/bmp}
  suffix=${suffix/targa/tga}
  suffix=${suffix/jpeg/jpg}
  # The decoder libraries keep caches for the process, which the leak check
  # would report at exit.
  leaks=1
  [[ $target == sound ]] && leaks=0
  corpus="$out/corpus/$target"
  [[ $mode == short ]] && corpus="$out/corpus-short/$target" && rm -rf "$corpus"
  mkdir -p "$corpus"
  echo "== fuzz $target for ${seconds}s"
  # A legal image may be as large as 256 MiB, so the allocation limit sits above it.
  ASAN_OPTIONS=detect_leaks=$leaks:allocator_may_return_null=1 \
    "$out/${target}_fuzz" -max_total_time="$seconds" "${fixed[@]}" -max_len=16384 -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=600 \
    -print_final_stats=1 -artifact_prefix="$out/crashes/${target}-" "$corpus" "$out/seeds/$suffix" \
    >"$out/${target}.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    echo "fuzz $target FAILED; see $out/${target}.log and $out/crashes/"
    tail -n 40 "$out/${target}.log"
    status=1
  else
    echo -n "fuzz $target: "
    grep -E '^stat::number_of_executed_units|^stat::new_units_added|^stat::peak_rss_mb' "$out/${target}.log" | tr '\n' ' '
    echo
  fi
done
exit $status
