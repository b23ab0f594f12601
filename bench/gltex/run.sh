#!/usr/bin/env bash
# The cost of checking each OpenGL upload (one glGetError) against the bare upload, 1080p and
# 4K, on the machine's OpenGL. A figure for the render pass, with no target of its own: the
# row says how large the difference is next to an upload.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
. "$here/../lib.sh"
bench=$build/bench/gltex/bench_gl_upload
[ -x "$bench" ] || cmake --build "$build" --target bench_gl_upload >/dev/null
trap 'bench_finish' EXIT
for size in "1920 1080" "3840 2160"; do
  load=$(load_now)
  # shellcheck disable=SC2086
  out=$("$bench" $size)
  echo "$out  (load $load)"
  share=$(echo "$out" | sed -n 's/.*largest difference \([-+0-9.]*\) %.*/\1/p')
  alone=$(echo "$out" | sed -n 's/.*glGetError alone \([0-9.]*\) us.*/\1/p')
  row "checked OpenGL upload, ${size/ /x}: largest extra over the bare upload (%)" "$share" "<= 5 % (within noise)" \
    "$(verdict "$share" "<=" 5)" "glGetError alone $alone us, median of 11 rounds, load $load"
done
