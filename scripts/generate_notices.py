#!/usr/bin/python3
"""Writes the third-party notices that the About dialog shows.

The packages are the ones the built `tavrin` executable links or embeds:
  - the shared libraries it loads (ldd), and the static archives on its link line;
  - the headers compiled into its objects (ninja's dependency log);
  - the files embedded with kestro_embed (fonts, the music font);
  - the ONNX Runtime library the sheet reader loads at run time (npm onnxruntime-node).
Debian files are mapped to packages with dpkg-query, versions come from dpkg-query and the
npm manifests, licences from the packages' machine-readable copyright files (with a table
below for the few that are not machine-readable), the full licence texts from
/usr/share/common-licenses and the music font's own licence file.

Usage: /usr/bin/python3 scripts/generate_notices.py --build-dir build/test
           [--output products/tavrin/assets/notices.txt]
The output is committed; run this again after the dependencies change.
"""

import argparse
import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PRODUCT = "Tavrin"
VERSION_HEADER = ROOT / "products/tavrin/src/app/version.hpp"
BRAVURA = ROOT / "third-party/bravura/node_modules/@vexflow-fonts/bravura"
ONNXRUNTIME = ROOT / "third-party/npm/node_modules/onnxruntime-node"
APACHE = Path("/usr/share/common-licenses/Apache-2.0")

# Build targets whose objects are not part of the program.
NOT_SHIPPED = re.compile(r"test|bench|probe|fuzz|close_window|gallery")

# Debian licence short names (copyright format 1.0) to SPDX identifiers.
SPDX = {
    "expat": "MIT",
    "mit": "MIT",
    "gpl-2": "GPL-2.0-only",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-2.0+": "GPL-2.0-or-later",
    "gpl-3": "GPL-3.0-only",
    "gpl-3+": "GPL-3.0-or-later",
    "gpl-3.0+": "GPL-3.0-or-later",
    "lgpl-2": "LGPL-2.0-only",
    "lgpl-2+": "LGPL-2.0-or-later",
    "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-3": "LGPL-3.0-only",
    "lgpl-3+": "LGPL-3.0-or-later",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-3-clause": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "zlib": "Zlib",
    "apache-2.0": "Apache-2.0",
    "mpl-1.1": "MPL-1.1",
    "mpl-2.0": "MPL-2.0",
    "isc": "ISC",
    "bsl-1.0": "BSL-1.0",
    "boost-1.0": "BSL-1.0",
    "ofl-1.1": "OFL-1.1",
    "sil-ofl-1.1": "OFL-1.1",
    "cc0-1.0": "CC0-1.0",
    "ftl": "FTL",
    "curl": "curl",
    "libpng": "Libpng",
    "libpng-2.0": "libpng-2.0",
    "ijg": "IJG",
    "icu": "ICU",
    "unicode-dfs-2016": "Unicode-DFS-2016",
    "public-domain": "LicenseRef-public-domain",
    "x11": "X11",
    "mit/x11": "MIT",
    "bitstream-vera": "Bitstream-Vera",
    "gcc-exception-3.1": "GCC-exception-3.1",
    "lpgl-2.1+": "LGPL-2.1-or-later",
    "pd": "LicenseRef-public-domain",
    "hylafax": "libtiff",
}

# Packages whose copyright file does not say it in the machine-readable form.
LICENCE_OVERRIDES = {
    "libc6": "LGPL-2.1-or-later",
    "libc6-dev": "LGPL-2.1-or-later",
    "libgcc-s1": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libstdc++6": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libstdc++-12-dev": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "libgcc-12-dev": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "linux-libc-dev": "GPL-2.0-only WITH Linux-syscall-note",
    "libssl3": "Apache-2.0",
    "libssl-dev": "Apache-2.0",
    "libtbb12": "Apache-2.0",
    "libtbb-dev": "Apache-2.0",
    "libtbbmalloc2": "Apache-2.0",
    "libx11-6": "MIT",
    "libx11-dev": "MIT",
    "libxau6": "MIT",
    "libxdmcp6": "MIT",
    "libxcb1": "MIT",
    "libxext6": "MIT",
    "libxrender1": "MIT",
    "libxcursor1": "MIT",
    "libxfixes3": "MIT",
    "libxi6": "MIT",
    "libxrandr2": "MIT",
    "libxss1": "MIT",
    "libxinerama1": "MIT",
    "libxxf86vm1": "MIT",
    "x11proto-dev": "MIT",
    "libfreetype6": "FTL OR GPL-2.0-or-later",
    "libfreetype-dev": "FTL OR GPL-2.0-or-later",
    "libpng16-16": "Libpng",
    "zlib1g": "Zlib",
    "zlib1g-dev": "Zlib",
    "libbz2-1.0": "bzip2-1.0.6",
    "libbrotli1": "MIT",
    "libgl1": "MIT",
    "libglx0": "MIT",
    "libglvnd0": "MIT",
    "libgl-dev": "MIT",
    "libglx-dev": "MIT",
    "libopengl0": "MIT",
    "libbsd0": "BSD-3-Clause",
    "libmd0": "BSD-3-Clause",
    "libicu72": "ICU",
    "libicu-dev": "ICU",
    "fonts-noto-cjk": "OFL-1.1",
    "fonts-inter-variable": "OFL-1.1",
    "fonts-dejavu-core": "Bitstream-Vera AND LicenseRef-public-domain",
    "libsndfile1": "LGPL-2.1-or-later",
    "libpoppler-cpp0v5": "GPL-2.0-only",
    "libpoppler126": "GPL-2.0-only",
    "libzip4": "BSD-3-Clause",
    "libfmt9": "MIT",
    "libfmt-dev": "MIT",
    "nlohmann-json3-dev": "MIT",
    "libstb0": "MIT OR LicenseRef-public-domain",
    "libstb-dev": "MIT OR LicenseRef-public-domain",
    "libimgui-dev": "MIT",
    "libsdl2-2.0-0": "Zlib",
    "libsdl2-dev": "Zlib",
    "libdrm2": "MIT",
    "libdbus-1-3": "AFL-2.1 OR GPL-2.0-or-later",
    "libfontconfig1": "HPND-sell-variant",
    "libgcrypt20": "LGPL-2.1-or-later",
    "libjpeg62-turbo": "IJG AND BSD-3-Clause AND Zlib",
    "libjpeg62-turbo-dev": "IJG AND BSD-3-Clause AND Zlib",
    "libopenjp2-7": "BSD-2-Clause",
    "libwayland-client0": "MIT",
    "libwayland-cursor0": "MIT",
    "libwayland-egl1": "MIT",
    "libwayland-server0": "MIT",
    "libwebp7": "BSD-3-Clause",
    "libx11-xcb1": "MIT",
    "libxkbcommon0": "MIT",
    "libzip-dev": "BSD-3-Clause",
}


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


def program_version():
    match = re.search(r'VERSION = "([^"]+)"', VERSION_HEADER.read_text())
    if not match:
        sys.exit("generate_notices: no version in " + str(VERSION_HEADER))
    return match.group(1)


def shared_libraries(executable):
    paths = set()
    for line in run(["ldd", str(executable)]).splitlines():
        match = re.search(r"(/\S+)\s+\(0x", line)
        if match:
            paths.add(match.group(1))
    return paths


def link_line(build_dir, executable):
    target = os.path.relpath(executable, build_dir)
    commands = run(["ninja", "-C", str(build_dir), "-t", "commands", target]).splitlines()
    return commands[-1].split() if commands else []


def static_archives(build_dir, executable):
    return {t for t in link_line(build_dir, executable) if t.startswith("/usr/") and t.endswith(".a")}


def compiled_headers(build_dir):
    """System headers of every object built for the program (tests, benchmarks and probes
    left out)."""
    headers = set()
    keep = False
    for line in run(["ninja", "-C", str(build_dir), "-t", "deps"]).splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            obj = line.split(":")[0]
            match = re.search(r"CMakeFiles/([^/]+)\.dir/", obj)
            keep = bool(match) and not NOT_SHIPPED.search(match.group(1))
            continue
        path = line.strip()
        if keep and path.startswith("/usr/"):
            headers.add(path)
    return headers


def embedded_files():
    """The FILE of every kestro_embed call of the program's CMake files."""
    files = set()
    for cmake in ROOT.rglob("CMakeLists.txt"):
        rel = cmake.relative_to(ROOT).as_posix()
        if rel.startswith(("build", "third-party", "bench", "fuzz")):
            continue
        text = cmake.read_text()
        for call in re.findall(r"kestro_embed\((.*?)\)", text, re.S):
            match = re.search(r"FILE\s+(\S+)", call)
            if match:
                path = match.group(1)
                path = path.replace("${PROJECT_SOURCE_DIR}", str(ROOT))
                path = path.replace("${CMAKE_SOURCE_DIR}", str(ROOT))
                path = path.replace("${CMAKE_CURRENT_SOURCE_DIR}", str(cmake.parent))
                files.add(path)
    return files


def owning_packages(paths):
    """Debian packages that hold the files; /lib and /usr/lib are tried both ways."""
    packages = set()
    for path in sorted(paths):
        candidates = [path, os.path.realpath(path)]
        for c in list(candidates):
            if c.startswith("/usr/lib/"):
                candidates.append(c[len("/usr"):])
            elif c.startswith("/lib/"):
                candidates.append("/usr" + c)
        for c in candidates:
            result = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True)
            if result.returncode == 0:
                for line in result.stdout.splitlines():
                    names = line.split(": ")[0]
                    for name in names.split(", "):
                        if not name.startswith("diversion by"):
                            packages.add(name.split(":")[0])
                break
    return packages


def debian_versions(packages):
    out = run(["dpkg-query", "-W", "-f", "${Package} ${Version}\n"] + sorted(packages))
    versions = {}
    for line in out.splitlines():
        name, version = line.split(" ", 1)
        versions[name] = version
    return versions


def spdx_of(expression):
    """A Debian licence expression as SPDX: names mapped, "or"/"and" in capitals."""
    expression = expression.strip()
    exception = re.match(r"(.+?)\s+with\s+(.+?)\s+exception$", expression, re.I)
    if exception:
        return spdx_of(exception.group(1)) + " WITH " + exception.group(2) + "-exception"
    parts = re.split(r"\s+(or|and|\||,)\s+", expression, flags=re.I)
    out = []
    for i, part in enumerate(parts):
        if i % 2 == 1:
            out.append("AND" if part.lower() in ("and", ",") else "OR")
            continue
        key = part.strip().lower()
        if key in SPDX:
            out.append(SPDX[key])
        else:
            out.append("LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", part.strip()))
    return " ".join(out)


def debian_licence(package):
    if package in LICENCE_OVERRIDES:
        return LICENCE_OVERRIDES[package]
    copyright_file = Path("/usr/share/doc") / package / "copyright"
    if not copyright_file.exists():
        return None
    text = copyright_file.read_text(errors="replace")
    if not text.startswith("Format:"):
        return None
    for paragraph in re.split(r"\n\s*\n", text):
        files = re.search(r"^Files:\s*(.*)$", paragraph, re.M)
        licence = re.search(r"^License:\s*(.*)$", paragraph, re.M)
        if files and licence and "*" in files.group(1).split():
            return spdx_of(licence.group(1))
    return None


def npm_package(folder):
    manifest = json.loads((Path(folder) / "package.json").read_text())
    return manifest["name"], manifest["version"], manifest.get("license", "")


def bravura_rights():
    text = (BRAVURA / "LICENSE.txt").read_text()
    head, sep, licence = text.partition("-----------------------------------------------------------")
    return head.strip(), (sep + licence).strip()


def notices(build_dir):
    executable = build_dir / "products/tavrin/tavrin"
    if not executable.exists():
        sys.exit(f"generate_notices: build the program first ({executable} is missing)")
    files = shared_libraries(executable) | static_archives(build_dir, executable)
    files |= compiled_headers(build_dir)
    embedded = embedded_files()
    files |= {f for f in embedded if f.startswith("/usr/")}
    packages = owning_packages(files)
    versions = debian_versions(packages)

    lines = []
    missing = []
    for name in sorted(packages):
        licence = debian_licence(name)
        if licence is None:
            missing.append(name)
            continue
        lines.append(f"{name} {versions[name]} \u2014 {licence}")
    if missing:
        sys.exit("generate_notices: no licence known for: " + ", ".join(missing) +
                 " (add them to LICENCE_OVERRIDES)")
    npm = []
    for folder in sorted({f.split("/node_modules/")[0] + "/node_modules/" +
                          "/".join(f.split("/node_modules/")[1].split("/")[:2])
                          for f in embedded if "/node_modules/@" in f}):
        npm.append(npm_package(folder))
    npm.append(npm_package(ONNXRUNTIME))
    for name, version, licence in sorted(npm):
        lines.append(f"{name} {version} \u2014 {licence}")

    bravura_name, bravura_version, _ = npm_package(BRAVURA)
    readme = (BRAVURA / "README.txt").read_text().splitlines()
    font_version = readme[0].strip() if readme else "Bravura"
    rights, ofl = bravura_rights()
    inter = versions.get("fonts-inter-variable", "")
    cjk = versions.get("fonts-noto-cjk", "")
    version = program_version()

    out = []
    out.append(f"{PRODUCT} {version} \u2014 Third-party notices")
    out.append("")
    out.append(f"This list covers every package that this build of {PRODUCT} links or embeds,")
    out.append("with the licence it is used under. It was generated from the build's own")
    out.append("dependency graph (linked libraries, compiled headers and embedded files) for one")
    out.append("target platform: Linux x86-64.")
    out.append("")
    out.append("Assets that are not packages:")
    out.append(f"- Interface fonts: Inter (Debian fonts-inter-variable {inter}) and Noto Sans CJK")
    out.append(f"  (Debian fonts-noto-cjk {cjk}), both under the SIL Open Font License 1.1.")
    out.append(f"- Music font: {font_version}, made by Steinberg Media Technologies GmbH")
    out.append(f"  (npm {bravura_name} {bravura_version}), under the SIL Open Font License 1.1.")
    out.append("- Instrument sounds: made by the built-in synthesizer while the program runs;")
    out.append("  no recorded samples are shipped.")
    out.append(f"- Sample score: authored for {PRODUCT}, CC0-1.0.")
    out.append(f"- Icons: drawn for {PRODUCT}.")
    out.append("")
    out.append("Bravura:")
    out.extend(rights.splitlines())
    out.append("")
    out.extend(ofl.splitlines())
    out.append("")
    out.append("Recognition model:")
    out.append("The local sheet reader uses the Lumerra 2M recognition models (lumerra-2m),")
    out.append("licensed under the Apache License 2.0. This build ships no model files; an")
    out.append("installation that adds them keeps the models' own notices, with their rights")
    out.append("line, in its legal folder.")
    out.append("")
    out.extend(APACHE.read_text().splitlines())
    out.append("")
    out.append(f"Packages ({len(lines)}):")
    out.append("")
    out.extend(lines)
    text = "\n".join(line.rstrip() for line in out) + "\n"
    text.encode("utf-8")
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--output", type=Path,
                        default=ROOT / "products/tavrin/assets/notices.txt")
    args = parser.parse_args()
    text = notices(args.build_dir.resolve())
    args.output.write_text(text, encoding="utf-8")
    print(f"generate_notices: wrote {args.output} ({len(text.encode())} bytes)")


if __name__ == "__main__":
    main()
