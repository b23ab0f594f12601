#!/usr/bin/env bash
# Makes 1920x1080 and 3840x2160 HAP movies (hap and hap_q, 1 and 8 chunks) in a temporary
# folder, splits them into frame files and times bench_hap on each.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
bench=$build/bench/hap/bench_hap
[ -x "$bench" ] || cmake --build "$build" --target bench_hap >/dev/null
ffmpeg=${FFMPEG:-ffmpeg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 1920x1080 3840x2160; do
  for format in hap hap_q; do
    for chunks in 1 8; do
      name=${format}_${size}_chunks$chunks
      mkdir -p "$work/$name"
      "$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30:duration=0.4" \
        -pix_fmt rgba -c:v hap -format "$format" -chunks "$chunks" -f mov "$work/$name.mov"
      "$ffmpeg" -hide_banner -loglevel error -y -i "$work/$name.mov" -c copy -f image2 "$work/$name/%02d.hap"
      "$bench" "$name" "${size%x*}" "${size#*x}" "$work/$name"
    done
  done
done
