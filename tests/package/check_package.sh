#!/usr/bin/env bash
# The Debian package as a user gets it: built with cpack into a scratch folder, its file list and
# dependencies checked, lintian and AppStream's validator run on it, then unpacked into a scratch
# root (nothing is installed on this system) and the unpacked program started on a virtual X
# server and closed through its window by process_test, which must see it end with status 0.
#   check_package.sh CPACK CPACK_CONFIG PROCESS_TEST SOURCE_DIR
set -euo pipefail
cpack=$1 config=$2 process_test=$3 source=$4
app=$source/app
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bytefold-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
# A check that cannot run proves nothing; scripts/bytefold.sh installs these.
for tool in lintian appstreamcli man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/bytefold.sh installs it)"
done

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

# The program, its menu entry, icon, manual page, copyright, changelog and AppStream metadata, and
# nothing else (no tools, tests or test libraries).
metainfo=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$app/bytefold.metainfo.xml").metainfo.xml
expected=(
  ./usr/ ./usr/bin/ ./usr/bin/bytefold
  ./usr/share/ ./usr/share/applications/ ./usr/share/applications/bytefold.desktop
  ./usr/share/icons/ ./usr/share/icons/hicolor/ ./usr/share/icons/hicolor/scalable/
  ./usr/share/icons/hicolor/scalable/apps/ ./usr/share/icons/hicolor/scalable/apps/bytefold.svg
  ./usr/share/man/ ./usr/share/man/man1/ ./usr/share/man/man1/bytefold.1.gz
  ./usr/share/doc/ ./usr/share/doc/bytefold/ ./usr/share/doc/bytefold/copyright
  ./usr/share/doc/bytefold/changelog.gz
  ./usr/share/metainfo/ "./usr/share/metainfo/$metainfo"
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

# Qt's wayland platform, for a Wayland session's own clipboard: recommended, not needed.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -Eq "(^|, )qt6-wayland( |,|$)" <<<"$recommends" || fail "Recommends lacks qt6-wayland: $recommends"

# What a Debian maintainer would be told: no error and no warning (infos may stay).
if ! lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  fail "lintian finds errors or warnings"
fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
cmp "$root/usr/share/applications/bytefold.desktop" "$app/bytefold.desktop" || fail "the desktop entry is not app/bytefold.desktop"
cmp "$root/usr/share/icons/hicolor/scalable/apps/bytefold.svg" "$app/bytefold.svg" || fail "the icon is not app/bytefold.svg"
doc=$root/usr/share/doc/bytefold
zcmp "$root/usr/share/man/man1/bytefold.1.gz" "$app/bytefold.1" || fail "the manual page is not app/bytefold.1"
zcmp "$doc/changelog.gz" "$app/changelog" || fail "the changelog is not app/changelog"
cmp "$doc/copyright" "$app/copyright" || fail "the copyright file is not app/copyright"
cmp "$root/usr/share/metainfo/$metainfo" "$app/bytefold.metainfo.xml" || fail "the metadata is not app/bytefold.metainfo.xml"
# The copyright file's licence is LICENSE's, word for word (from its grant on, as the format
# indents it and keeps the copyright line apart).
licence=$(awk 'FNR == NR { if ($0 == "License: Expat") last = FNR; next } FNR > last' "$doc/copyright" "$doc/copyright" |
  sed 's/^ //; s/^\.$//')
[[ $licence == "$(sed -n '/^Permission/,$p' "$source/LICENSE")" ]] || fail "the copyright file's licence text is not LICENSE's"
version=$(dpkg-deb -f "$deb" Version)
[[ $(zcat "$doc/changelog.gz" | head -n 1) == "bytefold ($version) "* ]] || fail "the changelog's last entry is not version $version"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$metainfo" || fail "the metadata names no release $version"

# The manual page renders without a warning from man or groff.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/bytefold.1.gz" 2>&1 >/dev/null) ||
  fail "man cannot render the manual page: $warnings"
[[ -z $warnings ]] || fail "man warns about the manual page: $warnings"

# The metadata as a software centre reads it: valid alone, and in the tree it is installed in (its
# file named after its id, its launchable a desktop entry that is there). Errors and warnings fail.
appstream() { # command, path
  if ! appstreamcli "$1" --no-net "$2" >"$scratch/appstream.log" 2>&1 || grep -Eq '^ *[EW]: ' "$scratch/appstream.log"; then
    cat "$scratch/appstream.log" >&2
    fail "appstreamcli $1 finds errors or warnings"
  fi
}
appstream validate "$root/usr/share/metainfo/$metainfo"
appstream validate-tree "$root"

# A skipped run (no Xvfb) would prove nothing, so only a pass of every case counts.
if ! BYTEFOLD_EXECUTABLE=$root/usr/bin/bytefold "$process_test" >"$scratch/run.log" 2>&1 ||
  grep -q '^\[  SKIPPED \]' "$scratch/run.log" || ! grep -Eq '^\[  PASSED  \] [0-9]+ tests?\.' "$scratch/run.log"; then
  cat "$scratch/run.log" >&2
  fail "the unpacked program did not start and end with status 0"
fi
echo "package: $(basename "$deb") holds the program, its entry, icon, manual page, copyright, changelog"
echo "  and metadata, depends on Qt 6, passes lintian and appstreamcli, and runs unpacked"
