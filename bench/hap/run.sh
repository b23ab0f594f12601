#!/usr/bin/env bash
# Makes 1920x1080 and 3840x2160 HAP movies (hap and hap_q, 1 and 8 chunks, and a detailed 4K
# one whose frames give snappy real work) in a temporary folder, splits them into frame files
# and times bench_hap on each: frames in memory, against plain snappy on one thread.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
. "$here/../lib.sh"
bench=$build/bench/hap/bench_hap
[ -x "$bench" ] || cmake --build "$build" --target bench_hap >/dev/null
ffmpeg=${FFMPEG:-ffmpeg}
work=$(mktemp -d)
trap 'bench_finish; rm -rf "$work"' EXIT
one() { # NAME SIZE SOURCE FORMAT CHUNKS
  local name=$1 size=$2
  mkdir -p "$work/$name"
  "$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i "$3" \
    -pix_fmt rgba -c:v hap -format "$4" -chunks "$5" -f mov "$work/$name.mov"
  "$ffmpeg" -hide_banner -loglevel error -y -i "$work/$name.mov" -c copy -f image2 "$work/$name/%02d.hap"
  local load out
  load=$(load_now)
  out=$("$bench" "$name" "${size%x*}" "${size#*x}" "$work/$name")
  echo "$out  (load $load)"
  if [ "$5" -gt 1 ] && [ "$size" = 3840x2160 ]; then
    local r
    r=$(echo "$out" | sed -n 's/.*ratios \([0-9.]*\) \([0-9.]*\).*/\2/p')
    row "$name DoRenderSample / plain snappy (in memory)" "$r" ">= 3 (quiet machine)" "$(verdict "$r" ">=" 3)" \
      "median of 11 rounds, load $load"
  fi
  rm -rf "${work:?}/$name" "$work/$name.mov"
}
for size in 1920x1080 3840x2160; do
  for format in hap hap_q; do
    for chunks in 1 8; do
      one "${format}_${size}_chunks$chunks" "$size" "testsrc2=size=$size:rate=30:duration=0.4" "$format" "$chunks"
    done
  done
done
one hap_noisy_3840x2160_chunks8 3840x2160 "testsrc2=size=3840x2160:rate=30:duration=0.4,noise=alls=12:allf=t+u" hap 8
