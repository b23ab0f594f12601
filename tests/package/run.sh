#!/usr/bin/env bash
# tests/package/run.sh BUILD PACKAGE
#
# Plays sample movies from the Unity package folder PACKAGE (dist/Framewell) inside a minimal
# Debian 13 root that has no FFmpeg of its own: debootstrap --variant=minbase from the machine's
# configured package source, plus only the OpenGL/EGL loaders and Mesa. The movies are made
# with the build machine's ffmpeg tool; fw-package-check (tests/package/PackageCheck.cpp) opens
# the library by path inside the root (chroot), reads frames through GetFramePixels and, on an
# OpenGL context of the root's Mesa (EGL, surfaceless), through textures (UpdateTextureGL).
#
# The root and the movies are kept in BUILD and reused. When this machine cannot make the root
# (not root, no debootstrap, Debian 13 unreachable from the configured source) the test says
# why and is skipped (exit 0); every other failure fails it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/packaging/apt-sources.sh"
build=$(mkdir -p "$1" && cd "$1" && pwd)
package=$(cd "$2" && pwd)

suite=trixie  # Debian 13
extra_packages=libopengl0,libglx0,libegl1,libgl1-mesa-dri
root="$build/debian13-root"
samples="$build/samples"

skip() {
  echo "== package test SKIPPED: $*"
  exit 0
}

lib="$package/Plugins/x86_64/libFramewell-x64.so"
[ -f "$lib" ] || { echo "no $lib: run ./run package first" >&2; exit 1; }

# --- the folder as Unity's package manager reads it
for field in name version displayName unity description; do
  grep -q "\"$field\": *\"[^\"]" "$package/package.json" || { echo "package.json has no $field" >&2; exit 1; }
done
for f in Runtime/Framewell.cs Runtime/Framewell.Runtime.asmdef README.md "Third Party Notices.md" \
  Licenses/FFmpeg-COPYING.LGPLv2.1.txt Licenses/BUILD-INFO.txt; do
  [ -s "$package/$f" ] || { echo "the package lacks $f" >&2; exit 1; }
done
grep -q 'Standalone: Linux64' "$lib.meta" && grep -q 'OS: Linux' "$lib.meta" ||
  { echo "the plug-in's import settings do not enable Linux x86_64" >&2; exit 1; }
while IFS= read -r -d '' f; do
  [ -f "$f.meta" ] || { echo "no import settings for ${f#"$package"/}" >&2; exit 1; }
done < <(find "$package" -mindepth 1 ! -name '*.meta' -print0)
while IFS= read -r -d '' f; do
  grep -q '^ShaderIncludeImporter:' "$f.meta" || { echo "${f#"$package"/} is not imported as a shader include" >&2; exit 1; }
done < <(find "$package" -name '*.hlsl' -print0)
dupes=$(find "$package" -name '*.meta' -exec sed -n 's/^guid: //p' {} + | sort | uniq -d)
[ -z "$dupes" ] || { echo "import settings share a GUID: $dupes" >&2; exit 1; }

# --- sample movies: one solid colour (30 60 c0), 1 s at 25 frames/s, with a 440 Hz tone.
mkdir -p "$samples"
colour=3060c0
make_sample() {
  local name=$1; shift
  [ -s "$samples/$name" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=0x$colour:size=320x240:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
    -shortest "$@" "$samples/$name.part.${name##*.}"
  mv "$samples/$name.part.${name##*.}" "$samples/$name"
}
make_audio() {
  local name=$1; shift
  [ -s "$samples/$name" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" "$@" "$samples/$name.part.${name##*.}"
  mv "$samples/$name.part.${name##*.}" "$samples/$name"
}
echo "== sample movies in $samples"
make_sample hap.mov -pix_fmt rgba -c:v hap -format hap -c:a pcm_s16le
make_sample hap_alpha.mov -pix_fmt rgba -c:v hap -format hap_alpha -c:a pcm_s16le
make_sample h264_aac.mp4 -c:v libx264 -pix_fmt yuv420p -c:a aac
make_sample hevc_aac.mp4 -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -tag:v hvc1 -c:a aac
make_sample vp9_opus.webm -c:v libvpx-vp9 -pix_fmt yuv420p -c:a libopus
make_sample vp8_vorbis.mkv -c:v libvpx -pix_fmt yuv420p -c:a libvorbis
make_sample mpeg4_mp3.avi -c:v mpeg4 -q:v 2 -c:a libmp3lame
make_sample mpeg2_flac.mkv -c:v mpeg2video -q:v 2 -c:a flac
make_sample mjpeg_pcm.avi -c:v mjpeg -pix_fmt yuvj420p -q:v 2 -c:a pcm_s16le
make_sample prores_pcm24.mov -c:v prores_ks -c:a pcm_s24le
make_sample bgra.avi -c:v rawvideo -pix_fmt bgra -c:a pcm_s16le
make_audio tone.wav -c:a pcm_s16le
make_audio tone.aiff -c:a pcm_s16be
make_audio tone.au -c:a pcm_mulaw
make_audio tone.mp3 -c:a libmp3lame
make_audio tone_vorbis.ogg -c:a libvorbis
make_audio tone_opus.ogg -c:a libopus
make_audio tone.flac -c:a flac

checks=(
  hap.mov,native,9,$colour
  hap.mov,decoded,0,$colour
  hap_alpha.mov,native,10,$colour
  h264_aac.mp4,native,1,$colour
  h264_aac.mp4,decoded,0,$colour
  hevc_aac.mp4,decoded,0,$colour
  vp9_opus.webm,decoded,0,$colour
  vp8_vorbis.mkv,decoded,0,$colour
  mpeg4_mp3.avi,decoded,0,$colour
  mpeg2_flac.mkv,decoded,0,$colour
  mjpeg_pcm.avi,decoded,0,$colour
  prores_pcm24.mov,decoded,0,$colour
  bgra.avi,native,0,$colour
  tone.wav,audio tone.aiff,audio tone.au,audio tone.mp3,audio
  tone_vorbis.ogg,audio tone_opus.ogg,audio tone.flac,audio
)

echo "== building fw-package-check"
c++ -std=c++17 -O1 -Wall -o "$build/fw-package-check" "$here/PackageCheck.cpp" -ldl

# --- the Debian 13 root
[ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
stamp="$suite minbase $extra_packages"
if [ ! -f "$root/.fw-root" ] || [ "$(cat "$root/.fw-root")" != "$stamp" ]; then
  mirror=$(apt_debian_mirror)
  [ -n "$mirror" ] || skip "no configured package source carries this machine's Debian release"
  echo "== debootstrap $suite (minbase + $extra_packages) from the configured source"
  rm -rf "$root" "$root.tmp"
  if ! debootstrap --variant=minbase --include="$extra_packages" "$suite" "$root.tmp" "$mirror" \
    >"$build/debootstrap.log" 2>&1; then
    reason=$(grep -E '^(E|W):' "$build/debootstrap.log" | tail -n 3 | tr '\n' ' ')
    rm -rf "$root.tmp"
    skip "debootstrap of Debian 13 from $mirror failed: ${reason:-see $build/debootstrap.log}"
  fi
  rm -rf "$root.tmp/var/cache/apt/archives/"*.deb
  echo "$stamp" >"$root.tmp/.fw-root"
  mv "$root.tmp" "$root"
fi

# The root must hold no FFmpeg, snappy or GLEW of its own: whatever plays, plays from the package.
own=$(find "$root/usr/lib" "$root/lib" -name 'libav*.so*' -o -name 'libsw*.so*' -o -name 'libsnappy*' -o -name 'libGLEW*' 2>/dev/null | head -n 3)
[ -z "$own" ] || { echo "the Debian 13 root has libraries the package must carry itself: $own" >&2; exit 1; }

rm -rf "$root/opt/Framewell" "$root/opt/samples"
mkdir -p "$root/opt/samples"
cp -r "$package" "$root/opt/Framewell"
cp "$samples"/* "$root/opt/samples/"
cp "$build/fw-package-check" "$root/opt/"

inside() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$root" "$@"; }
echo "== inside Debian $(cat "$root/etc/debian_version"), glibc $(inside /usr/bin/getconf GNU_LIBC_VERSION | cut -d' ' -f2):"
deps=$(inside ldd /opt/Framewell/Plugins/x86_64/libFramewell-x64.so)
echo "$deps" | sed 's/^/   /'
! grep -q 'not found' <<<"$deps" || { echo "the library does not resolve inside the root" >&2; exit 1; }

args=()
for c in "${checks[@]}"; do args+=("/opt/samples/$c"); done
# FFmpeg's own warnings go to a log, shown when something failed.
if ! inside /opt/fw-package-check --gl /opt/Framewell/Plugins/x86_64/libFramewell-x64.so "${args[@]}" \
  2>"$build/package-check.log"; then
  echo "-- standard error of fw-package-check (last lines; all in $build/package-check.log):"
  tail -n 30 "$build/package-check.log"
  exit 1
fi
