#!/usr/bin/env python3
"""Checks that the table of layers in docs/ARCHITECTURE.md says what the link lines say.

For every library of the project, the table's "its headers use" column must list the project's
libraries of its PUBLIC_DEPS (those its headers include) and "its sources use" those of its DEPS,
as declared by `tavrin_core(...)` in the CMakeLists.txt files (and, for the application's
library, by its `target_link_libraries` line). Outside libraries (threads, oneTBB, ...) are not
compared. Prints each difference and exits 1 when there is one.

Usage: check_layers.py [REPOSITORY]   (the repository holding this script by default)
"""

import re
import sys
from pathlib import Path

# The application's library is declared with a plain link line; every other library with
# tavrin_core(). "synth_core" is the interface library that stands for the synthesizer's
# layers together. A core built as several libraries names them "<core>_core_<part>" (the
# synthesizer's layers, the DSP core's proof numerics); the table calls them "<core>-core: <part>"
# in their own rows and "<core> <part>" where others use them.
APP_LIBRARY = "tavrin_app"
WHOLE_SYNTHESIZER = "synth_core"


def split_core(library):
    """(core, part) of a library that is one of a core's several libraries
    ("synth_core_voices" -> ("synth", "voices")), or None for a core's only library."""
    core, separator, part = library.partition("_core_")
    return (core, part) if separator and core and part else None


def table_name(library):
    """The table's short name of a library target ("score_audio_core" -> "score-audio",
    "dsp_core_proof" -> "dsp proof")."""
    if library == APP_LIBRARY:
        return "tavrin (app)"
    if library == WHOLE_SYNTHESIZER:
        return "synth"
    if split := split_core(library):
        return split[0].replace("_", "-") + " " + split[1]
    return library.removesuffix("_core").replace("_", "-")


def row_name(library):
    """The table's name of a library's own row ("score_audio_core" -> "score-audio-core",
    "synth_core_voices" -> "synth-core: voices")."""
    if library == APP_LIBRARY:
        return "tavrin (app)"
    if split := split_core(library):
        return split[0].replace("_", "-") + "-core: " + split[1]
    return library.replace("_", "-")


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def declared_links(root):
    """{library: (public deps, private deps)} from the CMakeLists.txt files, every dependency
    kept as written (project libraries and outside ones alike)."""
    links = {}
    for cmake_file in sorted(root.glob("**/CMakeLists.txt")):
        if "build" in cmake_file.relative_to(root).parts[:1]:
            continue
        text = strip_comments(cmake_file.read_text())
        for match in re.finditer(r"\btavrin_core\(\s*(\w+)(.*?)\)", text, re.S):
            words = match.group(2).split()
            groups = {"SOURCES": [], "PUBLIC_DEPS": [], "DEPS": []}
            current = None
            for word in words:
                if word in groups:
                    current = word
                elif current:
                    groups[current].append(word)
            links[match.group(1)] = (groups["PUBLIC_DEPS"], groups["DEPS"])
        app = re.search(rf"target_link_libraries\(\s*{APP_LIBRARY}\s+PUBLIC\s+([^)]*)\)", text)
        if app:
            links[APP_LIBRARY] = (app.group(1).split(), [])
    return links


def table_rows(architecture_text):
    """{row name: (headers' uses, sources' uses)} from the table of layers."""
    rows = {}
    for line in architecture_text.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 4 or not line.startswith("|") or cells[0] in ("library", "---"):
            continue
        split = lambda cell: {name.strip() for name in cell.split(",") if name.strip()}
        rows[cells[0]] = (split(cells[1]), split(cells[2]))
    return rows


def differences(links, rows):
    project = set(links) | {WHOLE_SYNTHESIZER}
    found = []
    for library, (public, private) in sorted(links.items()):
        name = row_name(library)
        if name not in rows:
            found.append(f"{name}: declared in CMake, missing from the table")
            continue
        for column, declared, listed in (("its headers use", public, rows[name][0]),
                                         ("its sources use", private, rows[name][1])):
            expected = {table_name(dep) for dep in declared if dep in project}
            if expected != listed:
                missing = ", ".join(sorted(expected - listed)) or "-"
                extra = ", ".join(sorted(listed - expected)) or "-"
                found.append(f"{name}, {column}: the table lacks {missing}; "
                             f"the link lines lack {extra}")
    for name in sorted(set(rows) - {row_name(library) for library in links}):
        found.append(f"{name}: in the table, declared by no link line")
    return found


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    rows = table_rows((root / "docs" / "ARCHITECTURE.md").read_text())
    found = differences(declared_links(root), rows)
    for line in found:
        print(f"check_layers: {line}")
    if not found:
        print(f"check_layers: the table of layers matches the link lines of {len(rows)} libraries")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
