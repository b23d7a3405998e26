#!/usr/bin/env bash
# Renders the forest plot of the CASP8 studies with rsvg-convert and checks
# that a PNG of a plausible size comes out.
#   render_smoke.sh PLOVERIX CASP8_FILE
set -u
if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "rsvg-convert is not installed (Debian: librsvg2-bin): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" meta --tau2 REML --forest "$work/forest.svg" "$2" >/dev/null || { echo "ploverix failed"; exit 1; }
rsvg-convert -o "$work/forest.png" "$work/forest.svg" || { echo "rsvg-convert failed"; exit 1; }
signature=$(head -c 8 "$work/forest.png" | od -An -tx1 | tr -d ' \n')
[ "$signature" = "89504e470d0a1a0a" ] || { echo "not a PNG: $signature"; exit 1; }
# Width and height from the IHDR chunk.
read -r width height < <(od -An -tu1 -j16 -N8 "$work/forest.png" |
  awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
echo "rendered ${width}x${height}"
[ "$width" -ge 400 ] && [ "$width" -le 2000 ] && [ "$height" -ge 150 ] && [ "$height" -le 2000 ] ||
  { echo "implausible size"; exit 1; }
