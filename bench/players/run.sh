#!/usr/bin/env bash
# Many players at once through framewell-host (the engine stand-in, 60 engine frames a second,
# OpenGL on whatever the machine has), in real time: late frames and memory per player. Player counts are the targets for 15
# cores, scaled by this machine's cores.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib.sh
. "$here/../lib.sh"
host=$build/bin/framewell-host
memcpy_bench=$build/bench/players/bench_memcpy
[ -x "$host" ] || cmake --build "$build" --target framewell-host Framewell >/dev/null
[ -x "$memcpy_bench" ] || cmake --build "$build" --target bench_memcpy >/dev/null
ffmpeg=${FFMPEG:-ffmpeg}
work=$(mktemp -d)
trap 'bench_finish; rm -rf "$work"' EXIT
cores=$(nproc)
scaled() { awk -v n="$1" -v c="$cores" 'BEGIN { v = int(n * c / 15); print v < 1 ? 1 : v }'; }

make() { local name=$1; shift; "$ffmpeg" -nostdin -hide_banner -loglevel error -y "$@" "$work/$name"; }
make h264_1080p30.mp4 -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=5" -c:v libx264 -pix_fmt yuv420p -g 30 -f mp4
make hap_4k30.mov -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=3" -pix_fmt rgba -c:v hap -format hap -f mov

# play COUNT MOVIE [options...] -> the host's summary in $work/out
play() {
  local count=$1 movie=$2 i list=()
  shift 2
  for ((i = 0; i < count; i++)); do list+=("$movie"); done
  "$host" play "${list[@]}" --no-progress "$@" >"$work/out" 2>&1 || true
}
late_total() { sed -n 's/.*late \([0-9]*\),.*/\1/p' "$work/out" | awk '{ s += $1 } END { print s + 0 }'; }
uploads_total() { sed -n 's/.*frames uploaded \([0-9]*\),.*/\1/p' "$work/out" | awk '{ s += $1 } END { print s + 0 }'; }
peak_mib() { # the host's peak memory line, in MiB
  sed -n 's/.*peak memory \([0-9.]*\) \([KMG]i\{0,1\}B\).*/\1 \2/p' "$work/out" |
    awk '{ f = ($2 == "GiB") ? 1024 : ($2 == "KiB") ? 1 / 1024 : 1; printf "%.1f", $1 * f }'
}

# Simultaneous players in real time, no late frame.
n=$(scaled 12)
load=$(load_now)
play "$n" "$work/h264_1080p30.mp4"
late=$(late_total)
echo "$n H.264 1080p30 players: late frames $late of $(uploads_total) uploaded (load $load)"
row "$n H.264 1080p30 players at once: late frames" "$late" "0 (12 on 15 cores, item 3)" "$(verdict "$late" "<=" 0)" \
  "players scaled to $cores cores, load $load"
n=$(scaled 32)
load=$(load_now)
copy=$("$memcpy_bench" | cut -d' ' -f1)
play "$n" "$work/hap_4k30.mov" --native
late=$(late_total)
echo "$n HAP 4K30 players (OpenGL): late frames $late of $(uploads_total) uploaded (load $load);" \
  "their frames take $(awk -v n="$n" -v c="$copy" 'BEGIN { printf "%.1f", n * 3840 * 2160 / 2 / c * 1000 }') ms" \
  "of single-thread memcpy ($copy B/s) per engine frame"
row "$n HAP 4K30 players at once (OpenGL): late frames" "$late" "0 (32 on 15 cores, item 5)" "$(verdict "$late" "<=" 0)" \
  "players scaled to $cores cores, load $load"

# The render thread's bytes per second against memcpy: bench/render (the render pass alone).

# Memory per player: 8 players at once against 1, the difference over 7.
per_player() { # MOVIE [options...] -> MiB per player
  local one eight
  play 1 "$@" --duration 2
  one=$(peak_mib)
  play 8 "$@" --duration 2
  eight=$(peak_mib)
  awk -v a="$one" -v b="$eight" 'BEGIN { printf "%.1f", (b - a) / 7 }'
}
load=$(load_now)
hap=$(per_player "$work/hap_4k30.mov" --native)
slot=$(awk 'BEGIN { printf "%.1f", 3840 * 2160 / 2 / 1048576 }')
limit=$(awk -v s="$slot" 'BEGIN { printf "%.1f", 3 * s + 40 }')
echo "memory per 4K HAP player (8 at once): $hap MiB; 3 slots + 40 MiB = $limit MiB (load $load)"
row "memory per 4K HAP player, 8 at once (MiB)" "$hap" "< $limit (3 slots + 40, item 6)" "$(verdict "$hap" "<=" "$limit")" \
  "peak of 8 players less peak of 1, over 7"
h264=$(per_player "$work/h264_1080p30.mp4")
echo "memory per 1080p H.264 player (8 at once): $h264 MiB (load $load)"
row "memory per 1080p H.264 player, 8 at once (MiB)" "$h264" "< 64 (item 6)" "$(verdict "$h264" "<=" 64)" \
  "peak of 8 players less peak of 1, over 7"
h264native=$(per_player "$work/h264_1080p30.mp4" --native)
echo "memory per 1080p H.264 player with native formats (YUY2 frames; 8 at once): $h264native MiB"
