#!/usr/bin/env bash
# The scan by the number of studies: 10, 100 and 1,000 generated .model files
# of MARKERS markers each (scan_generate), with the peak RSS (/usr/bin/time
# -v), the most threads and the most open files the process had (sampled
# from /proc every 20 ms) and the wall time.
#   scan_many.sh BUILD_DIR [MARKERS [DIR [PLOVERIX]]]
# Defaults: 10000 markers, files in /tmp/ploverix-scan-many (2.2 GB, made
# once and kept), the build's ploverix.
set -euo pipefail
build=$1
markers=${2:-10000}
dir=${3:-/tmp/ploverix-scan-many}
ploverix=${4:-$build/src/driver/ploverix}
mkdir -p "$dir"
if [ "$(cat "$dir/made" 2>/dev/null)" != "$markers 1000" ]; then
  "$build/bench/scan_generate" "$dir" "$markers" 1000 1
  echo "$markers 1000" > "$dir/made"
fi

# Runs a command and prints: wall seconds, peak RSS (MB), most threads, most
# open files.
measure() {
  /usr/bin/time -v -o "$dir/time" "$@" > /dev/null 2> "$dir/stderr" &
  local timer=$! threads=0 files=0 pid="" t f
  while kill -0 "$timer" 2> /dev/null; do
    [ -z "$pid" ] && pid=$(pgrep -o -P "$timer" || true)
    if [ -n "$pid" ] && [ -r "/proc/$pid/status" ]; then
      t=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || echo 0)
      f=$(ls "/proc/$pid/fd" 2> /dev/null | wc -l || true)
      [ "${t:-0}" -gt "$threads" ] && threads=$t
      [ "$f" -gt "$files" ] && files=$f
    fi
    sleep 0.02
  done
  wait "$timer" || { cat "$dir/stderr" >&2; return 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$dir/time")
  rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$dir/time")
  echo "$wall $rss $threads $files"
}

echo "$markers markers a study; $(nproc) processors"
echo
echo "| studies | seconds | peak RSS (MB) | threads | open files |"
echo "|---|---|---|---|---|"
for studies in 10 100 1000; do
  files=()
  for ((i = 1; i <= studies; ++i)); do files+=("$dir/study$i.model"); done
  read -r s r t f < <(measure "$ploverix" scan --map "$dir/map.bim" -o "$dir/out.tsv" "${files[@]}")
  echo "| $studies | $s | $r | $t | $f |"
done
