#!/usr/bin/env bash
# The genome-wide scan on MARKERS markers x STUDIES studies of generated
# .model files (scan_generate), plain and gzipped, beside `wc -l` and `zcat`
# on the same files: wall time, MB/s of input, markers/s, and peak memory.
#   scan_bench.sh BUILD_DIR [MARKERS [STUDIES [DIR]]]
# Defaults: 1000000 markers, 10 studies, files in /tmp/ploverix-scan-bench
# (about 4.9 GB plain and 1.4 GB gzipped; made once and kept).
set -euo pipefail
build=$1
markers=${2:-1000000}
studies=${3:-10}
dir=${4:-/tmp/ploverix-scan-bench}
ploverix=$build/src/driver/ploverix
mkdir -p "$dir"
if [ ! -f "$dir/study$studies.model" ] || [ "$(cat "$dir/made" 2>/dev/null)" != "$markers $studies" ]; then
  "$build/bench/scan_generate" "$dir" "$markers" "$studies" 1
  for f in "$dir"/study*.model; do gzip -1 -c "$f" > "$f.gz"; done
  echo "$markers $studies" > "$dir/made"
fi
plain=("$dir"/study*.model)
packed=("$dir"/study*.model.gz)
bytes=$(cat "${plain[@]}" | wc -c)
packedBytes=$(cat "${packed[@]}" | wc -c)
cat "${plain[@]}" "${packed[@]}" > /dev/null  # into the page cache

# Wall seconds of a command (best of REPEAT runs, default 3), and the
# processor seconds (user + system) and peak RSS of that run. On a shared
# machine the processor time is the steadier figure. The scan's output of the
# run before is removed first, outside the timing, unless KEEP_OUTPUT is set:
# replacing a 250 MB file makes the file system free the old one, about 0.3 s
# inside the rename that puts the new one in place.
measure() {
  local best="" cpu="" rss=""
  for _ in $(seq "${REPEAT:-3}"); do
    if [ -z "${KEEP_OUTPUT:-}" ]; then rm -f "$dir/out.tsv"; sync; fi
    /usr/bin/time -f "%e %U %S %M" -o "$dir/time" "$@" > /dev/null 2> "$dir/stderr"
    read -r seconds user system memory < "$dir/time"
    if [ -z "$best" ] || awk "BEGIN { exit !($seconds < $best) }"; then
      best=$seconds
      cpu=$(awk "BEGIN { print $user + $system }")
      rss=$memory
    fi
  done
  echo "$best $cpu $rss"
}
row() {  # name, seconds, processor seconds, rss, input bytes
  awk -v n="$1" -v s="$2" -v c="$3" -v r="$4" -v b="$5" -v m="$markers" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.0f | %.0f | %.0f |\n", n, s, c, b / 1e6 / s, m / s, r / 1024 }'
}
echo "$markers markers x $studies studies: $((bytes / 1000000)) MB plain, $((packedBytes / 1000000)) MB gzipped; $(nproc) processors"
echo
echo "| run | seconds | processor seconds | MB/s of input | markers/s | peak RSS (MB) |"
echo "|---|---|---|---|---|---|"
read -r s c r < <(measure wc -l "${plain[@]}"); row "wc -l (plain)" "$s" "$c" "$r" "$bytes"
read -r s c r < <(measure zcat "${packed[@]}"); row "zcat (gzipped)" "$s" "$c" "$r" "$packedBytes"
read -r s c r < <(measure "$ploverix" scan --map "$dir/map.bim" -o "$dir/out.tsv" "${plain[@]}")
row "ploverix scan (plain)" "$s" "$c" "$r" "$bytes"
read -r s c r < <(measure "$ploverix" scan --map "$dir/map.bim" -o "$dir/out.tsv" "${packed[@]}")
row "ploverix scan (gzipped)" "$s" "$c" "$r" "$packedBytes"
read -r s c r < <(measure "$ploverix" scan -j1 --map "$dir/map.bim" -o "$dir/out.tsv" "${plain[@]}")
row "ploverix scan -j1 (plain)" "$s" "$c" "$r" "$bytes"
read -r s c r < <(KEEP_OUTPUT=1 measure "$ploverix" scan --map "$dir/map.bim" -o "$dir/out.tsv" "${plain[@]}")
row "ploverix scan (plain), replacing its output" "$s" "$c" "$r" "$bytes"
