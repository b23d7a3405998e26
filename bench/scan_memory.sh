#!/usr/bin/env bash
# The scan's memory: peak RSS (/usr/bin/time) and a run under `ulimit -v` of
# twice that peak (a cluster's h_vmem counts address space, not RSS), on
#  - one marker repeated DUPLICATES times in one study (default 20,000,000;
#    a gzipped .model of a few MB), with and without --exclusions, and
#  - the 1,000,000 markers x 10 studies of scan_bench.sh (made there).
#   scan_memory.sh BUILD_DIR [DUPLICATES [DIR]]
set -euo pipefail
build=$1
duplicates=${2:-20000000}
dir=${3:-/tmp/ploverix-scan-bench}
ploverix=$build/src/driver/ploverix
mkdir -p "$dir"
if [ ! -f "$dir/repeated.model.gz" ] || [ "$(cat "$dir/repeated.made" 2>/dev/null)" != "$duplicates" ]; then
  { echo " CHR         SNP   A1   A2     TEST            AFF          UNAFF        CHISQ   DF            P"
    yes "   1      null_0    D    d     GENO       0/38/262       1/46/353           NA   NA           NA" |
      head -n "$duplicates"; } | gzip -1 > "$dir/repeated.model.gz"
  echo "$duplicates" > "$dir/repeated.made"
fi

# Peak RSS in KB and wall seconds of a run, then the same run under
# ulimit -v of twice that peak: its exit status.
limited() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$dir/time" "$@" > /dev/null 2> "$dir/stderr" || { cat "$dir/stderr"; exit 1; }
  read -r seconds rss < "$dir/time"
  local limit=$((2 * rss))
  local status=0
  (ulimit -v "$limit"; "$@" > /dev/null 2> "$dir/stderr.limited") || status=$?
  printf '| %s | %.2f | %.0f | %.0f | %s |\n' "$name" "$seconds" "$((rss / 1024))" "$((limit / 1024))" "$status"
  if [ "$status" != 0 ]; then tail -n 2 "$dir/stderr.limited"; fi
}
echo "| run | seconds | peak RSS (MB) | ulimit -v (MB) | exit under the limit |"
echo "|---|---|---|---|---|"
limited "$duplicates repeats of one marker" "$ploverix" scan -o "$dir/out.tsv" "$dir/repeated.model.gz"
limited "the same, --exclusions" "$ploverix" scan -o "$dir/out.tsv" --exclusions "$dir/excluded.tsv" "$dir/repeated.model.gz"
rm -f "$dir/excluded.tsv"
if [ -f "$dir/study10.model" ]; then
  plain=("$dir"/study*.model)
  limited "1,000,000 markers x 10 studies" "$ploverix" scan --map "$dir/map.bim" -o "$dir/out.tsv" "${plain[@]}"
  limited "the same, -j1" "$ploverix" scan -j1 --map "$dir/map.bim" -o "$dir/out.tsv" "${plain[@]}"
fi
