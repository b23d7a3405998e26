#!/usr/bin/env bash
# The everyday runs against the start-up of a trivial C++ program:
#   mode 2 on 50 studies of 2 x 3 (zero-add 0.5) and mode 1 on a 2 x 3 table,
# each interleaved run by run with a trivial dynamically linked C++ program
# that prints one line, RUNS times each (default 300); prints the medians of
# the wall-clock and of the processor time (user and system), the fastest
# runs and the ratios of the medians, and the load of the machine before and
# after. With BEFORE set to another ploverix binary, that one runs as a third
# program in the same interleaving (its ratios in the last columns).
#
#   [BEFORE=OLD_PLOVERIX] bench/everyday.sh BUILD_DIR [RUNS] [WORK_DIR]
#
# BUILD_DIR is a Release build with targets ploverix, generate_studies and
# spawn_timer.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: everyday.sh BUILD_DIR [RUNS] [WORK_DIR]" >&2
  exit 2
fi
build=$(realpath "$1")
runs=${2:-300}
work=${3:-/tmp/ploverix-everyday}
ploverix=${PLOVERIX:-$build/src/driver/ploverix}
generate=$build/bench/generate_studies
timer=$build/bench/spawn_timer
for program in "$ploverix" "$generate" "$timer"; do
  [ -x "$program" ] || { echo "everyday.sh: build $program first" >&2; exit 2; }
done
mkdir -p "$work/mode2" "$work/mode1"
"$generate" 50 2 3 3 integer 1000 >"$work/mode2/ORGgenotypes.txt"
printf '2\n50\n2\n3\n0.5\n' >"$work/mode2/stdin"
printf '1\n2\n3\n0.5\n12\n25\n7\n9\n21\n14\n' >"$work/mode1/stdin"
cat >"$work/trivial.cpp" <<'CPP'
#include <iostream>
int main() { std::cout << "hello" << std::endl; return 0; }
CPP
c++ -O2 -o "$work/trivial" "$work/trivial.cpp"

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
header="| case | trivial C++ program: wall, median (fastest); CPU | ploverix: wall, median (fastest); CPU | wall ratio | CPU ratio |"
rule="|---|---|---|---|---|"
if [ -n "${BEFORE:-}" ]; then
  header="$header ploverix before: wall; CPU | wall ratio | CPU ratio |"
  rule="$rule---|---|---|"
fi
echo "$header"
echo "$rule"
for mode in mode2 mode1; do
  dir=$work/$mode
  extra=()
  [ -n "${BEFORE:-}" ] && extra=(-- "$dir" stdin "$BEFORE")
  {
    read -r trivial trivialFast trivialCpu
    read -r everyday everydayFast everydayCpu
    [ -n "${BEFORE:-}" ] && read -r before _ beforeCpu
  } < <("$timer" "$runs" "$dir" stdin "$work/trivial" -- "$dir" stdin "$ploverix" "${extra[@]}")
  row="| $mode, $runs runs each | $trivial us ($trivialFast); $trivialCpu us | $everyday us ($everydayFast); $everydayCpu us"
  row="$row | $(ratio "$everyday" "$trivial") | $(ratio "$everydayCpu" "$trivialCpu") |"
  if [ -n "${BEFORE:-}" ]; then
    row="$row $before us; $beforeCpu us | $(ratio "$before" "$trivial") | $(ratio "$beforeCpu" "$trivialCpu") |"
  fi
  echo "$row"
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
