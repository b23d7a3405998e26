#!/usr/bin/env bash
# Makes the scan tests' fixtures with Debian's plink1.9 (run from anywhere;
# writes beside this script). The outputs are committed, so the tests need no
# plink; run this again only to change them.
#
# Three case-control studies simulated from one SNP list (180 null SNPs and 20
# disease SNPs of odds ratio 1.6), with different seeds and sizes, then
# `plink --model`. From them:
#   study1.model, study2.model, study3.model.gz   the .model files (3 gzipped)
#   map.bim                                       study 1's .bim (positions 1..200)
#   study2-swapped.model      study 2 with every A1/A2 swapped (AFF and UNAFF reversed)
#   study2-partial.model      study 2 without its markers null_20 .. null_29
#   acgt1.tsv, acgt2.tsv      studies 1 and 2 as TSV with A/C/G/T alleles (below)
#   acgt2-unsorted.tsv        acgt2.tsv with its rows in reverse order
#
# In the TSV pair the alleles of studies 1 and 2 (D/d in the simulation)
# become: null_0 .. null_9 A/T (strand-ambiguous, in both studies);
# null_10 .. null_14 A/G in acgt1.tsv but A/C in acgt2.tsv (mismatched);
# every other marker A/G. Columns follow the documented header, with the
# controls' and cases' genotypes by copies of a1.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/sim.txt" <<'SIM'
180 null 0.05 0.95 1.00 1.00
20 disease 0.10 0.50 1.60 mult
SIM
sizes=("300 400" "500 500" "200 600")
for i in 1 2 3; do
  read -r cases controls <<< "${sizes[$((i - 1))]}"
  plink1.9 --simulate "$work/sim.txt" --simulate-ncases "$cases" --simulate-ncontrols "$controls" \
    --seed "$((i * 11))" --make-bed --out "$work/study$i" > /dev/null
  plink1.9 --bfile "$work/study$i" --model --allow-no-sex --out "$work/study$i" > /dev/null
done
cp "$work/study1.model" study1.model
cp "$work/study2.model" study2.model
gzip -9 -n -c "$work/study3.model" > study3.model.gz
cp "$work/study1.bim" map.bim

# Swapped: A1 and A2 exchanged, and each count triple n11/n12/n22 reversed.
awk 'NR == 1 { print; next }
     { split($6, a, "/"); split($7, u, "/");
       if ($5 == "GENO") { $6 = a[3] "/" a[2] "/" a[1]; $7 = u[3] "/" u[2] "/" u[1] }
       t = $3; $3 = $4; $4 = t;
       printf "%4s %12s %4s %4s %8s %14s %14s %12s %4s %12s\n", $1, $2, $3, $4, $5, $6, $7, $8, $9, $10 }' \
  "$work/study2.model" > study2-swapped.model
awk '$2 !~ /^null_2[0-9]$/' "$work/study2.model" > study2-partial.model

to_tsv() {  # study number, allele for null_10..14's a2
  awk -v other="$2" 'BEGIN { OFS = "\t"; print "marker", "chr", "pos", "a1", "a2", "ctrl0", "ctrl1", "ctrl2", "case0", "case1", "case2" }
    FNR == NR { pos[$2] = $4; next }
    $5 == "GENO" {
      n = $2; sub(/^[a-z]+_/, "", n); n += 0
      up = "A"; low = "G"
      if ($2 ~ /^null_/ && n < 10) low = "T"
      if ($2 ~ /^null_/ && n >= 10 && n < 15) low = other
      a1 = ($3 == "D") ? up : low; a2 = ($4 == "D") ? up : low
      split($6, a, "/"); split($7, u, "/")
      print $2, $1, pos[$2], a1, a2, u[3], u[2], u[1], a[3], a[2], a[1] }' "$work/study1.bim" "$work/study$1.model"
}
to_tsv 1 G > acgt1.tsv
to_tsv 2 C > acgt2.tsv
{ head -n 1 acgt2.tsv; tail -n +2 acgt2.tsv | tac; } > acgt2-unsorted.tsv
