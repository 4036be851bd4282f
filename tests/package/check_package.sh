#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack into a scratch folder, its file list and
# dependencies checked, then unpacked into a scratch root (nothing is installed on this system)
# and the unpacked program started on a virtual X server and closed through its window by
# process_test, which must see it end with status 0.
#   check_package.sh CPACK CPACK_CONFIG PROCESS_TEST APP_SOURCE_DIR
set -euo pipefail
cpack=$1 config=$2 process_test=$3 app=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytefold-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

if ! "$cpack" -G DEB --config "$config" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
fi
shopt -s nullglob
debs=("$scratch"/out/*.deb)
((${#debs[@]} == 1)) || fail "expected one .deb, got: ${debs[*]:-none}"
deb=${debs[0]}
name=bytefold_$(dpkg-deb -f "$deb" Version)_$(dpkg --print-architecture).deb
[[ $(basename "$deb") == "$name" ]] || fail "named $(basename "$deb"), not $name"
[[ $(dpkg-deb -f "$deb" Package) == bytefold ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"

# The program, its menu entry and its icon, and nothing else (no tools, tests or test libraries).
expected=(
  ./usr/ ./usr/bin/ ./usr/bin/bytefold
  ./usr/share/ ./usr/share/applications/ ./usr/share/applications/bytefold.desktop
  ./usr/share/icons/ ./usr/share/icons/hicolor/ ./usr/share/icons/hicolor/scalable/
  ./usr/share/icons/hicolor/scalable/apps/ ./usr/share/icons/hicolor/scalable/apps/bytefold.svg
)
listing=$(dpkg-deb -c "$deb")
got=$(awk '{ print $6 }' <<<"$listing" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $got == "$want" ]] || fail "file list differs:"$'\n'"$(diff <(echo "$want") <(echo "$got") || true)"$'\n'"$listing"
grep -Eq '^-rwxr-xr-x root/root .* \./usr/bin/bytefold$' <<<"$listing" || fail "the program is not an executable owned by root: $listing"

# The Qt libraries the program links and the platform plugins Qt loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
cmp "$root/usr/share/applications/bytefold.desktop" "$app/bytefold.desktop" || fail "the desktop entry is not app/bytefold.desktop"
cmp "$root/usr/share/icons/hicolor/scalable/apps/bytefold.svg" "$app/bytefold.svg" || fail "the icon is not app/bytefold.svg"

# A skipped run (no Xvfb) would prove nothing, so only a pass counts.
if ! BYTEFOLD_EXECUTABLE=$root/usr/bin/bytefold "$process_test" >"$scratch/run.log" 2>&1 ||
  grep -q '^\[  SKIPPED \]' "$scratch/run.log" || ! grep -q '^\[  PASSED  \] 1 test' "$scratch/run.log"; then
  cat "$scratch/run.log" >&2
  fail "the unpacked program did not start and end with status 0"
fi
echo "package: $(basename "$deb") holds the program, its entry and icon, depends on Qt 6, and runs unpacked"
