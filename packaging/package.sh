#!/usr/bin/env bash
# package.sh BUILD DIST JOBS
#
# Writes DIST/Framewell, a local Unity package, around a self-contained Release build of
# libFramewell-x64.so: FFmpeg (LGPL, minimal), snappy and GLEW linked in statically, stripped.
#   BUILD  work folder: downloads, static libraries, the plug-in's build (kept between runs)
#   DIST   output folder; DIST/Framewell is written anew
# Fails when the library would need any shared library beyond the C and C++ runtimes and the
# driver's OpenGL/EGL loaders, has a run path, or needs a newer C or C++ runtime than the
# package's README promises.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
dist=$(mkdir -p "$2" && cd "$2" && pwd)
jobs=${3:-2}

# The newest symbol versions the README's "Requirements" promise (glibc 2.35: Ubuntu 22.04;
# libstdc++ of GCC 12).
max_glibc=2.35
max_glibcxx=3.4.30
# Shared libraries the plug-in may name: the C and C++ runtimes and the GL/EGL loaders.
allowed_needed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-x86-64\.so\.2|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libOpenGL\.so\.0|libGLX\.so\.0|libGL\.so\.1|libEGL\.so\.1)$'

"$here/build-static-deps.sh" "$build/deps" "$build/prefix" "$jobs"

echo "== building the plug-in (Release, static FFmpeg, snappy and GLEW)"
cmake -S "$top" -B "$build/plugin" -DCMAKE_BUILD_TYPE=Release -DFW_STATIC_DEPS="$build/prefix" \
  -DFW_FIXTURE_DIR="$build/fixtures" >/dev/null
cmake --build "$build/plugin" --target Framewell-x64 -j "$jobs" >"$build/plugin-build.log" 2>&1 ||
  { tail -n 40 "$build/plugin-build.log" >&2; exit 1; }
built="$build/plugin/lib/libFramewell-x64.so"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/plugin/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+$ ]] && version="$version.0"

# --- the folder
pkg="$dist/Framewell"
rm -rf "$pkg"
mkdir -p "$pkg/Runtime" "$pkg/Plugins/x86_64" "$pkg/Licenses"
lib="$pkg/Plugins/x86_64/libFramewell-x64.so"
strip --strip-unneeded -o "$lib" "$built"

sed "s/@VERSION@/$version/" "$here/unity/package.json.in" >"$pkg/package.json"
cp "$here/unity/README.md" "$pkg/README.md"
cp "$here/unity/Third Party Notices.md" "$pkg/Third Party Notices.md"
cp "$here/unity/Framewell.Runtime.asmdef" "$pkg/Runtime/"
cp "$top"/bindings/csharp/*.cs "$pkg/Runtime/"
# Shaders, once the bindings have them.
mapfile -t shaders < <(find "$top/bindings" -type f \( -name '*.shader' -o -name '*.cginc' -o -name '*.hlsl' \) | sort)
if [ "${#shaders[@]}" -gt 0 ]; then
  mkdir -p "$pkg/Shaders"
  cp "${shaders[@]}" "$pkg/Shaders/"
fi

# Licence texts and what went in, from the very sources that were built.
deps="$build/deps"
cp "$deps/ffmpeg-src/COPYING.LGPLv2.1" "$pkg/Licenses/FFmpeg-COPYING.LGPLv2.1.txt"
cp "$deps/ffmpeg-src/LICENSE.md" "$pkg/Licenses/FFmpeg-LICENSE.md"
cp "$deps/ffmpeg-src/debian/copyright" "$pkg/Licenses/FFmpeg-debian-copyright.txt"
cp "$deps/snappy-src/COPYING" "$pkg/Licenses/snappy-COPYING.txt"
cp "$deps/snappy-src/debian/copyright" "$pkg/Licenses/snappy-debian-copyright.txt"
cp "$deps/glew-src/LICENSE.txt" "$pkg/Licenses/GLEW-LICENSE.txt"
cp "$deps/glew-src/debian/copyright" "$pkg/Licenses/GLEW-debian-copyright.txt"
cp "$build/prefix/BUILD-INFO.txt" "$pkg/Licenses/BUILD-INFO.txt"

# --- Unity's import settings: one .meta per file and folder, with a GUID derived from the
# package name and the path, so it stays the same from one build to the next.
guid_of() { printf 'com.framewell.video/%s' "$1" | md5sum | cut -c1-32; }
tail_lines='  userData: 
  assetBundleName: 
  assetBundleVariant: '
write_meta() {
  local path=$1 rel=${1#"$pkg"/} guid importer
  guid=$(guid_of "$rel")
  if [ -d "$path" ]; then
    printf 'fileFormatVersion: 2\nguid: %s\nfolderAsset: yes\nDefaultImporter:\n  externalObjects: {}\n%s\n' "$guid" "$tail_lines" >"$path.meta"
    return
  fi
  case "$path" in
    *.so) sed "s/@GUID@/$guid/" "$here/unity/plugin-linux-x86_64.meta.in" >"$path.meta"; return ;;
    *.cs) importer='MonoImporter:
  externalObjects: {}
  serializedVersion: 2
  defaultReferences: []
  executionOrder: 0
  icon: {instanceID: 0}' ;;
    *.asmdef) importer='AssemblyDefinitionImporter:
  externalObjects: {}' ;;
    *.shader) importer='ShaderImporter:
  externalObjects: {}
  defaultTextures: []
  nonModifiableTextures: []' ;;
    *.hlsl | *.cginc) importer='ShaderIncludeImporter:
  externalObjects: {}' ;;
    *.md | *.txt | *.json) importer='TextScriptImporter:
  externalObjects: {}' ;;
    *) importer='DefaultImporter:
  externalObjects: {}' ;;
  esac
  printf 'fileFormatVersion: 2\nguid: %s\n%s\n%s\n' "$guid" "$importer" "$tail_lines" >"$path.meta"
}
while IFS= read -r -d '' path; do write_meta "$path"; done < <(find "$pkg" -mindepth 1 ! -name '*.meta' -print0)

# --- checks on the library
fail() { echo "package: $*" >&2; exit 1; }
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
bad=$(grep -Ev "$allowed_needed" <<<"$needed" || true)
[ -z "$bad" ] || fail "libFramewell-x64.so needs libraries it must not: $(tr '\n' ' ' <<<"$bad")"
! readelf -d "$lib" | grep -Eq '\((RPATH|RUNPATH)\)' || fail "libFramewell-x64.so has a run path"
newest() { objdump -T "$lib" | grep -oE "\($1_[0-9.]+\)" | tr -d '()' | sed "s/^$1_//" | sort -V | tail -n1; }
glibc=$(newest GLIBC)
glibcxx=$(newest GLIBCXX)
[ "$(printf '%s\n' "$glibc" "$max_glibc" | sort -V | tail -n1)" = "$max_glibc" ] ||
  fail "the library needs glibc $glibc, newer than the $max_glibc its README promises"
[ "$(printf '%s\n' "$glibcxx" "$max_glibcxx" | sort -V | tail -n1)" = "$max_glibcxx" ] ||
  fail "the library needs GLIBCXX_$glibcxx, newer than the GLIBCXX_$max_glibcxx its README promises"
exports=$(objdump -T "$lib" | awk '$2 == "g" && $4 == ".text"' | wc -l)

size=$(stat -c %s "$lib")
echo "== wrote $pkg (version $version)"
echo "   libFramewell-x64.so: $((size / 1024)) KiB, $exports exported functions, needs: $(tr '\n' ' ' <<<"$needed")"
echo "   newest symbol versions: GLIBC_$glibc, GLIBCXX_$glibcxx"
