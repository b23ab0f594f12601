#!/usr/bin/env bash
# Runs every benchmark bench/*/run.sh with the build folder as its argument, then prints one
# table of every target beside its measured figure.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
BENCH_TABLE=$(mktemp)
export BENCH_TABLE
trap 'rm -f "$BENCH_TABLE"' EXIT
# shellcheck source=lib.sh
. "$here/lib.sh"
echo "== start: load average $(load_now) on $(nproc) cores"
for script in "$here"/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build" || row "$(basename "$(dirname "$script")") benchmark" "" "runs to its end" "FAILED"
done
print_table
