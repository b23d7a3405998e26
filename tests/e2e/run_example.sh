#!/usr/bin/env bash
# Runs the example as a user would: the studies file of an examples folder in
# a fresh working directory, its answers on standard input. Checks the exit
# status, an empty standard error and the report in outputORG.txt byte for byte.
#
# Usage: run_example.sh <ploverix binary> <examples folder> <expected outputORG.txt>
set -u
bin=$1
examples=$2
expected=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$examples/ORGgenotypes.txt" "$work/"
(cd "$work" && "$bin" <"$examples/answers.txt" >stdout 2>stderr)
status=$?

fail=0
report() { echo "FAIL: $*"; fail=1; }
[ "$status" = 0 ] || report "exit status $status, expected 0"
[ -s "$work/stderr" ] && report "standard error not empty: $(head -5 "$work/stderr")"
if [ ! -f "$work/outputORG.txt" ]; then
  report "no outputORG.txt written"
elif ! cmp -s "$expected" "$work/outputORG.txt"; then
  report "outputORG.txt differs (expected vs actual):"
  diff <(cat -A "$expected") <(cat -A "$work/outputORG.txt") | head -40
fi
cmp -s "$examples/ORGgenotypes.txt" "$work/ORGgenotypes.txt" || report "ORGgenotypes.txt was changed"
[ $fail = 0 ] && echo "ok: example in $examples"
exit $fail
