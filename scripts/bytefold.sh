#!/usr/bin/env bash
# One entry for a fresh Debian 12 machine: install what is missing, build, then
#   run    start the program (needs a display; see README for Xvfb)
#   test   run the whole test suite (plain build, then the fuzz targets for a bounded time, then
#          the sanitizer build)
#   build  only build
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-build}

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins libgl-dev libxcb1-dev
  qt6-wayland libwayland-dev wayland-protocols sway wl-clipboard wtype xwayland
  fonts-arphic-uming fonts-dejavu-core fontconfig
  clang libclang-rt-14-dev
  xvfb xauth xclip time coreutils util-linux passwd
  dpkg-dev file lintian appstream man-db
  dbus-daemon dbus-x11 at-spi2-core python3-pyatspi strace orca openbox
  fuse3 python3-fusepy
  fcitx5 fcitx5-chewing fcitx5-frontend-qt6 ibus ibus-chewing xdotool qt6-gtk-platformtheme
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$here/$dir" -j "$jobs"
}

case "$mode" in
  build) build build ;;
  run)
    build build
    exec "$here/build/app/bytefold"
    ;;
  test)
    export QT_QPA_PLATFORM=offscreen
    build build
    ctest --test-dir "$here/build" --output-on-failure -j "$jobs"
    # Each fuzz target for a bounded time under ASan + UBSan (clang, build-fuzz); a finding fails the run.
    for target in convert document reflow budget; do
      bash "$here/fuzz/run.sh" "$target" "${BYTEFOLD_FUZZ_SECONDS:-60}"
    done
    build build-asan -DBYTEFOLD_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir "$here/build-asan" --output-on-failure -j "$jobs"
    ;;
  *) echo "usage: $0 [build|run|test]" >&2; exit 2 ;;
esac
