#!/usr/bin/env bash
# The CSV output of the CASP8 studies loads without options in R's read.csv
# (numeric columns numeric, NA where a value is missing) and in Python's csv
# module (the stand-in for pandas' read_csv, which reads the same dialect).
#   csv_loads.sh PLOVERIX CASP8_FILE
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" meta --format csv "$2" >"$work/results.csv" || { echo "ploverix failed"; exit 1; }
checked=0
if command -v Rscript >/dev/null 2>&1; then
  Rscript -e '
    d <- read.csv(commandArgs(TRUE)[1])
    stopifnot(nrow(d) == 7, ncol(d) == 21,
              identical(d$type, c(rep("study", 4), "fixed", "random", "prediction")),
              all(sapply(d[, -(1:2)], is.numeric)),
              is.na(d$org[7]), !is.na(d$lower[7]), d$label[4] == "SEARCH")
    cat("read.csv: ok\n")' "$work/results.csv" || exit 1
  checked=1
fi
if command -v python3 >/dev/null 2>&1; then
  python3 - "$work/results.csv" <<'PY' || exit 1
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
assert len(rows) == 7 and len(rows[0]) == 21, rows
for row in rows:
    for key, value in row.items():
        if key not in ("type", "label") and value != "NA":
            float(value)
print("python csv: ok")
PY
  checked=1
fi
if [ "$checked" = 0 ]; then
  echo "neither Rscript nor python3 is installed: skipped"
  exit 77
fi
