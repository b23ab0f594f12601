# Helpers shared by the bench/*/run.sh scripts (sourced, not run).
#
# Every benchmark prints its own figures as it goes and adds one row per target to the table
# that bench/run.sh prints at the end: `row LABEL MEASURED TARGET VERDICT [NOTE]`, written to
# $BENCH_TABLE (a file bench/run.sh makes; a script run on its own prints its rows at its end).

if [ -z "${BENCH_TABLE:-}" ]; then
  BENCH_TABLE=$(mktemp)
  BENCH_TABLE_OWNED=1
fi

# row LABEL MEASURED TARGET VERDICT [NOTE]
row() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "${5:-}" >>"$BENCH_TABLE"; }

# verdict VALUE OP LIMIT: "met" or "NOT MET" (OP is >= or <=); "no figure" when VALUE is empty.
verdict() {
  [ -n "$1" ] || { echo "no figure"; return; }
  awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN { ok = (op == ">=") ? v >= t : v <= t; print ok ? "met" : "NOT MET" }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "" }'; }

# min/median/max of the numbers given: "MIN MEDIAN MAX"
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

load_now() { cut -d' ' -f1 /proc/loadavg; }

# Busy processes, one per core, to load the machine: busy_start, then busy_stop (also on exit).
busy_pids=()
busy_start() {
  local i
  for ((i = 0; i < $(nproc); i++)); do
    sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
busy_stop() {
  [ ${#busy_pids[@]} -eq 0 ] && return 0
  kill "${busy_pids[@]}" 2>/dev/null || true
  wait "${busy_pids[@]}" 2>/dev/null || true
  busy_pids=()
}

# The table of every row so far, each figure beside its target.
print_table() {
  echo
  echo "== every target (load average $(load_now) at the end, $(nproc) cores)"
  awk -F'\t' 'BEGIN { printf "%-76s %9s  %-32s %-9s %s\n", "measure", "measured", "target", "verdict", "note" }
              { printf "%-76s %9s  %-32s %-9s %s\n", $1, $2, $3, $4, $5 }' "$BENCH_TABLE"
}

bench_finish() {
  busy_stop
  if [ -n "${BENCH_TABLE_OWNED:-}" ]; then
    print_table
    rm -f "$BENCH_TABLE"
  fi
}
