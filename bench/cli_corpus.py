#!/usr/bin/env python3
"""Writes a corpus of study files for compare_cli_outputs.sh and prints the
runs to make, one per line: FILE FORMAT OPTIONS...

    cli_corpus.py DIRECTORY FILES

Fixed seeds: the same arguments give the same corpus on every machine."""
import os
import random
import sys

LABELS = ["Lee 2004", "Müller", "Østergaard 1999", "García-López", "Smith", "Chen", "O'Brien",
          "Nguyễn", "Study A", "İnönü", "Kowalski", "Tanaka", "Dubois", "Rossi", "Ahmed"]
REGIONS = ["Asian", "European", "African", "Latin American"]


def counts(rng, groups, genotypes, kind):
    cells = []
    for _ in range(groups):
        for _ in range(genotypes):
            if kind == "sparse":
                value = rng.choice([0, 0, 1, 2, 3, 5])
            elif kind == "fractional":
                value = round(rng.uniform(0, 300), 2)
            else:
                value = rng.randint(0 if kind == "zeros" else 1, 400)
            cells.append(value)
    return cells


def study_file(rng, index):
    groups = rng.choice([2, 2, 2, 3, 4])
    genotypes = rng.choice([3, 3, 3, 2, 4])
    k = rng.choice([1, 2, 3, 4, 5, 8, 12, 20, 40])
    kind = rng.choice(["whole", "whole", "whole", "fractional", "zeros", "sparse"])
    subgroups = rng.random() < 0.3 and k >= 2
    year = rng.random() < 0.3
    labelled = rng.random() < 0.8
    separator = rng.choice(["\t", " ", ", ", "; "])
    header = []
    if labelled:
        header.append("study")
        if subgroups:
            header.append("region")
    if year:
        header.append("year")
    header += [f"g{g}_{x}" for g in range(groups) for x in range(genotypes)]
    lines = [f"# corpus file {index}", separator.join(header)]
    for i in range(k):
        fields = []
        if labelled:
            label = rng.choice(LABELS) + f" {i + 1}"
            fields.append(f'"{label}"' if " " in label else label)
            if subgroups:
                region = REGIONS[rng.randrange(3 if k > 6 else 2)]
                fields.append(f'"{region}"' if " " in region else region)
        if year:
            fields.append(str(rng.randint(1995, 2020)))
        fields += [str(c) for c in counts(rng, groups, genotypes, kind)]
        lines.append(separator.join(fields))
    text = "\n".join(lines) + "\n"
    return text, groups, genotypes, k, subgroups and labelled, year, kind


def option_sets(rng, groups, genotypes, k, subgroups, year, kind):
    sets = ["", "--tau2 REML", "--tau2 PM --hksj --level 90"]
    zero = " --zero-add 0.5" if kind in ("zeros", "sparse") and rng.random() < 0.8 else ""
    sets.append("--leave-one-out --cumulative" + zero)
    if year:
        sets.append("--cumulative --order-by year --tau2 REML" + zero)
    sets.append("--egger --begg --hksj" + zero)
    if genotypes == 3:
        sets.append("--hwe" + zero)
        sets.append("--hwe-mid-p --exclude-hwe-deviating --level 99" + zero)
    if genotypes == 3 and groups == 2:
        model = rng.choice(["allelic", "dominant", "recessive", "homozygote", "heterozygote"])
        sets.append(f"--model {model} --hwe --tau2 PM" + zero)
    if subgroups:
        sets.append("--subgroup --leave-one-out" + zero)
        sets.append("--subgroup --hwe --egger" + (" --cumulative --order-by year" if year else "") + zero)
    if genotypes == 3 and groups == 2 and k >= 3:
        everything = ("--hwe --exclude-hwe-deviating --model dominant --leave-one-out --cumulative "
                      "--egger --begg" + (" --subgroup" if subgroups else "") +
                      (" --order-by year" if year else "") + zero)
        sets.append(everything)
    # The shape and columns every run of the file needs.
    needed = (f" -K {genotypes}" if genotypes != 3 else "") + (" --subgroup" if subgroups else "")
    if year:
        needed += " --cumulative --order-by year"
    out = []
    for s in sets:
        for option in needed.split(" --"):
            option = option.strip()
            if option and not option.startswith("-"):
                option = "--" + option
            if option and option not in s:
                s += " " + option
        out.append(s.strip())
    return out


def main():
    directory, files = sys.argv[1], int(sys.argv[2])
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(17)
    for index in range(files):
        text, groups, genotypes, k, subgroups, year, kind = study_file(rng, index)
        name = f"study{index:03d}.txt"
        with open(os.path.join(directory, name), "w", encoding="utf-8") as out:
            out.write(text)
        for options in option_sets(rng, groups, genotypes, k, subgroups, year, kind):
            for fmt in ("text", "csv", "json"):
                print(f"{name} {fmt} {options}".rstrip())


if __name__ == "__main__":
    main()
