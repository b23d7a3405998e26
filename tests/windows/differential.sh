#!/usr/bin/env bash
# Differential test: runs two builds of ploverix on the same random dialogue
# runs and compares what each printed on standard output and standard error,
# the files each left and its exit status, byte for byte.
#
#   differential.sh [-n RUNS] [-s SEED] [-j LANES] [-b BATCH_RUNNER] GENERATOR BASELINE CANDIDATE
#
# GENERATOR is the random_runs program; BASELINE and CANDIDATE are ploverix
# builds. A program whose name ends in .exe runs under Wine (wine-run.sh,
# prefix $PLOVERIX_WINEPREFIX, by default one beside the program), all of a
# lane's runs started by BATCH_RUNNER (batch_runner.exe) within one Wine
# session. Allowed differences, and only these: the working directory is spelt
# as the system spells it (/tmp/x/ORGgenotypes.txt, Z:\tmp\x\ORGgenotypes.txt),
# and the traceback rows hold each build's addresses and names (folded into
# one line, as the end-to-end tests do). Prints the differences and a summary;
# exit status 1 when any run differs.
set -u
runs=1000
seed=20261212
lanes=2
batch_runner=""
while getopts n:s:j:b: option; do
  case $option in
    n) runs=$OPTARG ;;
    s) seed=$OPTARG ;;
    j) lanes=$OPTARG ;;
    b) batch_runner=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 3 ]; then
  echo "usage: differential.sh [-n RUNS] [-s SEED] [-j LANES] [-b BATCH_RUNNER] GENERATOR BASELINE CANDIDATE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
generator=$(realpath "$1")
baseline=$(realpath "$2")
candidate=$(realpath "$3")
for program in "$generator" "$baseline" "$candidate"; do
  [ -f "$program" ] || { echo "differential.sh: no program $program" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$generator" "$runs" "$seed" "$work/runs" || exit 2
names=$(cd "$work/runs" && ls)

# Runs every case with one build: SIDE/NAME/{stdout,stderr.raw,status} and
# the working directory SIDE/NAME/dir.
run_side() {
  local program=$1 side=$2 name
  for name in $names; do
    mkdir -p "$side/$name/dir"
    cp "$work/runs/$name/stdin" "$side/$name/"
    [ -f "$work/runs/$name/ORGgenotypes.txt" ] && cp "$work/runs/$name/ORGgenotypes.txt" "$side/$name/dir/"
  done
  if [[ $program == *.exe ]]; then
    [ -n "$batch_runner" ] || { echo "differential.sh: a Windows build needs -b batch_runner.exe" >&2; exit 2; }
    local prefix=${PLOVERIX_WINEPREFIX:-$(dirname "$program")/wine}
    local lane
    for name in $names; do echo "Z:${side//\//\\}\\$name"; done | split -n "r/$lanes" - "$side.lane."
    for lane in "$side".lane.*; do
      "$here/wine-run.sh" "$prefix" "$batch_runner" "$program" "Z:${lane//\//\\}" &
    done
    wait
  else
    echo "$names" | xargs -P "$lanes" -I{} sh -c \
      'cd "$1/$2/dir" && "$0" <../stdin >../stdout 2>../stderr.raw; echo $? >../status' "$program" "$side" {}
  fi
}

start=$SECONDS
run_side "$baseline" "$work/baseline"
baseline_seconds=$((SECONDS - start))
run_side "$candidate" "$work/candidate"
candidate_seconds=$((SECONDS - start - baseline_seconds))

# The directory as each side spells it, in both spellings, becomes <dir>;
# traceback rows become one line: SIDE/NAME/stderr.raw to SIDE/NAME/stderr
# for every NAME given, in one awk (a process for each run cost more than the
# runs under Wine).
normalise() {
  local side=$1 name
  shift
  local files=()
  for name in "$@"; do
    : >"$side/$name/stderr"
    files+=("$side/$name/stderr.raw")
  done
  awk '
    function swap(l, from, to,   i) {
      while ((i = index(l, from)) > 0) l = substr(l, 1, i - 1) to substr(l, i + length(from))
      return l
    }
    FNR == 1 {
      if (out != "") close(out)
      run = substr(FILENAME, 1, length(FILENAME) - length("stderr.raw"))
      out = run "stderr"
      unix = run "dir/"
      windows = "Z:" unix
      gsub("/", "\\", windows)
      intable = 0
      shown = 0
    }
    /^Image +PC +Routine/ { print > out; intable = 1; next }
    intable && substr($0, 18, 2) == "  " && substr($0, 20, 8) ~ /^[0-9A-F]+$/ {
      if (!shown) print "<traceback rows>" > out
      shown = 1
      next
    }
    { intable = 0; shown = 0; print swap(swap($0, unix, "<dir>/"), windows, "<dir>/") > out }' "${files[@]}"
}

# The runs in which anything but the raw standard error differs between the
# sides, from one diff of the two trees: each is then looked at alone.
runs_differing() {
  diff -rq -x stderr.raw "$work/baseline" "$work/candidate" 2>&1 |
    awk -v b="$work/baseline/" -v c="$work/candidate/" '
      { for (k = 0; k < 2; k++) {
          root = k ? c : b
          if ((i = index($0, root)) > 0) {
            rest = substr($0, i + length(root))
            if (match(rest, /[\/: ]/)) rest = substr(rest, 1, RSTART - 1)
            print rest
            break
          }
        } }' | sort -u
}

# What differs between two normalised runs (empty when nothing does).
differences() {
  local b=$1 c=$2 part what=""
  for part in status stdout stderr; do
    cmp -s "$b/$part" "$c/$part" || what+=" $part"
  done
  diff -r "$b/dir" "$c/dir" >/dev/null 2>&1 || what+=" files"
  echo "$what"
}

differing=0
retried=0
declare -A statuses suspects
normalise "$work/baseline" $names
normalise "$work/candidate" $names
while IFS= read -r name; do suspects[$name]=1; done < <(runs_differing)
for name in $names; do
  b=$work/baseline/$name
  c=$work/candidate/$name
  what=""
  [ -n "${suspects[$name]:-}" ] && what=$(differences "$b" "$c")
  # A run of Wine that could not start its program at all (status 255 and
  # nothing printed, seen about once in a thousand on a loaded machine) says
  # nothing about the program: that run alone is made again, and the new run
  # must match to the byte like any other.
  if [ -n "$what" ] && [ "$(cat "$c/status")" = 255 ] && [ ! -s "$c/stdout" ] && [[ $candidate == *.exe ]]; then
    all_names=$names
    names=$name
    run_side "$candidate" "$work/retry"
    names=$all_names
    c=$work/retry/$name
    normalise "$work/retry" "$name"
    what=$(differences "$b" "$c")
    retried=$((retried + 1))
    echo "note: run $name did not start under Wine; run again: ${what:-identical}"
  fi
  if [ -n "$what" ]; then
    differing=$((differing + 1))
    if [ $differing -le 10 ]; then
      echo "DIFFERS $name:$what (input: $(tr '\n' ' ' <"$work/runs/$name/stdin"))"
      for part in status stdout stderr; do
        cmp -s "$b/$part" "$c/$part" || diff <(cat -A "$b/$part") <(cat -A "$c/$part") | head -8
      done
      diff -r "$b/dir" "$c/dir" | head -8
    fi
  else
    read -r status <"$b/status"
    statuses[$status]=$((${statuses[$status]:-0} + 1))
  fi
done
# What the runs covered, so that a generator gone wrong shows itself.
covered=""
for status in "${!statuses[@]}"; do covered+=" $status:${statuses[$status]}"; done
echo "differential: $runs runs (seed $seed), $differing differing ($retried run again), $((SECONDS - start)) s" \
     "(baseline $baseline_seconds s, candidate $candidate_seconds s);" \
     "exit statuses of the identical runs:$covered"
[ "$differing" = 0 ]
