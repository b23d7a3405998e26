#!/usr/bin/env bash
# Differential test: runs two builds of ploverix on the same random dialogue
# runs and compares what each printed on standard output and standard error,
# the files each left and its exit status, byte for byte.
#
#   differential.sh [-n RUNS] [-s SEED] [-j JOBS] GENERATOR BASELINE CANDIDATE
#
# GENERATOR is the random_runs program; BASELINE and CANDIDATE are ploverix
# builds. A program whose name ends in .exe runs under Wine (wine-run.sh,
# prefix $PLOVERIX_WINEPREFIX, by default one beside the program). Allowed
# differences, and only these: the working directory is spelt as the system
# spells it (/tmp/x/ORGgenotypes.txt, Z:\tmp\x\ORGgenotypes.txt), and the
# traceback rows hold each build's addresses and names (folded into one line,
# as the end-to-end tests do). Prints the first differences and a summary;
# exit status 1 when any run differs.
set -u
runs=1000
seed=20261212
jobs=2
while getopts n:s:j: option; do
  case $option in
    n) runs=$OPTARG ;;
    s) seed=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 3 ]; then
  echo "usage: differential.sh [-n RUNS] [-s SEED] [-j JOBS] GENERATOR BASELINE CANDIDATE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
generator=$(realpath "$1")
baseline=$(realpath "$2")
candidate=$(realpath "$3")
for program in "$generator" "$baseline" "$candidate"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "differential.sh: no program $program" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$generator" "$runs" "$seed" "$work/runs" || exit 2

export here work baseline candidate
export PLOVERIX_WINEPREFIX=${PLOVERIX_WINEPREFIX:-}

# One run of one build: run_one PROGRAM CASE SIDE. Leaves SIDE/{stdout,
# stderr,status} and the working directory SIDE/dir.
run_one() {
  local program=$1 case=$2 side=$3
  mkdir -p "$side/dir"
  [ -f "$case/ORGgenotypes.txt" ] && cp "$case/ORGgenotypes.txt" "$side/dir/"
  local runner=()
  if [[ $program == *.exe ]]; then
    runner=("$here/wine-run.sh" "${PLOVERIX_WINEPREFIX:-$(dirname "$program")/wine}")
  fi
  (cd "$side/dir" && "${runner[@]}" "$program" <"$case/stdin" >"$side/stdout" 2>"$side/stderr.raw")
  echo $? >"$side/status"
  # The directory as this side spells it, in both spellings, becomes <dir>;
  # traceback rows become one line.
  local dir=$side/dir
  # (awk -v would take the backslashes as escapes: the environment keeps them.)
  WINDOWS_DIR="Z:${dir//\//\\}\\" awk -v unix="$dir/" '
    function swap(l, from, to,   i) {
      while ((i = index(l, from)) > 0) l = substr(l, 1, i - 1) to substr(l, i + length(from))
      return l
    }
    /^Image +PC +Routine/ { print; intable = 1; next }
    intable && substr($0, 18, 2) == "  " && substr($0, 20, 8) ~ /^[0-9A-F]+$/ {
      if (!shown) print "<traceback rows>"
      shown = 1
      next
    }
    { intable = 0; shown = 0; print swap(swap($0, unix, "<dir>/"), ENVIRON["WINDOWS_DIR"], "<dir>/") }' \
    "$side/stderr.raw" >"$side/stderr"
  rm "$side/stderr.raw"
}
export -f run_one

compare_one() {
  local case=$1 name
  name=$(basename "$case")
  local out=$work/out/$name
  run_one "$baseline" "$case" "$out/baseline"
  run_one "$candidate" "$case" "$out/candidate"
  local what=""
  for part in status stdout stderr; do
    cmp -s "$out/baseline/$part" "$out/candidate/$part" || what+=" $part"
  done
  diff -r "$out/baseline/dir" "$out/candidate/dir" >/dev/null 2>&1 || what+=" files"
  if [ -n "$what" ]; then
    echo "DIFFERS $name:$what"
    for part in status stdout stderr; do
      cmp -s "$out/baseline/$part" "$out/candidate/$part" ||
        diff <(cat -A "$out/baseline/$part") <(cat -A "$out/candidate/$part") | head -8
    done
    diff -r "$out/baseline/dir" "$out/candidate/dir" | head -8
  else
    echo "same $name status $(cat "$out/baseline/status")"
    rm -rf "$out"
  fi
}
export -f compare_one

start=$SECONDS
find "$work/runs" -mindepth 1 -maxdepth 1 -type d | sort |
  xargs -P "$jobs" -I{} bash -c 'compare_one "$1"' _ {} >"$work/log"
differing=$(grep -c '^DIFFERS' "$work/log")
grep -v '^same ' "$work/log" | head -60
# What the runs covered, so that a generator gone wrong shows itself.
statuses=$(awk '/^same / { n[$4]++ } END { for (s in n) printf " %s:%d", s, n[s] }' "$work/log")
echo "differential: $runs runs (seed $seed), $differing differing, $((SECONDS - start)) s; exit statuses of the same runs:$statuses"
[ "$differing" = 0 ]
