#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing. Usage: ensure_deps.sh build|test|demo|bench
set -euo pipefail

build_packages=(cmake g++ make ruby ruby-dev freeglut3-dev libgl1-mesa-dev libglu1-mesa-dev libx11-dev libxcb1-dev)
display_packages=(xvfb xauth xdotool x11-utils imagemagick libgl1-mesa-dri)
test_packages=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-tidy libstb-dev libsdl2-dev)
build_packages+=(libspng-dev libturbojpeg0-dev zlib1g-dev)  # PNG and JPEG decoding; zlib for the unit tests' PNG files
test_packages+=(python3-pil libpng-dev)  # PNG and JPEG files from an independent encoder in the tests; libpng in the loader benchmark
build_packages+=(libsdl2-dev libsdl2-mixer-dev)  # sound
test_packages+=(sox libsox-fmt-all lame vorbis-tools flac)  # sound test files
build_packages+=(libfreetype-dev libfontconfig-dev pkg-config fonts-dejavu-core)  # fonts and text
build_packages+=(libpixman-1-dev)  # 2D composition on the CPU
bench_packages=(love python3-pygame ruby-sdl)  # bunnymark peers
test_packages+=(x11-xkb-utils)  # keyboard layouts switched in the input tests (setxkbmap)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  demo) wanted=("${build_packages[@]}" "${display_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${display_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${display_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 build|test|demo|bench" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo)
else
  echo "Missing packages (${missing[*]}); install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
