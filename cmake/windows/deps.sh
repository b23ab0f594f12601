#!/usr/bin/env bash
# Fetches and cross-builds the third-party libraries of the Windows build into a folder of the
# build tree: snappy and GLEW from Debian's source packages, GoogleTest from Debian's
# googletest sources (/usr/src/googletest). Each library is built once; a second run costs
# nothing.
#   cmake/windows/deps.sh BUILD_FOLDER        (installs into BUILD_FOLDER/deps)
#
# apt-get source needs source lists. A private one is derived from the machine's configured
# package sources (each deb line or Types: deb stanza becomes deb-src), so no host is named here.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
deps=$out/deps
src=$out/deps-src
toolchain=$top/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
mkdir -p "$deps/include" "$deps/lib" "$src"

apt_private() {
  local apt=$out/apt
  if [ ! -f "$apt/ready" ]; then
    rm -rf "$apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial"
    : > "$apt/sources.list"
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$apt/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      # Only the stanzas that carry binary packages; each becomes a source stanza.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
        "$f" > "$apt/sources.list.d/$(basename "$f")"
    done
  fi
  apt_opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
            -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  if [ ! -f "$apt/ready" ]; then
    mkdir -p "$apt/cache/archives/partial"
    apt-get "${apt_opts[@]}" update -qq || true
    touch "$apt/ready"
  fi
}

# fetch PACKAGE: unpacks Debian's source of PACKAGE into $src/PACKAGE-*/ (once)
fetch() {
  local pkg=$1
  if ! ls -d "$src/$pkg"-[0-9]*/ >/dev/null 2>&1; then
    apt_private
    (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -qq "$pkg")
    local orig
    orig=$(ls "$src/${pkg}_"*.orig.tar.* | head -n 1)
    tar -xf "$orig" -C "$src"
  fi
  ls -d "$src/$pkg"-[0-9]*/ | head -n 1
}

if [ ! -f "$deps/lib/libsnappy.a" ]; then
  dir=$(fetch snappy)
  cmake -S "$dir" -B "$src/snappy-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF \
    -DSNAPPY_BUILD_TESTS=OFF -DSNAPPY_BUILD_BENCHMARKS=OFF -DSNAPPY_INSTALL=ON >/dev/null
  cmake --build "$src/snappy-build" -j "${FW_JOBS:-2}" >/dev/null
  cmake --install "$src/snappy-build" >/dev/null
fi

if [ ! -f "$deps/lib/libglew32.a" ]; then
  dir=$(fetch glew)
  mkdir -p "$deps/include/GL"
  cp "$dir/include/GL/glew.h" "$dir/include/GL/wglew.h" "$deps/include/GL/"
  $triple-gcc-posix -O2 -DGLEW_STATIC -I"$dir/include" -c "$dir/src/glew.c" -o "$src/glew.o"
  $triple-ar rcs "$deps/lib/libglew32.a" "$src/glew.o"
fi

if [ ! -f "$deps/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$src/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$src/googletest-build" -j "${FW_JOBS:-2}" >/dev/null
  cmake --install "$src/googletest-build" >/dev/null
fi
