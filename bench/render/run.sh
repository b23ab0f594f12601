#!/usr/bin/env bash
# The render pass's bytes per second against single-thread memcpy of the same frames, paired
# round by round (bench_render_pass): every player's frame new on the same engine frame.
#   OpenGL (Mesa's llvmpipe without a GPU): 32 4K DXT1 players (HAP), 12 1080p BGRA players
#   (H.264 decoded to BGRA);
#   the software Direct3D 11 device: 32 4K DXT1 textures the plug-in created, written between
#   Map and Unmap by the render thread and the copy pool.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
. "$here/../lib.sh"
bench=$build/bench/render/bench_render_pass
[ -x "$bench" ] || cmake --build "$build" --target bench_render_pass >/dev/null
trap 'bench_finish' EXIT

# case LABEL API PLAYERS WIDTH HEIGHT FORMAT
case_row() {
  local label=$1 out load spread
  shift
  load=$(load_now)
  out=$("$bench" "$@")
  echo "$out  (load $load)"
  spread=$(echo "$out" | sed -n 's/^ratio \(.*\)/\1/p')
  read -r low median high <<<"$spread"
  row "$label" "$median" ">= 0.9 of memcpy (item 5)" "$(verdict "$median" ">=" 0.9)" \
    "min $low max $high of 30 pairs, load $load"
}
case_row "render pass bytes/s / memcpy, OpenGL, 32 4K DXT1 players" gl 32 3840 2160 dxt1
case_row "render pass bytes/s / memcpy, OpenGL, 12 1080p BGRA players" gl 12 1920 1080 bgra
case_row "render pass bytes/s / memcpy, Direct3D 11 stand-in, 32 4K DXT1" d3d11 32 3840 2160 dxt1
