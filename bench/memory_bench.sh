#!/bin/bash
# Peak memory and time of `ploverix meta` on large and hostile inputs, by
# /usr/bin/time -v: a million studies of 2 x 3 as text, CSV and JSON,
# leave-one-out (of a million studies for 100 seconds) and cumulative pooling, standard input from /dev/zero, the
# exact Hardy-Weinberg test on counts of 1e12, and runs under `ulimit -v`.
#
#   bash bench/memory_bench.sh PLOVERIX GENERATE_STUDIES [BEFORE]
#
# PLOVERIX is the program, GENERATE_STUDIES the generator of bench/ (target
# generate_studies); with BEFORE, an earlier build runs the same cases (with
# the same limits of time) for the before/after table. Inputs go to a
# temporary directory that is removed at the end. Prints one Markdown row
# per case and program: status, wall time, peak resident memory, and the
# first line of standard error.
set -u
program=$1
generate=$2
before=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$generate" 1000000 2 3 18 integer 1000 > "$work/m1e6.txt"
"$generate" 16000 2 3 19 integer 1000 > "$work/k16000.txt"
"$generate" 32000 2 3 20 integer 1000 > "$work/k32000.txt"
printf 'ctrl 1000000000000 2000000000000 1000000000000 1000000000000 2000000000000 1000000000000\n' > "$work/hwe.txt"

# run LABEL PROGRAM TIMEOUT [ulimit -v KB|-] ARGS... ; stdin from $stdin
stdin=/dev/null
run() {
  local label=$1 binary=$2 limit=$3 memory=$4
  shift 4
  local log="$work/time.log" err="$work/stderr.log"
  (
    [ "$memory" != - ] && ulimit -v "$memory"
    exec /usr/bin/time -v -o "$log" timeout "$limit" "$binary" "$@" < "$stdin" > /dev/null 2> "$err"
  )
  local status
  status=$(sed -n 's/^\tExit status: //p' "$log")
  grep -q 'Command terminated by signal' "$log" && status="signal $(sed -n 's/.*terminated by signal \([0-9]*\).*/\1/p' "$log")"
  [ "$(cat "$log" | grep -c 'Exit status: 124')" = 1 ] && status="timeout ($limit)"
  local wall rss message
  wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
  rss=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$log")
  message=$(head -c 110 "$err" | head -n 1)
  printf '| %s | %s | %s | %s | %.1f MB | %s |\n' "$label" "$(basename "$binary")" "$status" "$wall" \
         "$(echo "$rss / 1024" | bc -l)" "$message"
}

echo '| case | program | status | wall | peak RSS | standard error |'
echo '|---|---|---|---|---|---|'
for binary in "$program" ${before:+"$before"}; do
  run "10^6 studies, text" "$binary" 300 - meta --zero-add 0.5 "$work/m1e6.txt"
  run "10^6 studies, CSV" "$binary" 300 - meta --zero-add 0.5 --format csv "$work/m1e6.txt"
  run "10^6 studies, JSON" "$binary" 300 - meta --zero-add 0.5 --format json "$work/m1e6.txt"
  run "10^6 studies, text to a file" "$binary" 300 - meta --zero-add 0.5 -o "$work/out.txt" "$work/m1e6.txt"
  run "10^6 studies, --hwe --model dominant, JSON" "$binary" 300 - meta --zero-add 0.5 --hwe --model dominant --format json "$work/m1e6.txt"
  # Leave-one-out of a million studies takes about a day (each row pools the
  # others again): its memory is measured over the first 100 seconds, in
  # which the CSV and JSON write their first thousand rows.
  for format in text csv json; do
    run "10^6 studies, --leave-one-out, $format, first 100 s" "$binary" 100 - meta --zero-add 0.5 --leave-one-out \
        --format "$format" "$work/m1e6.txt"
  done
  run "k = 16,000, --leave-one-out" "$binary" 600 - meta --zero-add 0.5 --leave-one-out "$work/k16000.txt"
  run "k = 16,000, --cumulative" "$binary" 600 - meta --zero-add 0.5 --cumulative "$work/k16000.txt"
  # Before, this case needs 16 GB (and fails with status 70 on 24 GB).
  [ "$binary" = "$program" ] && run "k = 32,000, --leave-one-out" "$binary" 900 - meta --zero-add 0.5 --leave-one-out "$work/k32000.txt"
  stdin=/dev/zero run "meta - < /dev/zero" "$binary" 60 - meta -
  stdin=/dev/null
  run "--hwe, counts of 1e12" "$binary" 60 - meta --hwe "$work/hwe.txt"
  for limit in 20000 40000 60000 100000 150000 200000; do
    run "10^6 studies, JSON, ulimit -v $limit" "$binary" 300 "$limit" meta --zero-add 0.5 --format json "$work/m1e6.txt"
  done
  run "k = 16,000, --leave-one-out, ulimit -v 100000" "$binary" 600 100000 meta --zero-add 0.5 --leave-one-out "$work/k16000.txt"
done
