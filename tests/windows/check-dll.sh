#!/usr/bin/env bash
# Checks the cross-built plug-in's tables against the Linux library:
# - the DLL is a 64-bit (x86-64) image;
# - its export names are exactly the Linux library's dynamic symbols and the names of
#   src/plugin/exports.map (the 48 exports, the three engine entry points and the two
#   extensions: 53), undecorated as the x64 calling convention has them (a 32-bit __stdcall
#   export would read _Name@N), and nothing else;
# - it imports only system DLLs (the C++ runtime, libgcc and winpthread are linked in).
#   tests/windows/check-dll.sh Framewell-x64.dll libFramewell-x64.so
set -euo pipefail
dll=$1
so=$2
objdump=x86_64-w64-mingw32-objdump
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

if ! $objdump -f "$dll" | grep -q 'file format pei-x86-64'; then
  echo "check-dll: $dll is not a 64-bit Windows image" >&2
  fail=1
fi

# The export name table: the lines after "[Ordinal/Name Pointer] Table" of objdump -p.
$objdump -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^\t\[ *[0-9]+\]/ { print $NF; next } on && !/^\t\[/ { on = 0 }' | sort > "$tmp/dll"
nm -D --defined-only "$so" | awk '$2 == "T" { print $3 }' | sort > "$tmp/so"
if ! diff -u "$tmp/so" "$tmp/dll" > "$tmp/diff"; then
  echo "check-dll: the DLL's exports differ from the Linux library's (- Linux, + Windows):" >&2
  grep '^[-+][^-+]' "$tmp/diff" >&2
  fail=1
fi
# The names between "global:" and "local:" of the version script.
map=$(dirname "$0")/../../src/plugin/exports.map
awk '/global:/ { on = 1; next } /local:/ { on = 0 } on && $1 ~ /;$/ { sub(/;$/, "", $1); print $1 }' "$map" \
  | sort > "$tmp/map"
if [ "$(wc -l < "$tmp/map")" -ne 53 ]; then
  echo "check-dll: exports.map names $(wc -l < "$tmp/map") functions, not 48 + 3 + 2 = 53" >&2
  fail=1
fi
if ! diff -u "$tmp/map" "$tmp/dll" > "$tmp/diff"; then
  echo "check-dll: the DLL's exports differ from exports.map (- map, + Windows):" >&2
  grep '^[-+][^-+]' "$tmp/diff" >&2
  fail=1
fi
if grep -q '[@?]' "$tmp/dll"; then
  echo "check-dll: decorated export names:" >&2
  grep '[@?]' "$tmp/dll" >&2
  fail=1
fi

# Imports: only DLLs every Windows installation has.
system='^(kernel32|user32|gdi32|advapi32|msvcrt|ole32|oleaut32|opengl32|winmm|d3d9|d3d11|dxgi|quartz)\.dll$'
$objdump -p "$dll" | awk '/DLL Name:/ { print tolower($3) }' | sort -u > "$tmp/imports"
if grep -Ev "$system" "$tmp/imports" > "$tmp/foreign"; then
  echo "check-dll: imports that are not system DLLs:" >&2
  cat "$tmp/foreign" >&2
  fail=1
fi

count=$(wc -l < "$tmp/dll")
if [ "$fail" -eq 0 ]; then
  echo "check-dll: $count exports, the same names as the Linux library; imports: $(tr '\n' ' ' < "$tmp/imports")"
fi
exit "$fail"
