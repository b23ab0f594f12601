#!/usr/bin/env bash
# The Windows leg of ./run test: runs the cross-built test programs (build-windows/dll, made by
# ./run windows) under Wine, in a fresh prefix inside the build folder, with an X server of its
# own on a free display (Direct3D and OpenGL need one) and an ALSA null device in a private
# home (the platform's audio renderer needs a sound device).
#   tests/windows/wine-leg.sh BUILD_WINDOWS_FOLDER [ctest arguments...]
#   tests/windows/wine-leg.sh BUILD_WINDOWS_FOLDER --run PROGRAM.exe [arguments...]
#     runs one program under Wine in the same setting instead (paths as Z:/..., see README)
set -euo pipefail
out=$(cd "$1" && pwd)
shift

export WINEPREFIX=$out/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
export HOME=$out/wine-home
export XDG_RUNTIME_DIR=$HOME/run
# GStreamer (Wine's splitters) keeps its registry in the private home too.
export XDG_CACHE_HOME=$HOME/cache
unset WAYLAND_DISPLAY PULSE_SERVER

rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
echo 'pcm.!default { type null }
ctl.!default { type hw card 0 }' > "$HOME/.asoundrc"

# A free display number: no lock file and no socket.
display=
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "wine-leg: no free X display" >&2; exit 1; }

xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "wine-leg: Xvfb did not start" >&2; cat "$out/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$display"

start=$(date +%s)
wineboot -i >/dev/null 2>&1
wineserver -w
# The prefix's own processes (services, the desktop, the device drivers) start here, their
# output going nowhere, and the server stays up between the programs (until cleanup). Started
# by a test program instead, they would hold that program's output open, and ctest would wait
# for it until the last program of the leg had ended.
wineserver -p
wine cmd /c exit >/dev/null 2>&1
echo "wine-leg: prefix ready in $(( $(date +%s) - start )) s (display :$display)"

if [ "${1:-}" = "--run" ]; then
  shift
  wine "$@"
else
  ctest --test-dir "$out/dll" --output-on-failure "$@"
fi
