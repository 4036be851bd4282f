#!/bin/sh
# Runs COMMAND... on a headless sway of its own: WAYLAND_DISPLAY names its socket, a virtual
# keyboard is on the seat (wtype loses its first key without one), and the compositor goes with the
# command. sway refuses to run as root: as root it runs as nobody, in a runtime folder of nobody's.
# Exits 77 (skipped) when sway or wtype is missing or sway cannot start.
set -u
for tool in sway wtype; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: needs $tool (a headless Wayland compositor and its keyboard)"; exit 77; }
done
runtime=$(mktemp -d /tmp/bytefold-wayland.XXXXXX)
chmod 700 "$runtime"
cat >"$runtime/config" <<'CONFIG'
output HEADLESS-1 resolution 1280x1024
default_border none
CONFIG
as_user=""
if [ "$(id -u)" = 0 ]; then
    chown -R 65534:65534 "$runtime"
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
env -i PATH="$PATH" HOME="$runtime" XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    $as_user sway -c "$runtime/config" >"$runtime/sway.log" 2>&1 &
sway=$!
socket=""
for _ in $(seq 1 200); do
    socket=$(ls "$runtime" 2>/dev/null | grep '^wayland-[0-9]*$' | head -n 1)
    [ -n "$socket" ] && break
    kill -0 "$sway" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$socket" ]; then
    echo "SKIPPED: sway did not start:"; cat "$runtime/sway.log"
    kill "$sway" 2>/dev/null; rm -rf "$runtime"; exit 77
fi
export WAYLAND_DISPLAY="$runtime/$socket"
unset DISPLAY
wtype -s 3600000 &
keyboard=$!
# Stopped from outside (a test's time out), the compositor and its folder go too.
finish() {
    kill "$keyboard" "$sway" 2>/dev/null
    wait "$sway" 2>/dev/null
    rm -rf "$runtime"
}
trap 'kill "$command" 2>/dev/null; finish; exit 143' TERM INT
"$@" &
command=$!
wait "$command"
status=$?
finish
exit $status
