# Stages of continuous integration, timed: sourced by .ci/run.
#
#   stage NAME COMMAND...        runs COMMAND in a subshell under set -e and
#                                records its wall and CPU time (user + system
#                                of every process it waited for)
#   background NAME COMMAND...   the same, started beside what follows, its
#                                output kept in its own log
#   join_background              waits for every background stage, prints
#                                its log and fails when one of them failed
#                                (called by the shell that started them)
#   stage_summary                the table of every stage recorded so far
#
# Processes that leave their parent (Wine's server) are not counted in the CPU
# time of the stage that started them.

ci_dir=build/ci
mkdir -p "$ci_dir/logs"
ci_rows=$ci_dir/stages.tsv
: >"$ci_rows"
ci_start=$(date +%s.%N)
ci_background_pids=()
ci_background_names=()

# Seconds of CPU that this shell and the children it has waited for used, read
# from the builtin `times` straight into a file (in a command substitution it
# would run in a fork, whose count starts at zero).
ci_cpu_seconds() {
  awk '{ for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } }
       END { printf "%.1f", sum }' "$1"
}

ci_elapsed() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'
}

ci_record() {
  local name=$1 start=$2 status=$3 end cpu times_file=$ci_dir/times.$BASHPID
  end=$(date +%s.%N)
  times >"$times_file"
  cpu=$(ci_cpu_seconds "$times_file")
  rm -f "$times_file"
  printf '%s\t%s\t%s\t%s\n' "$name" "$(ci_elapsed "$start" "$end")" "$cpu" "$status" >>"$ci_rows"
  echo "ci: stage $name ended with status $status: $(ci_elapsed "$start" "$end") s wall, $cpu s CPU" >&2
}

stage() {
  local name=$1
  shift
  echo "ci: stage $name: $*" >&2
  (
    start=$(date +%s.%N)
    trap 'ci_record "$name" "$start" "$?"' EXIT
    set -e
    "$@"
  )
}

background() {
  local name=$1 log=$ci_dir/logs/$1.log
  stage "$@" >"$log" 2>&1 &
  ci_background_pids+=("$!")
  ci_background_names+=("$name")
  echo "ci: stage $name runs in the background (log: $log)" >&2
}

join_background() {
  local i status failed=0 start
  [ ${#ci_background_pids[@]} -gt 0 ] || return 0
  start=$(date +%s.%N)
  for i in "${!ci_background_pids[@]}"; do
    status=0
    wait "${ci_background_pids[$i]}" || status=$?
    echo "ci: ---- log of the background stage ${ci_background_names[$i]} (status $status) ----" >&2
    cat "$ci_dir/logs/${ci_background_names[$i]}.log" >&2
    echo "ci: ---- end of ${ci_background_names[$i]} ----" >&2
    [ "$status" = 0 ] || failed=1
  done
  ci_background_pids=()
  ci_background_names=()
  # The wait itself: its CPU is already in the rows of the stages waited for.
  printf '%s\t%s\t0\t%s\n' "(waiting for them)" "$(ci_elapsed "$start" "$(date +%s.%N)")" "$failed" \
    >>"$ci_rows"
  return "$failed"
}

stage_summary() {
  local total
  total=$(ci_elapsed "$ci_start" "$(date +%s.%N)")
  {
    echo
    echo "ci: stage times (wall and CPU seconds; background stages overlap the ones after them)"
    printf '  %-22s %9s %9s  %s\n' stage wall cpu status
    awk -F'\t' '{ printf "  %-22s %9.1f %9.1f  %s\n", $1, $2, $3, ($4 == 0 ? "ok" : "failed (" $4 ")")
                  cpu += $3 }
                END { printf "  %-22s %9s %9.1f\n", "all stages", "", cpu }' "$ci_rows"
    printf '  %-22s %9.1f\n' "whole run (wall)" "$total"
  } >&2
}
