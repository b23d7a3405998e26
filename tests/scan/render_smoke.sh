#!/usr/bin/env bash
# Draws the Manhattan and QQ plots of a scan of the simulated studies, renders
# both with rsvg-convert and checks that PNGs of plausible sizes come out.
#   render_smoke.sh PLOVERIX DATA_DIR
set -u
if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "rsvg-convert is not installed (Debian: librsvg2-bin): skipped"
  exit 77
fi
. "$(dirname "$0")/../plot/png.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" scan --map "$2/map.bim" --manhattan "$work/manhattan.svg" --qq "$work/qq.svg" -o "$work/out.tsv" \
  "$2/study1.model" "$2/study2.model" "$2/study3.model.gz" 2>/dev/null || { echo "ploverix failed"; exit 1; }
grep -q "λ = " "$work/qq.svg" || { echo "no lambda in the QQ plot"; exit 1; }
for figure in manhattan qq; do
  rsvg-convert -o "$work/$figure.png" "$work/$figure.svg" || { echo "rsvg-convert failed on $figure"; exit 1; }
  check_png "$work/$figure.png" 300 2000 300 2000 || exit 1
done
