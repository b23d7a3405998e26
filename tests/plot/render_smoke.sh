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
. "$(dirname "$0")/png.sh"
check_png "$work/forest.png" 400 2000 150 2000 || exit 1
