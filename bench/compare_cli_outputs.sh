#!/usr/bin/env bash
# Runs two ploverix binaries on the same corpus of `ploverix meta` inputs and
# compares what each wrote: standard output, standard error, the exit status,
# and the files of --output, --forest and --funnel. Text, CSV and SVG must be
# byte for byte the same; a JSON document may differ only by keys that the
# candidate adds inside nested objects (every key of the baseline present,
# with the same value; the top level holds the same keys).
#
#   compare_cli_outputs.sh BASELINE CANDIDATE [FILES]
#
# FILES (default 220) study files are generated from fixed seeds: 2 to 4
# groups, 2 to 4 genotypes, 1 to 40 studies, whole and fractional counts,
# zero cells, labels with blanks and non-ASCII letters, subgroup and year
# columns. Each file runs under the option sets that fit its shape (every
# check, every tau^2 estimator, --hksj, other levels, runs that fail), each in
# text, CSV and JSON. Prints one line per difference and a summary; exits 1
# when anything differs. A run that the baseline ended by a signal (a crash)
# is listed apart, as a fault the candidate may have mended, not a difference.
set -u
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: compare_cli_outputs.sh BASELINE CANDIDATE [FILES]" >&2
  exit 2
fi
for program in "$1" "$2"; do
  if [ ! -x "$program" ]; then echo "compare_cli_outputs.sh: no program $program" >&2; exit 2; fi
done
baseline=$(realpath "$1")
candidate=$(realpath "$2")
files=${3:-220}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/cli_corpus.py" "$work/corpus" "$files" >"$work/runs.txt" || exit 2

run() {  # run BINARY OUTDIR INDEX FILE ARGS...
  local binary=$1 dir=$2/$3 file=$4
  shift 4
  mkdir -p "$dir"
  # In a subshell of its own, so that a crash is not reported by this shell.
  (cd "$dir" && ("$binary" meta "$@" "$file" >stdout 2>stderr); echo $? >status) 2>/dev/null
}

index=0
while IFS= read -r line; do
  index=$((index + 1))
  read -r file format rest <<<"$line"
  # shellcheck disable=SC2086
  set -- --format "$format" $rest
  if [ "$format" = text ]; then set -- "$@" --forest forest.svg --funnel funnel.svg --output "out.$format"; fi
  run "$baseline" "$work/base" "$index" "$work/corpus/$file" "$@"
  run "$candidate" "$work/cand" "$index" "$work/corpus/$file" "$@"
  echo "$index $file $format $rest" >>"$work/index.txt"
done <"$work/runs.txt"

python3 - "$work" <<'EOF'
import json, os, sys
work = sys.argv[1]
def nested_superset(base, cand, top, where):
    if isinstance(base, dict) and isinstance(cand, dict):
        if top and set(base) != set(cand):
            return f"{where}: top-level keys differ: {sorted(set(base) ^ set(cand))}"
        for key, value in base.items():
            if key not in cand:
                return f"{where}.{key}: missing"
            problem = nested_superset(value, cand[key], False, f"{where}.{key}")
            if problem:
                return problem
        return None
    if isinstance(base, list) and isinstance(cand, list):
        if len(base) != len(cand):
            return f"{where}: {len(base)} against {len(cand)} entries"
        for i, (b, c) in enumerate(zip(base, cand)):
            problem = nested_superset(b, c, False, f"{where}[{i}]")
            if problem:
                return problem
        return None
    return None if base == cand and type(base) == type(cand) else f"{where}: {base!r} against {cand!r}"

runs = [line.split(" ", 1) for line in open(os.path.join(work, "index.txt"))]
differences = 0
compared = 0
crashed = 0
for index, description in runs:
    base_dir = os.path.join(work, "base", index)
    cand_dir = os.path.join(work, "cand", index)
    base_status = int(open(os.path.join(base_dir, "status")).read())
    if base_status >= 128:
        cand_status = open(os.path.join(cand_dir, "status")).read().strip()
        print(f"run {index} ({description.strip()}): the baseline crashed (status {base_status}), "
              f"the candidate ended with {cand_status}")
        crashed += 1
        continue
    names = sorted(set(os.listdir(base_dir)) | set(os.listdir(cand_dir)))
    for name in names:
        compared += 1
        b = os.path.join(base_dir, name)
        c = os.path.join(cand_dir, name)
        if not os.path.exists(b) or not os.path.exists(c):
            print(f"run {index} ({description.strip()}): {name} only in one build")
            differences += 1
            continue
        bb, cb = open(b, "rb").read(), open(c, "rb").read()
        if bb == cb:
            continue
        problem = "differs"
        if (name == "stdout" or name.endswith(".json")) and "json" in description.split()[1:2]:
            try:
                problem = nested_superset(json.loads(bb), json.loads(cb), True, "$")
            except ValueError as error:
                problem = f"not JSON: {error}"
        if problem:
            print(f"run {index} ({description.strip()}): {name}: {problem}")
            differences += 1
print(f"{len(runs)} runs, {compared} outputs compared, {differences} differ, "
      f"{crashed} runs crashed in the baseline")
sys.exit(1 if differences else 0)
EOF
