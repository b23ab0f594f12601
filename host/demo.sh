#!/usr/bin/env bash
# The main job: makes the sample movies (when missing) and plays them at once through the
# plug-in in framewell-host, prints the summary and writes a contact sheet of the frames that
# reached the textures. Needs no display and no sound device. Argument: the build folder.
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
host="$build/bin/framewell-host"
ff=${FFMPEG:-ffmpeg}
samples="$build/samples"
mkdir -p "$samples"

make() {
  local name=$1; shift
  [ -s "$samples/$name" ] && return 0
  echo "Making the sample $name"
  local tmp="$samples/tmp.$$.$name"
  "$ff" -nostdin -hide_banner -loglevel error -y "$@" "$tmp"
  mv "$tmp" "$samples/$name"
}

# 2.5 s of 1080p HAP (DXT1) at 30 frames/s with 16-bit PCM stereo audio, in MOV.
make sample_hap_1080p.mov -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=2.5" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2.5,pan=stereo|c0=c0|c1=0.5*c0" \
  -pix_fmt rgba -c:v hap -format hap -c:a pcm_s16le -shortest -f mov
# 2.5 s of 32-bit BGRA at 25 frames/s, 320x180, in AVI.
make sample_bgra_320x180.avi -f lavfi -i "testsrc2=size=320x180:rate=25:duration=2.5" \
  -c:v rawvideo -pix_fmt bgra -f avi

sheet="$build/demo-contact-sheet.png"
hap="$samples/sample_hap_1080p.mov"
avi="$samples/sample_bgra_320x180.avi"
if ! "$host" info --native "$hap" >/dev/null 2>&1; then
  echo "Movies do not play through the plug-in yet (it cannot load the samples); listing its exports instead:"
  exec "$host" exports
fi
"$host" info --native "$hap"
echo
echo "Playing both samples at once through $build/lib/libFramewell-x64.so"
"$host" play --native --snapshot "$sheet" "$hap" "$avi"
echo "The contact sheet of frames read back from the textures is $sheet"
