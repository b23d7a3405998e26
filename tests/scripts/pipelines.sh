#!/usr/bin/env bash
# Finds pipelines whose reader may stop before its writer in the repository's
# scripts that run under `set -o pipefail`: `grep -q`, `grep -m N`, `head`,
# `sed ...q` or an `awk` that exits, fed by a pipe. Under pipefail the writer's
# death by SIGPIPE fails the pipeline, at random, depending on timing. Such a
# check wants the writer's output taken whole first (into a variable or file).
#
#   pipelines.sh REPO_ROOT
set -u
root=${1:?usage: pipelines.sh REPO_ROOT}
cd "$root" || exit 2

early='(^|[^|])\|[[:space:]]*(grep[[:space:]]+(-[a-zA-Z]*[qm]|--quiet|--max-count)|head([[:space:]]|$)|sed[[:space:]].*q|awk[[:space:]].*exit)'
found=0
while IFS= read -r -d '' script; do
  grep -q 'pipefail' "$script" || continue
  while IFS= read -r hit; do
    echo "$script:$hit"
    found=1
  done < <(grep -nE "$early" "$script" | grep -vE '^[0-9]+:[[:space:]]*#')
done < <(find .ci tools tests bench fuzz -type f \( -name '*.sh' -o -path './.ci/*' -o -path '.ci/*' -o -path 'tools/*' \) -print0)

if [ "$found" -ne 0 ]; then
  echo "pipelines.sh: the pipelines above can fail by SIGPIPE under pipefail" >&2
  exit 1
fi
echo "pipelines.sh: no early-exiting reader under pipefail"
