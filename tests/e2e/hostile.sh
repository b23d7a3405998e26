#!/usr/bin/env bash
# Hostile surroundings for the whole program: a study file that is a FIFO,
# closed standard descriptors, a stop by a process manager (SIGTERM) in the
# middle of a long run, and too little memory. Each case compares what the
# run does with what the same run does in ordinary surroundings.
#
#   hostile.sh CASE PLOVERIX [sanitized]
#
# CASE: fifo, closed-descriptors, sigterm, memory. "sanitized" skips the
# memory case (a sanitizer reserves far more address space than any limit).
set -u
case_name=$1
bin=$(realpath "$2")
sanitized=${3:-}

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
fail=0
report() { echo "FAIL: $*"; fail=1; }

# Two studies of 2 x 3 (twelve numbers) and the answers that ask for them.
answers='2\n2\n2\n3\n0.5\n'
twelve='10 20 30 40 50 60\n5 6 7 8 9 10\n'

# Runs the program in directory $1 with the answers $2, the rest of the
# arguments being redirections for bash; sets status, out and err.
run_in() {
  local dir=$1 input=$2
  shift 2
  printf "$input" >"$dir/.answers"
  (cd "$dir" && eval "timeout 30 \"$bin\" <.answers >.out 2>.err $*")
  status=$?
  out=$(cat "$dir/.out")
  err=$(cat "$dir/.err")
  rm -f "$dir/.answers" "$dir/.out" "$dir/.err"
}

fresh() { local d; d=$(mktemp -d -p "$work"); echo "$d"; }

case_fifo() {
  # name | what the writer sends (printf format) | expected status
  local rows=("one line, numbers missing|10 20 30 40 50 60\n|24"
              "nothing at all||24"
              "every number|$twelve|0")
  local row name data expected
  for row in "${rows[@]}"; do
    IFS='|' read -r name data expected <<<"$row"
    local ref dir
    ref=$(fresh)
    printf "$data" >"$ref/ORGgenotypes.txt"
    run_in "$ref" "$answers"
    local ref_status=$status ref_out=$out ref_err=$err
    dir=$(fresh)
    mkfifo "$dir/ORGgenotypes.txt"
    # The writer sends its data and closes its end, as a pipeline does.
    (printf "$data" >"$dir/ORGgenotypes.txt") &
    run_in "$dir" "$answers"
    [ "$status" = 124 ] && { report "$name: the run hung on the FIFO"; continue; }
    [ "$status" = "$expected" ] || report "$name: status $status, expected $expected"
    [ "$status" = "$ref_status" ] || report "$name: status $status, a regular file gives $ref_status"
    [ "$out" = "$ref_out" ] || report "$name: standard output differs from the regular file's"
    [ "${err//$dir/<dir>}" = "${ref_err//$ref/<dir>}" ] ||
      report "$name: standard error differs: [$err] against [$ref_err]"
    [ -p "$dir/ORGgenotypes.txt" ] || report "$name: the FIFO was replaced"
    if [ "$expected" = 0 ] && ! cmp -s "$dir/outputORG.txt" "$ref/outputORG.txt"; then
      report "$name: outputORG.txt differs from the regular file's"
    fi
  done
}

case_closed_descriptors() {
  # name | answers | study file (printf formats) | descriptor closed
  local rows=("standard error closed, a letter in the study file|$answers|10 20 x 40 50 60\n|2"
              "standard error closed, a study whose statistics fail|2\n2\n2\n2\n0\n|5 0 0 5\n|2"
              "standard output closed, a whole run|$answers|$twelve|1"
              "standard input closed|$answers|$twelve|0")
  local row name input data fd
  for row in "${rows[@]}"; do
    IFS='|' read -r name input data fd <<<"$row"
    local ref dir
    # A closed standard input must read as an empty one.
    [ "$fd" = 0 ] && input=''
    ref=$(fresh)
    printf "$data" >"$ref/ORGgenotypes.txt"
    run_in "$ref" "$input"
    local ref_status=$status ref_out=$out ref_err=$err
    dir=$(fresh)
    printf "$data" >"$dir/ORGgenotypes.txt"
    case $fd in
      0) (cd "$dir" && timeout 30 "$bin" 0<&- >.out 2>.err); status=$?
         out=$(cat "$dir/.out"); err=$(cat "$dir/.err"); rm -f "$dir/.out" "$dir/.err" ;;
      1) run_in "$dir" "$input" '1>&-' ;;
      2) run_in "$dir" "$input" '2>&-' ;;
    esac
    [ "$status" = "$ref_status" ] || report "$name: status $status, expected $ref_status"
    [ "$fd" != 1 ] && [ "$out" != "$ref_out" ] && report "$name: standard output differs"
    [ "$fd" != 2 ] && [ "${err//$dir/<dir>}" != "${ref_err//$ref/<dir>}" ] &&
      report "$name: standard error differs: [$err] against [$ref_err]"
    local f
    for f in ORGgenotypes.txt outputORG.txt; do
      if [ -e "$ref/$f" ] || [ -e "$dir/$f" ]; then
        cmp -s "$ref/$f" "$dir/$f" || report "$name: $f differs from the run with every descriptor open"
      fi
    done
  done
}

case_sigterm() {
  # Forty identical studies of 200 x 200 counts that are not on a small
  # grid: each takes a noticeable time, so the stop comes between records.
  local dir
  dir=$(fresh)
  # (One line is written and copied: building it by concatenation in awk took
  # seconds, quadratic in its length.)
  awk 'BEGIN { srand(7); for (c = 0; c < 40000; c++) printf " %.4f", 1 + rand() * 999
               printf "\n" }' >"$dir/line"
  local s
  for s in $(seq 40); do cat "$dir/line"; done >"$dir/ORGgenotypes.txt"
  # Records wait in the program's buffer until the run's end or the stop, so
  # the file shows nothing while the run goes on. Measure the processor time
  # of a run of two such studies on this build and machine (a sanitized build
  # is many times slower), then stop the long run once it has spent that of
  # about six studies: a few records are written by then, far from all forty.
  local probe
  probe=$(fresh)
  head -n 2 "$dir/ORGgenotypes.txt" >"$probe/ORGgenotypes.txt"
  printf '2\n2\n200\n200\n0.5\n' >"$probe/.answers"
  local TIMEFORMAT='%3U %3S' seconds
  seconds=$( { time (cd "$probe" && "$bin" <.answers >/dev/null 2>&1); } 2>&1 )
  local threshold
  threshold=$(awk -v t="$seconds" 'BEGIN { split(t, a, " "); print int((a[1] + a[2]) * 100 * 3) + 20 }')
  printf '2\n40\n200\n200\n0.5\n' >"$dir/.answers"
  (cd "$dir" && exec "$bin" <.answers >.out 2>.err) &
  local pid=$! waited=0
  cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0; }
  while kill -0 $pid 2>/dev/null && [ "$(cpu_ticks)" -lt "$threshold" ] && [ $waited -lt 3000 ]; do
    sleep 0.1; waited=$((waited + 1))
  done
  kill -TERM $pid 2>/dev/null
  wait $pid
  status=$?
  [ "$status" = 143 ] || report "status $status, expected 143 (128 + 15)"
  local expected='ploverix: error (200): program aborting due to process-TERMINATE event'
  [ "$(cat "$dir/.err")" = "$expected" ] || report "standard error is [$(cat "$dir/.err")]"
  # Every record written before the stop is whole: all studies are the same,
  # so every line is the first one, each with its CR LF.
  local records first
  records=$(grep -c $'\r$' "$dir/outputORG.txt")
  first=$(head -n 1 "$dir/outputORG.txt")
  [ "$records" -ge 1 ] || report "no record written before the stop"
  [ "$records" -lt 40 ] || report "the run ended before the stop: make it longer"
  [ "$(wc -l <"$dir/outputORG.txt")" = "$records" ] || report "a line without its CR LF"
  [ "$(sort -u "$dir/outputORG.txt")" = "$first" ] || report "records differ: one is cut"
  [ "$(tail -c 2 "$dir/outputORG.txt" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    report "the file does not end with a whole record"
}

case_memory() {
  if [ "$sanitized" = sanitized ]; then
    echo "skipped: a sanitized build reserves more address space than any limit allows"
    return
  fi
  # Twenty studies of 40 x 40: enough work for worker threads, whose stacks
  # and working areas are the first thing a tight limit refuses.
  local ref
  ref=$(fresh)
  awk 'BEGIN { srand(3); for (s = 0; s < 20; s++) { line = ""
               for (c = 0; c < 1600; c++) line = line " " 1 + int(rand() * 9); print line } }' \
    >"$ref/ORGgenotypes.txt"
  local input='2\n20\n40\n40\n0.5\n'
  run_in "$ref" "$input"
  [ "$status" = 0 ] || { report "the run without a limit ends with status $status"; return; }
  local ref_out=$out limit completed=0
  local line='ploverix: severe: out of memory; the run stops here, files keep what was written'
  # Below some limit the dynamic loader itself fails before any of the
  # program runs: it cannot map the program and its libraries (status 127),
  # or crashes setting up thread-local storage (glibc's loader, SIGSEGV). The
  # sweep starts a little above the first limit at which the program runs
  # (its --version ends with one of its own statuses, 0 or 70 for out of
  # memory), a limit that moves with the size of the program.
  local start=6000
  while [ $start -lt 120000 ]; do
    (ulimit -v "$start"; "$bin" --version >/dev/null 2>&1 </dev/null)
    case $? in 0 | 70) break ;; esac
    start=$((start + 100))
  done
  start=$((start + 200))
  for limit in $(seq "$start" 4000 120000); do
    local dir
    dir=$(fresh)
    cp "$ref/ORGgenotypes.txt" "$dir/"
    # Under a limit every run either does its whole job or says it ran out
    # of memory: never a signal, never an abort.
    (ulimit -v "$limit"; cd "$dir" && printf "$input" | "$bin" >.out 2>.err)
    status=$?
    if [ "$status" = 0 ]; then
      [ "$(cat "$dir/.out")" = "$ref_out" ] || report "limit $limit KB: the console differs"
      cmp -s "$dir/outputORG.txt" "$ref/outputORG.txt" || report "limit $limit KB: outputORG.txt differs"
      completed=1
      break
    fi
    [ "$status" = 4 ] || report "limit $limit KB: status $status, expected 4 or 0"
    [ "$(cat "$dir/.err")" = "$line" ] || report "limit $limit KB: standard error is [$(cat "$dir/.err")]"
  done
  [ $completed = 1 ] || report "no limit up to 120000 KB let the run complete"
}

case "$case_name" in
  fifo) case_fifo ;;
  closed-descriptors) case_closed_descriptors ;;
  sigterm) case_sigterm ;;
  memory) case_memory ;;
  *) echo "hostile.sh: unknown case $case_name"; exit 2 ;;
esac
[ $fail = 0 ] && echo "ok: $case_name"
exit $fail
