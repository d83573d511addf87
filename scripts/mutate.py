#!/usr/bin/env python3
"""Mutation testing of the deliverables and the foundation: scripts/mutate.sh is the front end.

Each mutant breaks one behaviour in one place of a driver source (a call deleted, two calls
swapped, one bit of a hex constant flipped, an AND mask made all ones or an OR value 0, a
comparison or a loop bound changed). Every mutant is built in one of several worker trees (a
copy of the sources with its own incremental build) and the native suite is run against it: it
is killed when a test fails (or times out), it survives when every test passes, and it is
discarded when it does not build. The report gives the kill rate per deliverable and lists every
survivor as file:line and its one-line change.

Mutants that no test can tell apart from the original (equivalent mutants) are listed in
scripts/mutate-equivalent.txt, one a line: `<id> <file>:<line>  # why`; they are counted aside.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["foundation", "firewire", "chipset_smm", "ahci_smm", "acpi_bridge", "setup_support", "rom_table"]
EQUIVALENT_FILE = os.path.join(ROOT, "scripts", "mutate-equivalent.txt")
# Files no native test links: the metal backend runs only in the flash images (the real-firmware
# tests cover it), the image runtime only in images.
NOT_NATIVE = {"foundation/hw_access_metal.cpp", "foundation/image_runtime.cpp"}

CALL = re.compile(r"^(\s*)(?!return\b|if\b|while\b|for\b|switch\b|else\b|case\b|delete\b|co_\w+\b)"
                  r"[A-Za-z_][\w:]*(\.|->)?[\w:.>-]*\s*\(.*\);\s*(//.*)?$")
HEX = re.compile(r"\b0[xX][0-9A-Fa-f]+[uUlL]*\b")
# A binary & or | as clang-format lays it out: an operand, a space, the operator, a space (an
# address-of or a reference declarator has no space before it).
AND_MASK = re.compile(r"(?<=[\w)\]] )(&=? )(~?0[xX][0-9A-Fa-f]+[uUlL]*|~k\w+|k\w+)\b")
OR_VALUE = re.compile(r"(?<=[\w)\]] )(\|=? )(0[xX][0-9A-Fa-f]+[uUlL]*|k\w+)\b")
COMPARE = [(" == ", " != "), (" != ", " == "), (" <= ", " < "), (" >= ", " > "), (" < ", " <= "), (" > ", " >= ")]
FOR_BOUND = re.compile(r"(for \(.*;\s*\w+ <=? )([^;]+)(;)")
MODIFY_ROW = re.compile(r"\bModifyRow\(([^()]*)\)")


def code_part(line):
    """The line without a trailing // comment (quotes are rare enough in driver code to ignore)."""
    cut = line.find("//")
    return line if cut < 0 else line[:cut]


def skippable(line):
    stripped = line.strip()
    return (not stripped or stripped.startswith(("//", "#", "*", "/*", "static_assert")) or "static_assert" in stripped)


def balanced(text):
    return text.count("(") == text.count(")")


def mutants_of(path):
    """Every mutant of one source file: dicts with file, line (1-based), op, old, new (lines)."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []

    def add(index, op, new_lines, count=1):
        old = lines[index:index + count]
        if new_lines != old:
            found.append({"file": path, "line": index + 1, "op": op, "old": old, "new": new_lines})

    def is_call(line):
        return bool(CALL.match(line)) and balanced(code_part(line)) and " = " not in code_part(line).split("(")[0]

    for i, line in enumerate(lines):
        if skippable(line):
            continue
        code = code_part(line)
        rest = line[len(code):]
        if is_call(line):
            add(i, "delete-call", [])
            if i + 1 < len(lines) and is_call(lines[i + 1]) and lines[i + 1].strip() != line.strip():
                add(i, "swap-calls", [lines[i + 1], line], 2)
        for m in HEX.finditer(code):
            digits = re.match(r"0[xX]([0-9A-Fa-f]+)", m.group(0)).group(1)
            value = int(digits, 16)
            bit = (value & -value) if value else 1  # the lowest set bit, or bit 0 of a zero
            flipped = "0x%0*X" % (len(digits), value ^ bit)
            add(i, "flip-bit", [code[:m.start()] + flipped + code[m.start() + len(digits) + 2:] + rest])
        for m in AND_MASK.finditer(code):
            add(i, "and-all-ones", [code[:m.start(2)] + "0xFFFFFFFFFFFFFFFFULL" + code[m.end(2):] + rest])
        for m in OR_VALUE.finditer(code):
            add(i, "or-zero", [code[:m.start(2)] + "0" + code[m.end(2):] + rest])
        for m in MODIFY_ROW.finditer(code):
            args = [a.strip() for a in m.group(1).split(",")]
            if len(args) >= 5:
                for position, replacement, op in ((3, "0xFFFFFFFF", "and-all-ones"), (4, "0", "or-zero")):
                    changed = args[:position] + [replacement] + args[position + 1:]
                    add(i, op, [code[:m.start(1)] + ", ".join(changed) + code[m.end(1):] + rest])
        for old, new in COMPARE:
            start = 0
            while True:
                at = code.find(old, start)
                if at < 0:
                    break
                add(i, "compare", [code[:at] + new + code[at + len(old):] + rest])
                start = at + len(old)
        m = FOR_BOUND.search(code)
        if m:
            add(i, "loop-bound", [code[:m.start(2)] + "(" + m.group(2) + ") - 1" + code[m.end(2):] + rest])
    return found


def mutant_id(m):
    key = json.dumps([m["file"], m["line"], m["op"], m["new"]])
    return hashlib.sha1(key.encode()).hexdigest()[:10]


def one_line_diff(m):
    old = " / ".join(l.strip() for l in m["old"])
    new = " / ".join(l.strip() for l in m["new"]) or "(deleted)"
    return f"{old}  ->  {new}"


def native_sources():
    """The driver and foundation sources the native build compiles, with the headers beside them."""
    sources = []
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            path = f"{folder}/{name}"
            if name.endswith((".cpp", ".h")) and path not in NOT_NATIVE and name != "host_bus.h":
                sources.append(path)
    return sources


def deliverable_map():
    """File -> deliverable, from the build's list of each deliverable's sources when it exists;
    a file in no list (the foundation, headers) counts for its folder."""
    owner = {}
    listing = os.path.join(ROOT, "build", "images", "deliverable_sources.txt")
    if os.path.exists(listing):
        with open(listing) as f:
            for line in f:
                parts = line.split()
                for source in parts[1:]:
                    rel = os.path.relpath(source, ROOT)
                    owner.setdefault(rel, parts[0])
    return owner


def group_of(path, owner):
    """The deliverable of a source; a header, that of its .cpp, else that of its folder when the
    folder holds one deliverable, else the folder."""
    base = os.path.splitext(path)[0] + ".cpp"
    if path in owner or base in owner:
        return owner.get(path, owner.get(base))
    folder = path.split("/")[0]
    in_folder = {d for f, d in owner.items() if f.split("/")[0] == folder}
    return in_folder.pop() if len(in_folder) == 1 else folder


def read_equivalent():
    known = {}
    if os.path.exists(EQUIVALENT_FILE):
        with open(EQUIVALENT_FILE) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    known[line.split()[0]] = line
    return known


def copy_tree(dest):
    """The files git knows (tracked, or untracked and not ignored) copied to dest, and nothing
    else; a file whose bytes are there already is left alone, so the worker's next build stays
    incremental."""
    listing = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True).stdout.decode().split("\0")
    known = set(filter(None, listing))
    for base, _, names in os.walk(dest):
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), dest)
            if rel not in known:
                os.remove(os.path.join(base, name))  # gone from the tree: a glob must not find it
    for rel in sorted(known):
        source, target = os.path.join(ROOT, rel), os.path.join(dest, rel)
        if not os.path.isfile(source):
            continue
        with open(source, "rb") as f:
            data = f.read()
        if os.path.exists(target):
            with open(target, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # A fresh modification time, not the source's: the source may be older than the worker's
        # objects built from its previous bytes, and the build must see the file as changed.
        shutil.copyfile(source, target)
        shutil.copymode(source, target)


class Worker:
    """A copy of the sources with its own build folder, built once, then one mutant at a time."""

    def __init__(self, index, work, jobs, label_of):
        self.src = os.path.join(work, f"w{index}", "src")
        self.build = os.path.join(work, f"w{index}", "build")
        self.jobs = jobs
        self.label_of = label_of
        self.log = os.path.join(work, f"w{index}", "log.txt")

    def prepare(self):
        copy_tree(self.src)
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            # ccache, where there is one, lets the worker trees share their first build.
            launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"] if shutil.which("ccache") else []
            subprocess.run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                            "-DBOARD_BUILD_BENCHMARKS=OFF"] + launcher, check=True, stdout=subprocess.DEVNULL)
        if self.run(["ninja", "-C", self.build, f"-j{self.jobs}"], 3600) != 0:
            raise SystemExit(f"mutate: the unmutated build failed in {self.build} (see {self.log})")
        if self.tests([]) != 0:
            raise SystemExit(f"mutate: the unmutated suite fails in {self.build} (see {self.log})")

    def run(self, command, limit):
        with open(self.log, "a") as log:
            try:
                return subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, timeout=limit).returncode
            except subprocess.TimeoutExpired:
                return -1

    def tests(self, labels, limit=600):
        """0 when every test passes. The deliverable's own label runs first, so most kills are quick."""
        base = ["ctest", "--test-dir", self.build, f"-j{self.jobs}", "--timeout", "60", "--stop-on-failure", "-Q"]
        exclude = "firmware|fuzz"
        for label in labels:
            status = self.run(base + ["-L", f"^{label}$"], limit)
            if status != 0:
                return status
            exclude += f"|^{label}$"
        return self.run(base + ["-LE", exclude], limit)

    def try_mutant(self, m, limit):
        path = os.path.join(self.src, m["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        lines = original.split("\n")
        i = m["line"] - 1
        assert lines[i:i + len(m["old"])] == m["old"], "worker source is not the tree's"
        mutated = lines[:i] + m["new"] + lines[i + len(m["old"]):]
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(mutated))
            if self.run(["ninja", "-C", self.build, f"-j{self.jobs}"], limit) != 0:
                return "no-build"
            status = self.tests(self.label_of(m), limit)
            return "survived" if status == 0 else "killed"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)


def main():
    parser = argparse.ArgumentParser(prog="scripts/mutate.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("folders", nargs="*", help="deliverable folders (default: all and the foundation)")
    parser.add_argument("--sample", type=int, help="run a reproducible sample of N mutants")
    parser.add_argument("--seed", type=int, default=1, help="the sample's seed (default 1)")
    parser.add_argument("--workers", type=int, default=0, help="worker trees (default: cores / 4, at least 1)")
    parser.add_argument("--limit", type=int, default=600, help="seconds one mutant may take (default 600)")
    parser.add_argument("--only", help="run only the mutants of these ids (comma-separated), e.g. to recheck survivors")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--work", default=os.path.join(ROOT, "build-mutate"), help="worker trees' folder")
    args = parser.parse_args()

    for folder in args.folders:
        if folder.rstrip("/") not in FOLDERS:
            parser.error(f"no such folder {folder} (one of {', '.join(FOLDERS)})")
    chosen = [f.rstrip("/") for f in args.folders] or FOLDERS
    owner = deliverable_map()
    equivalent = read_equivalent()
    everything = [m for path in native_sources() if path.split("/")[0] in chosen for m in mutants_of(path)]
    for m in everything:
        m["id"] = mutant_id(m)
        m["group"] = group_of(m["file"], owner)
    chosen_mutants = everything
    if args.sample and args.sample < len(everything):
        # Spread the sample over the groups: each group gets its share, at least a few. The sample is
        # drawn before the equivalent mutants are set aside, so listing one does not change the rest.
        rng = random.Random(args.seed)
        groups = sorted({m["group"] for m in everything})
        per_group = max(1, args.sample // len(groups))
        picked = []
        for g in groups:
            pool = [m for m in everything if m["group"] == g]
            picked += rng.sample(pool, min(per_group, len(pool)))
        rest = [m for m in everything if m not in picked]
        picked += rng.sample(rest, max(0, min(len(rest), args.sample - len(picked))))
        chosen_mutants = sorted(picked, key=lambda m: (m["file"], m["line"], m["op"]))
    candidates = [m for m in chosen_mutants if m["id"] not in equivalent]
    aside = [m for m in chosen_mutants if m["id"] in equivalent]
    if args.only:
        wanted = set(args.only.split(","))
        candidates = [m for m in candidates if m["id"] in wanted]
    if args.list:
        for m in candidates:
            print(f"{m['id']} {m['group']:<20} {m['file']}:{m['line']} {m['op']}: {one_line_diff(m)}")
        print(f"{len(candidates)} mutants ({len(aside)} listed as equivalent)")
        return 0

    cores = os.cpu_count() or 2
    workers = args.workers or max(1, cores // 4)
    jobs = max(1, cores // workers)
    # Each folder's tests carry the folder's name as their label.
    pool = [Worker(i, args.work, jobs, lambda m: [m["file"].split("/")[0]]) for i in range(workers)]
    print(f"mutate: {len(candidates)} mutants, {workers} worker trees of {jobs} jobs each; preparing them", flush=True)
    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        list(ex.map(lambda w: w.prepare(), pool))

    free = list(pool)
    lock = threading.Lock()
    results = []
    started = time.time()

    def run_one(m):
        with lock:
            worker = free.pop()
        try:
            outcome = worker.try_mutant(m, args.limit)
        finally:
            with lock:
                free.append(worker)
        with lock:
            results.append((m, outcome))
            mark = {"killed": "killed  ", "survived": "SURVIVED", "no-build": "no build"}[outcome]
            print(f"[{len(results)}/{len(candidates)}] {mark} {m['id']} {m['file']}:{m['line']} {m['op']}: "
                  f"{one_line_diff(m)}", flush=True)

    with concurrent.futures.ThreadPoolExecutor(workers) as ex:
        list(ex.map(run_one, candidates))

    print(f"\nmutate: {len(results)} mutants in {time.time() - started:.0f} s (seed {args.seed})")
    print(f"{'deliverable':<20} {'mutants':>8} {'killed':>7} {'survived':>9} {'no build':>9} {'equivalent':>11} {'kill rate':>10}")
    groups = sorted({m["group"] for m, _ in results} | {m["group"] for m in aside})
    worst = 100.0
    for g in groups:
        rows = [o for m, o in results if m["group"] == g]
        killed, survived = rows.count("killed"), rows.count("survived")
        counted = killed + survived
        rate = 100.0 * killed / counted if counted else 100.0
        worst = min(worst, rate)
        eq = sum(1 for m in aside if m["group"] == g)
        print(f"{g:<20} {len(rows):>8} {killed:>7} {survived:>9} {rows.count('no-build'):>9} {eq:>11} {rate:>9.1f}%")
    survivors = [m for m, o in results if o == "survived"]
    if survivors:
        print("\nSurvivors (a test should tell each apart, or it goes to scripts/mutate-equivalent.txt with why):")
        for m in sorted(survivors, key=lambda m: (m["file"], m["line"])):
            print(f"  {m['id']} {m['file']}:{m['line']} {m['op']}: {one_line_diff(m)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
