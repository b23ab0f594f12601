#!/usr/bin/env bash
# Movies through the filter graph manager as fast as they go, against the ffmpeg tool decoding
# the same file to the same pixel format in the same run (and, for HAP, against a plain
# demux-plus-snappy loop). Makes its own short movies (3 s) in a temporary folder.
#   H.264 1080p  -> RGB32 sink                 vs  ffmpeg -pix_fmt bgra
#   HAP 1080p/4K -> the plug-in's DXT renderer vs  ffmpeg's HAP decode to RGBA, and the floor
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
bench=$build/bench/graph/bench_graph
[ -x "$bench" ] || cmake --build "$build" --target bench_graph >/dev/null
ffmpeg=${FFMPEG:-ffmpeg}
runs=${RUNS:-7}  # each figure is the fastest of this many runs (the machine may be shared)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() { # NAME ffmpeg-output-arguments...
  local name=$1; shift
  "$ffmpeg" -nostdin -hide_banner -loglevel error -y "$@" "$work/$name"
}
src() { echo "testsrc2=size=$1:rate=30:duration=3"; }
make h264_1080p.mp4 -f lavfi -i "$(src 1920x1080)" -c:v libx264 -pix_fmt yuv420p -g 30 -f mp4
make hap_1080p.mov -f lavfi -i "$(src 1920x1080)" -pix_fmt rgba -c:v hap -format hap -f mov
make hapq_1080p.mov -f lavfi -i "$(src 1920x1080)" -pix_fmt rgba -c:v hap -format hap_q -f mov
make hap_4k.mov -f lavfi -i "$(src 3840x2160)" -pix_fmt rgba -c:v hap -format hap -f mov

# ffmpeg's frames per second decoding FILE to PIXFMT (empty: the decoder's own output) with
# all its threads: the best of $runs, from its -benchmark rtime.
ffmpeg_fps() { # FILE [PIXFMT]
  local best="" i rtime frames
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$1")
  for ((i = 0; i < runs; i++)); do
    rtime=$("$ffmpeg" -nostdin -hide_banner -benchmark -i "$1" -an ${2:+-pix_fmt "$2"} -f null - 2>&1 |
      sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    best=$(awk -v a="$best" -v b="$rtime" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  awk -v f="$frames" -v t="$best" 'BEGIN { printf "%.1f", f / t }'
}
ours() { "$bench" "$1" "$2" "$runs" | awk '{ print $3 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-34s %10s %10s %10s  %s\n' "movie / path" "ours f/s" "ref f/s" "ratio" "reference"
line() { printf '%-34s %10s %10s %10s  %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4"; }

h264=$(ours rgb32 "$work/h264_1080p.mp4")
line "H.264 1080p -> RGB32" "$h264" "$(ffmpeg_fps "$work/h264_1080p.mp4" bgra)" "ffmpeg -pix_fmt bgra (target >= 0.95)"
# Ours against the floor: both alternately (each the best of 3 passes in one process: warm
# memory, as in a player that has been playing), $runs times; the median of the
# pairs' ratios (a shared machine's load drifts less within a pair than across the runs).
paired() { # MODE MOVIE -> "ours_best floor_best median_ratio"
  local i a b list="" oa=0 ob=0
  for ((i = 0; i < runs; i++)); do
    a=$("$bench" "$1" "$2" 3 | awk '{ print $3 }')
    b=$("$bench" floor "$2" 3 | awk '{ print $3 }')
    list="$list $(ratio "$a" "$b")"
    oa=$(awk -v x="$oa" -v y="$a" 'BEGIN { print (y > x) ? y : x }')
    ob=$(awk -v x="$ob" -v y="$b" 'BEGIN { print (y > x) ? y : x }')
  done
  echo "$oa $ob $(echo $list | tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}
pline() { # LABEL MODE MOVIE NOTE
  local r; r=$(paired "$2" "$3")
  printf '%-34s %10s %10s %10s  %s\n' "$1" ${r%% *} $(echo "$r" | awk '{ print $2 }') ${r##* } "$4 (median of $runs paired ratios)"
}
for movie in hap_1080p hapq_1080p hap_4k; do
  dxt=$(ours dxt "$work/$movie.mov")
  # FFmpeg's HAP decoder turns the DXT blocks into RGBA (RGB0 for the formats without alpha);
  # asking it for rgba on top would add a conversion pass, so its own output is the reference.
  line "$movie -> DXT renderer" "$dxt" "$(ffmpeg_fps "$work/$movie.mov")" "ffmpeg HAP decode to RGBA/RGB0 (target: well above)"
  pline "$movie -> DXT renderer" dxt "$work/$movie.mov" "demux + snappy, one thread (target >= 0.9)"
  pline "$movie -> counting sink (no unpack)" hapcopy "$work/$movie.mov" "demux + snappy, one thread"
done
