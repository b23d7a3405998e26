#!/usr/bin/env bash
# Draws the README's CASP8 figures with ploverix itself (PNG by cairo): the
# four studies of metadat's dat.frank2008 (tests/cli/data/casp8.txt) pooled
# plainly, by REML with the HKSJ interval, by country of the study (GFBCS and
# GENICA in Germany, SBCS and SEARCH in the United Kingdom), and their
# leave-one-out and cumulative panels.
#   make-casp8-figures.sh PLOVERIX
set -euo pipefail
ploverix=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
data="$here/../../tests/cli/data/casp8.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The same counts with a country column after each study's label.
awk 'BEGIN { country["GFBCS"] = "Germany"; country["GENICA"] = "Germany";
             country["SBCS"] = "United Kingdom"; country["SEARCH"] = "United Kingdom" }
     /^#/ { next }
     $1 == "study" { $1 = "study country"; print; next }
     { $1 = $1 " \"" country[$1] "\""; print }' "$data" > "$work/casp8-countries.txt"
cd "$here"
"$ploverix" meta --dpi 150 --forest casp8-forest.png "$data" > /dev/null
"$ploverix" meta --dpi 150 --tau2 REML --hksj --title "CASP8 -652 6N del and breast cancer (REML, HKSJ)" \
  --forest casp8-reml-hksj.png "$data" > /dev/null
"$ploverix" meta --dpi 150 --tau2 REML --subgroup --forest casp8-countries.png "$work/casp8-countries.txt" > /dev/null
"$ploverix" meta --dpi 150 --tau2 REML --leave-one-out --cumulative --forest "$work/casp8.png" "$data" > /dev/null
mv "$work/casp8-leave-one-out.png" casp8-leave-one-out.png
mv "$work/casp8-cumulative.png" casp8-cumulative.png
