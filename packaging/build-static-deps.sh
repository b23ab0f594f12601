#!/usr/bin/env bash
# build-static-deps.sh WORK PREFIX JOBS
#
# Builds the three libraries the self-contained plug-in carries inside it, each from Debian's
# source package of this machine's release, as position-independent static archives installed
# under PREFIX (lib/, include/, lib/pkgconfig/):
#   FFmpeg  the LGPL configuration below: only the demuxers, parsers and decoders the plug-in
#           plays, plus swscale and swresample; no hardware acceleration, no X11, no network,
#           no external library of any kind
#   snappy  the HAP decoder's decompressor
#   GLEW    the OpenGL entry points, as Debian builds it (GLX), without a shared library
# Downloads go to WORK/sources, unpacked trees and build folders to WORK. A library whose
# source version and configuration have not changed since its last build is not built again
# (WORK/PREFIX keep a stamp per library), so a second run costs seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/apt-sources.sh"

work=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$(mkdir -p "$2" && cd "$2" && pwd)
jobs=${3:-2}

# What this FFmpeg can read. The README's "What plays" table lists the same names.
ffmpeg_demuxers=(mov matroska avi wav aiff au mp3 ogg flac aac)
ffmpeg_parsers=(h264 hevc vp8 vp9 mpeg4video mpegvideo mjpeg aac mpegaudio flac vorbis opus)
ffmpeg_video_decoders=(h264 hevc vp8 vp9 mpeg4 mpeg1video mpeg2video mjpeg prores hap rawvideo)
ffmpeg_audio_decoders=(aac mp3 mp3float mp2 mp2float flac vorbis opus
  pcm_u8 pcm_s8 pcm_s16le pcm_s16be pcm_s24le pcm_s24be pcm_s32le pcm_s32be
  pcm_f32le pcm_f32be pcm_f64le pcm_f64be pcm_alaw pcm_mulaw adpcm_ima_wav adpcm_ms)

join() { local IFS=,; echo "$*"; }

ffmpeg_options=(
  --enable-static --disable-shared --enable-pic
  # LGPL: neither --enable-gpl nor --enable-version3 nor --enable-nonfree.
  --disable-programs --disable-doc --disable-debug
  --disable-avdevice --disable-avfilter --disable-postproc --disable-network
  # No library found on the build machine is picked up (X11, VA-API, VDPAU, OpenCL, zlib, ...).
  --disable-autodetect
  --disable-everything
  --enable-demuxer="$(join "${ffmpeg_demuxers[@]}")"
  --enable-parser="$(join "${ffmpeg_parsers[@]}")"
  --enable-decoder="$(join "${ffmpeg_video_decoders[@]}" "${ffmpeg_audio_decoders[@]}")"
  --enable-swscale --enable-swresample
)

# unpack NAME: WORK/NAME-src from the Debian source package (Debian's patches applied).
unpack() {
  local name=$1 dsc
  dsc=$(ls "$work"/sources/"${name}"_*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || { echo "no source package for $name in $work/sources" >&2; return 1; }
  if [ ! -f "$work/$name-src/.unpacked" ] || [ "$(cat "$work/$name-src/.unpacked")" != "$(basename "$dsc")" ]; then
    rm -rf "$work/$name-src"
    dpkg-source --no-check -x "$dsc" "$work/$name-src" >/dev/null
    basename "$dsc" >"$work/$name-src/.unpacked"
  fi
}

# up_to_date NAME KEY: true when NAME was built with KEY (source version and options) before.
up_to_date() { [ -f "$prefix/.built-$1" ] && [ "$(cat "$prefix/.built-$1")" = "$2" ]; }

if ! ls "$work"/sources/ffmpeg_*.dsc "$work"/sources/snappy_*.dsc "$work"/sources/glew_*.dsc >/dev/null 2>&1; then
  echo "== fetching Debian's source packages of ffmpeg, snappy and glew"
  apt_source_download "$work/sources" ffmpeg snappy glew
fi
for name in ffmpeg snappy glew; do unpack "$name"; done

# --- snappy: its own CMake. Debian's patched build names its static archive target
# snappy-static; only that target is built, and installed by hand.
key="$(cat "$work/snappy-src/.unpacked") pic static"
if ! up_to_date snappy "$key"; then
  echo "== building snappy"
  cmake -S "$work/snappy-src" -B "$work/snappy-build" -DCMAKE_BUILD_TYPE=Release -Wno-dev \
    -DBUILD_SHARED_LIBS=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_CXX_VISIBILITY_PRESET=hidden \
    -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$work/snappy-build" --target snappy-static -j "$jobs" >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/snappy-build/libsnappy.a" "$prefix/lib/"
  cp "$work"/snappy-src/{snappy.h,snappy-c.h,snappy-sinksource.h} "$work/snappy-build/snappy-stubs-public.h" \
    "$prefix/include/"
  echo "$key" >"$prefix/.built-snappy"
fi

# --- GLEW: its pre-generated glew.c, compiled once into a static archive.
key="$(cat "$work/glew-src/.unpacked") pic static"
if ! up_to_date glew "$key"; then
  echo "== building GLEW"
  mkdir -p "$work/glew-build" "$prefix/lib" "$prefix/include/GL"
  cc -O2 -fPIC -fvisibility=hidden -DGLEW_STATIC -DGLEW_NO_GLU -I"$work/glew-src/include" \
    -c "$work/glew-src/src/glew.c" -o "$work/glew-build/glew.o"
  rm -f "$prefix/lib/libGLEW.a"
  ar rcs "$prefix/lib/libGLEW.a" "$work/glew-build/glew.o"
  cp "$work"/glew-src/include/GL/{glew.h,glxew.h,eglew.h} "$prefix/include/GL/"
  echo "$key" >"$prefix/.built-glew"
fi

# --- FFmpeg.
key="$(cat "$work/ffmpeg-src/.unpacked") ${ffmpeg_options[*]}"
if ! up_to_date ffmpeg "$key"; then
  echo "== building a minimal FFmpeg ($(cat "$work/ffmpeg-src/.unpacked"))"
  asm=()
  command -v nasm >/dev/null || asm=(--disable-x86asm)  # slower decoding, but it builds
  rm -rf "$work/ffmpeg-build"
  mkdir -p "$work/ffmpeg-build"
  (cd "$work/ffmpeg-build" &&
    "$work/ffmpeg-src/configure" --prefix="$prefix" "${ffmpeg_options[@]}" "${asm[@]}" \
      >configure.log 2>&1 || { tail -n 30 configure.log >&2; exit 1; })
  make -C "$work/ffmpeg-build" -j "$jobs" >"$work/ffmpeg-build/make.log" 2>&1 ||
    { tail -n 40 "$work/ffmpeg-build/make.log" >&2; exit 1; }
  make -C "$work/ffmpeg-build" install >/dev/null
  echo "$key" >"$prefix/.built-ffmpeg"
fi

# What went in, for the licence notes: source versions and FFmpeg's configuration.
{
  for name in ffmpeg snappy glew; do
    echo "$name: Debian source package $(sed 's/\.dsc$//' "$work/$name-src/.unpacked")"
  done
  echo "FFmpeg configure options: ${ffmpeg_options[*]}"
} >"$prefix/BUILD-INFO.txt"
