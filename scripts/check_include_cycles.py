#!/usr/bin/env python3
"""Reports include cycles between the folders of each layered library.

For each library checked (the synthesizer's layers and the UI kit), every header under
`include/<prefix>/` and every source under `src/` belongs to a folder: its path below the
prefix (or below `src/`), cut to FOLDER_DEPTH parts, so that `modular/runtime/wide/pitch.hpp`
belongs to `modular/runtime`. A file's includes of the library's own headers (by prefix, or
beside the file) draw arrows between folders. Folders are put on floors by the arrows; the
folders of a cycle share a strongly connected group, in which an ordering that leaves as few
arrows as it can pointing back is chosen, and the arrows left are counted as "up".

Prints one line per library: folders, arrows, arrows up, cycles (groups of more than one
folder) and, for each cycle, its folders. A library may have no more folders in cycles than
FOLDERS_IN_CYCLES allows it (none, for a library not listed there): the check exits 1 when
one has more, and asks for the number to be lowered when one has fewer. With --report it only
prints.

Usage: check_include_cycles.py [--report] [REPOSITORY]
"""

import re
import sys
from pathlib import Path

# The libraries checked, by folder, with the prefix their headers publish under.
LIBRARIES = [
    ("cores/synth-core/signal", "synth_core/signal"),
    ("cores/synth-core/voices", "synth_core/voices"),
    ("cores/synth-core/proven", "synth_core/proven"),
    ("cores/synth-core/modular", "synth_core/modular"),
    ("cores/synth-core/engine", "synth_core/engine"),
    ("cores/kestro-core", "kestro_core"),
]
FOLDER_DEPTH = 2
# The folders of a library still being untangled that may sit in a cycle, by library. A
# number only goes down; a library that reaches 0 leaves the table (none is in it now).
FOLDERS_IN_CYCLES: dict[str, int] = {}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")


def folder_of(relative):
    """The folder of a file's path below the prefix or `src/` ("" for a file at the top)."""
    parts = Path(relative).parent.parts[:FOLDER_DEPTH]
    return "/".join(parts) if parts else "."


def library_graph(library, prefix):
    """(folders, {(from, to)}) of one library's own includes."""
    include_root = library / "include" / prefix
    source_root = library / "src"
    files = {}
    for root in (include_root, source_root):
        if root.is_dir():
            for path in sorted(root.rglob("*")):
                if path.suffix in SOURCE_SUFFIXES:
                    files[path.resolve()] = folder_of(path.relative_to(root))
    arrows = set()
    for path, folder in files.items():
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            beside = (path.parent / name).resolve()
            target = None
            if beside in files:
                target = files[beside]
            elif name.startswith(prefix + "/"):
                published = (include_root / name.removeprefix(prefix + "/")).resolve()
                target = files.get(published)
            if target is not None and target != folder:
                arrows.add((folder, target))
    return set(files.values()), arrows


def strongly_connected(folders, arrows):
    """The strongly connected groups of the graph (Tarjan), each a sorted list."""
    successors = {folder: sorted(t for f, t in arrows if f == folder) for folder in folders}
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(folder):
        index[folder] = low[folder] = counter[0]
        counter[0] += 1
        stack.append(folder)
        on_stack.add(folder)
        for target in successors[folder]:
            if target not in index:
                visit(target)
                low[folder] = min(low[folder], low[target])
            elif target in on_stack:
                low[folder] = min(low[folder], index[target])
        if low[folder] == index[folder]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == folder:
                    break
            groups.append(sorted(group))

    sys.setrecursionlimit(10000)
    for folder in sorted(folders):
        if folder not in index:
            visit(folder)
    return groups


def arrows_up_in(group, arrows):
    """The arrows pointing back in a greedy order of one group's folders (sinks last, sources
    first, then the folder with the most arrows out over arrows in), as few as it finds."""
    remaining = set(group)
    inside = {(f, t) for f, t in arrows if f in remaining and t in remaining}
    front, back = [], []
    while remaining:
        live = {(f, t) for f, t in inside if f in remaining and t in remaining}
        outs = {folder: sum(1 for f, _ in live if f == folder) for folder in remaining}
        ins = {folder: sum(1 for _, t in live if t == folder) for folder in remaining}
        sinks = sorted(folder for folder in remaining if outs[folder] == 0)
        if sinks:
            back = sinks + back
            remaining -= set(sinks)
            continue
        sources = sorted(folder for folder in remaining if ins[folder] == 0)
        if sources:
            front += sources
            remaining -= set(sources)
            continue
        best = max(sorted(remaining), key=lambda folder: outs[folder] - ins[folder])
        front.append(best)
        remaining.discard(best)
    # Folders that include others sit above them: an arrow runs down when its target comes
    # later in the order, and up when it comes earlier.
    position = {folder: place for place, folder in enumerate(front + back)}
    return sum(1 for f, t in inside if position[t] < position[f])


def check(root):
    """{library: (folders, arrows, arrows up, cycles)} for each library that exists."""
    results = {}
    for folder, prefix in LIBRARIES:
        library = root / folder
        if not library.is_dir():
            continue
        folders, arrows = library_graph(library, prefix)
        groups = [group for group in strongly_connected(folders, arrows) if len(group) > 1]
        up = sum(arrows_up_in(group, arrows) for group in groups)
        results[folder] = (len(folders), len(arrows), up, groups)
    return results


def self_test():
    """Checks the checker on two small libraries written to a temporary folder: one whose
    folders include each other through a third (a cycle of three, one arrow up) and one that
    only includes downward. Returns the failures' texts."""
    import tempfile

    cases = [
        # (files {path: includes}, expected (folders, arrows, arrows up, cycle sizes))
        ({"include/lib/a/one.hpp": ["lib/b/two.hpp"],
          "include/lib/b/two.hpp": ["lib/c/three.hpp"],
          "include/lib/c/three.hpp": [],
          "src/c/three.cpp": ["lib/c/three.hpp", "lib/a/one.hpp"],
          "src/a/one.cpp": ["lib/a/one.hpp", "local.hpp"],
          "src/a/local.hpp": []},
         (3, 3, 1, [3])),
        ({"include/lib/a/one.hpp": ["lib/b/two.hpp", "lib/a/deep/four.hpp"],
          "include/lib/a/deep/four.hpp": ["lib/b/two.hpp"],
          "include/lib/b/two.hpp": ["other/lib.hpp"],
          "src/b/two.cpp": ["lib/b/two.hpp"]},
         (3, 3, 0, [])),
    ]
    failures = []
    for files, expected in cases:
        with tempfile.TemporaryDirectory() as folder:
            library = Path(folder)
            for path, includes in files.items():
                (library / path).parent.mkdir(parents=True, exist_ok=True)
                (library / path).write_text("".join(f'#include "{name}"\n' for name in includes))
            folders, arrows = library_graph(library, "lib")
            groups = [group for group in strongly_connected(folders, arrows) if len(group) > 1]
            found = (len(folders), len(arrows), sum(arrows_up_in(g, arrows) for g in groups),
                     sorted(len(group) for group in groups))
            if found != expected:
                failures.append(f"self-test: {sorted(files)} gave {found}, not {expected}")
    return failures


def main():
    failures = self_test()
    for failure in failures:
        print(f"check_include_cycles: {failure}")
    if failures:
        return 1
    arguments = sys.argv[1:]
    report_only = "--report" in arguments
    arguments = [argument for argument in arguments if argument != "--report"]
    root = Path(arguments[0] if arguments else Path(__file__).resolve().parent.parent)
    found = False
    for library, (folders, arrows, up, groups) in check(root).items():
        print(f"check_include_cycles: {library}: {folders} folders, {arrows} arrows, "
              f"{up} arrows up, {len(groups)} cycles")
        for group in groups:
            print(f"check_include_cycles:   cycle of {len(group)} folders: {', '.join(group)}")
        in_cycles = sum(len(group) for group in groups)
        allowed = FOLDERS_IN_CYCLES.get(library, 0)
        if in_cycles > allowed:
            print(f"check_include_cycles: {library}: {in_cycles} folders in cycles, "
                  f"more than the {allowed} allowed")
            found = True
        elif in_cycles < allowed:
            print(f"check_include_cycles: {library}: {in_cycles} folders in cycles; lower "
                  f"FOLDERS_IN_CYCLES from {allowed}")
    return 1 if found and not report_only else 0


if __name__ == "__main__":
    sys.exit(main())
