#!/usr/bin/env bash
# Draws the README's Manhattan and QQ plots: four case-control studies
# simulated by plink1.9 (60,000 SNPs, 40 of them with an allelic odds ratio of
# 1.2), `plink --model`, placed on chromosomes 1..22 by a made-up map, and
# scanned by ploverix. Needs plink1.9 and rsvg-convert.
#   make-scan-figures.sh PLOVERIX
set -euo pipefail
ploverix=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '59960 null 0.05 0.95 1.00 1.00\n40 disease 0.10 0.50 1.20 mult\n' > sim.txt
sizes=("1000 1000" "1500 2000" "800 1200" "2000 2000")
for i in 1 2 3 4; do
  read -r cases controls <<< "${sizes[$((i - 1))]}"
  plink1.9 --simulate sim.txt --simulate-ncases "$cases" --simulate-ncontrols "$controls" --seed "$((100 + i))" \
    --make-bed --out "s$i" > /dev/null
  plink1.9 --bfile "s$i" --model --allow-no-sex --out "s$i" > /dev/null
done
# The SNPs in a shuffled order (fixed seed) spread over the 22 autosomes by length.
awk 'BEGIN { srand(7); split("249 243 198 191 181 171 159 146 141 136 135 134 115 107 103 90 81 78 59 63 48 51", L, " ");
             for (c = 1; c <= 22; c++) total += L[c] }
     { name[NR] = $2 } 
     END { n = NR; for (i = n; i > 1; i--) { j = int(rand() * i) + 1; t = name[i]; name[i] = name[j]; name[j] = t }
           k = 0; for (c = 1; c <= 22; c++) { m = (c == 22) ? n - k : int(n * L[c] / total + 0.5);
             for (i = 1; i <= m; i++) printf "%d\t%s\t0\t%d\tD\td\n", c, name[++k], int(i * L[c] * 1e6 / (m + 1)) } }' \
  s1.bim > map.bim
"$ploverix" scan --map map.bim --manhattan manhattan.svg --qq qq.svg -o scan.tsv s1.model s2.model s3.model s4.model
rsvg-convert -o "$here/scan-manhattan.png" manhattan.svg
rsvg-convert -o "$here/scan-qq.png" qq.svg
