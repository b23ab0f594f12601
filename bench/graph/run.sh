#!/usr/bin/env bash
# Movies through the filter graph manager as fast as they go, against references that handle
# the same frames in the same run, timed the same way (bench_graph.cpp: opening is left out on
# both sides). Makes its own movies in a temporary folder.
#   H.264 1080p -> the video sink      vs  an in-process FFmpeg loop (demux, decode, BGRA into one
#     (BGRA, as a player plays it)         buffer): the plug-in's settings, and FFmpeg's fastest;
#                                          FFmpeg's fastest into three buffers in turn; and the
#                                          ffmpeg tool with its start-up measured and removed
#   H.264 1080p -> a counting sink (RGB32, the samples of its own pool) and -> the video sink with
#     native formats (YUY2), against FFmpeg's fastest
#   HAP 1080p/4K -> the DXT renderer   vs  demux + snappy on one thread (the floor)
#   chunked HAP 4K                     vs  the floor, and vs the same movie in one chunk with
#                                          every core kept busy by other processes
# Each ratio is the median of RUNS pairs (ours and the reference one after the other, each the
# best of 3 passes in one process), printed with the pairs' min and max and the load average.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
. "$here/../lib.sh"
bench=$build/bench/graph/bench_graph
[ -x "$bench" ] || cmake --build "$build" --target bench_graph >/dev/null
ffmpeg=${FFMPEG:-ffmpeg}
runs=${RUNS:-7}
work=$(mktemp -d)
trap 'bench_finish; rm -rf "$work"' EXIT

make() { # NAME ffmpeg-output-arguments...
  local name=$1; shift
  "$ffmpeg" -nostdin -hide_banner -loglevel error -y "$@" "$work/$name"
}
src() { echo "testsrc2=size=$1:rate=30:duration=$2"; }
# Detailed pictures: testsrc2 with fresh noise in every frame, so that snappy has real work
# (its flat areas compress to almost nothing otherwise).
noisy() { echo "testsrc2=size=$1:rate=30:duration=$2,noise=alls=12:allf=t+u"; }
make h264_1080p.mp4 -f lavfi -i "$(src 1920x1080 10)" -c:v libx264 -pix_fmt yuv420p -g 30 -f mp4
make hap_1080p.mov -f lavfi -i "$(src 1920x1080 10)" -pix_fmt rgba -c:v hap -format hap -f mov
make hap_1080p_chunks8.mov -f lavfi -i "$(src 1920x1080 10)" -pix_fmt rgba -c:v hap -format hap -chunks 8 -f mov
make hapq_1080p.mov -f lavfi -i "$(src 1920x1080 10)" -pix_fmt rgba -c:v hap -format hap_q -f mov
make hap_4k.mov -f lavfi -i "$(src 3840x2160 3)" -pix_fmt rgba -c:v hap -format hap -f mov
make hap_4k_chunks8.mov -f lavfi -i "$(src 3840x2160 3)" -pix_fmt rgba -c:v hap -format hap -chunks 8 -f mov
make hapnoisy_4k.mov -f lavfi -i "$(noisy 3840x2160 1.5)" -pix_fmt rgba -c:v hap -format hap -f mov
make hapnoisy_4k_chunks8.mov -f lavfi -i "$(noisy 3840x2160 1.5)" -pix_fmt rgba -c:v hap -format hap -chunks 8 -f mov

fps_of() { "$bench" "$@" | awk '{ print $3 }'; }

# paired MODE_A MOVIE_A MODE_B MOVIE_B -> "A_median B_median ratio_min ratio_median ratio_max"
paired() {
  local i a b as=() bs=() rs=()
  for ((i = 0; i < runs; i++)); do
    a=$(fps_of "$1" "$2" 3)
    b=$(fps_of "$3" "$4" 3)
    as+=("$a") bs+=("$b") rs+=("$(ratio "$a" "$b")")
  done
  local sa sb
  sa=$(spread "${as[@]}") sb=$(spread "${bs[@]}")
  echo "$(echo "$sa" | cut -d' ' -f2) $(echo "$sb" | cut -d' ' -f2) $(spread "${rs[@]}")"
}

printf '%-44s %10s %10s  %-20s %s\n' "movie / path" "ours f/s" "ref f/s" "ratio min/med/max" "reference"
# compare LABEL TARGET_OP TARGET_VALUE TARGET_TEXT REFERENCE MODE_A MOVIE_A MODE_B MOVIE_B
compare() {
  local label=$1 op=$2 limit=$3 text=$4 reference=$5 r load
  load=$(load_now)
  r=$(paired "$6" "$work/$7" "$8" "$work/$9")
  read -r a b lo med hi <<<"$r"
  printf '%-44s %10s %10s  %-20s %s (load %s)\n' "$label" "$a" "$b" "$lo/$med/$hi" "$reference" "$load"
  [ -n "$op" ] && row "$label / $reference" "$med" "$text" "$(verdict "$med" "$op" "$limit")" \
    "min $lo max $hi of $runs pairs, load $load"
  return 0
}

# The ffmpeg tool on the same movie, its start-up measured and removed: the time to decode the
# whole movie less the time to decode its first frame, over the frames after the first.
ffmpeg_tool_fps() { # FILE PIXFMT
  local i full one frames list=()
  frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$1")
  rtime() { "$ffmpeg" -nostdin -hide_banner -benchmark "$@" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1; }
  for ((i = 0; i < runs; i++)); do
    full=$(rtime -i "$1" -an -pix_fmt "$2")
    one=$(rtime -i "$1" -an -pix_fmt "$2" -frames:v 1)
    list+=("$(awk -v f="$frames" -v a="$full" -v b="$one" 'BEGIN { printf "%.1f", (f - 1) / (a - b) }')")
  done
  spread "${list[@]}" | cut -d' ' -f2
}

# H.264: the graph against FFmpeg doing the same work in-process. The video sink keeps three
# frames, so each picture is written to memory last written three frames before; the counting
# sink's samples, like the reference's one buffer, are written again and again.
compare "H.264 1080p -> video sink (BGRA)" "" "" "" "in-process FFmpeg, the plug-in's settings" \
  sink h264_1080p.mp4 ffbgra h264_1080p.mp4
compare "H.264 1080p -> video sink (BGRA)" ">=" 0.95 ">= 0.95 (item 4)" "in-process FFmpeg, fastest settings" \
  sink h264_1080p.mp4 ffbgra-fast h264_1080p.mp4
compare "H.264 1080p -> video sink (BGRA)" "" "" "" "in-process FFmpeg, fastest, 3 buffers" \
  sink h264_1080p.mp4 ffbgra-fast3 h264_1080p.mp4
compare "H.264 1080p -> counting sink (RGB32)" ">=" 0.95 ">= 0.95 (item 4)" "in-process FFmpeg, fastest settings" \
  rgb32 h264_1080p.mp4 ffbgra-fast h264_1080p.mp4
compare "H.264 1080p -> video sink, native (YUY2)" "" "" "" "in-process FFmpeg, fastest settings (BGRA)" \
  sink-yuy2 h264_1080p.mp4 ffbgra-fast h264_1080p.mp4
ours=$(spread $(for ((i = 0; i < 3; i++)); do fps_of sink "$work/h264_1080p.mp4" 3; done) | cut -d' ' -f2)
tool=$(ffmpeg_tool_fps "$work/h264_1080p.mp4" bgra)
printf '%-44s %10s %10s  %-20s %s\n' "H.264 1080p -> video sink (BGRA)" "$ours" "$tool" "$(ratio "$ours" "$tool")" \
  "ffmpeg -pix_fmt bgra, start-up removed (median of $runs)"

# HAP in one chunk: the plug-in against the least any player must do.
compare "HAP 1080p -> DXT renderer" ">=" 0.9 ">= 0.9" "demux + snappy, one thread" dxt hap_1080p.mov floor hap_1080p.mov
compare "HAP Q 1080p -> DXT renderer" ">=" 0.9 ">= 0.9" "demux + snappy, one thread" dxt hapq_1080p.mov floor hapq_1080p.mov
compare "HAP 4K -> DXT renderer" ">=" 0.9 ">= 0.9" "demux + snappy, one thread" dxt hap_4k.mov floor hap_4k.mov
compare "HAP 4K -> counting sink (no unpack)" "" "" "" "demux + snappy, one thread" hapcopy hap_4k.mov floor hap_4k.mov

# Chunked HAP, quiet machine: the chunks on the worker pool against one thread doing them all.
compare "HAP 4K 8 chunks -> DXT renderer" ">=" 3 ">= 3 (quiet machine)" "demux + snappy, one thread" \
  dxt hap_4k_chunks8.mov floor hap_4k_chunks8.mov
compare "HAP 4K noisy 8 chunks -> DXT renderer" ">=" 3 ">= 3 (quiet machine)" "demux + snappy, one thread" \
  dxt hapnoisy_4k_chunks8.mov floor hapnoisy_4k_chunks8.mov
compare "HAP 4K noisy 8 chunks -> counting sink" "" "" "" "demux + snappy, one thread" \
  hapcopy hapnoisy_4k_chunks8.mov floor hapnoisy_4k_chunks8.mov

# Chunked HAP with every core busy: this benchmark starts one busy process per core itself.
echo "-- starting $(nproc) busy processes (one per core) for the loaded comparisons"
busy_start
sleep 1
compare "LOADED HAP 1080p 8 chunks -> DXT renderer" ">=" 1 ">= 1 (all cores busy)" "the same movie in one chunk" \
  dxt hap_1080p_chunks8.mov dxt hap_1080p.mov
compare "LOADED HAP 4K 8 chunks -> DXT renderer" ">=" 1 ">= 1 (all cores busy)" "the same movie in one chunk" \
  dxt hap_4k_chunks8.mov dxt hap_4k.mov
compare "LOADED HAP 4K noisy 8 chunks -> DXT renderer" ">=" 1 ">= 1 (all cores busy)" "the same movie in one chunk" \
  dxt hapnoisy_4k_chunks8.mov dxt hapnoisy_4k.mov
busy_stop
echo "-- busy processes stopped"
