#!/usr/bin/env python3
"""The house's floors, checked: every #include "..." of a module's own
sources (tests, fuzz targets and benchmarks aside) must name a header of
its own module, or of a module on its floor or below, as the table FLOORS
says; no two modules on one floor may use each other in a circle; and no
program uses another program.  docs/development.md draws the same floors.

    scripts/check-layers.py [ROOT]

Exit 0 when every include keeps the rules; 1 with one line per broken rule
(the file, the include, and the rule it breaks); 2 when the tree does not
match the table (a module directory the table does not know)."""
import os
import re
import sys

# Floor by floor, lowest first.  A module may use its own floor and the
# floors below; nothing may use a floor above it.
FLOORS = [
    ("ground: generic I/O, text and command-line parts",
     ["error_codes", "file_io", "text", "escape_text", "command_line", "name_source", "shard",
      "progress_line", "table_text", "mycommon"]),
    ("FITS rules", ["fits_header", "fits_checksum", "fits_tiles"]),
    ("readers, the commit path and the journal", ["gzip_view", "safe_replace", "journal"]),
    ("shared parts of the programs", ["keyword_table", "header_compare", "hdu_list", "file_names"]),
    ("programs", ["obsfix", "hdrtweak"]),
]
# Directories that are not modules of the house: helpers of tests and
# benchmarks, examples of the installed library, documentation.
OUTSIDE = {"testsupport", "tools", "bench", "examples", "docs", "scripts", "debian"}
# Parts of a module that are not its sources.
NOT_SOURCES = {"tests", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".c", ".h", ".cpp", ".hpp")


def floor_of():
    floors = {}
    for number, (_, modules) in enumerate(FLOORS):
        for module in modules:
            floors[module] = number
    return floors


def sources(root, module):
    """The module's own source files, relative to ROOT."""
    found = []
    for directory, subdirectories, files in os.walk(os.path.join(root, module)):
        subdirectories[:] = sorted(d for d in subdirectories if d not in NOT_SOURCES)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(directory, name), root))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    floors = floor_of()
    modules = sorted(d for d in os.listdir(root)
                     if os.path.isfile(os.path.join(root, d, "CMakeLists.txt")))
    unknown = [m for m in modules if m not in floors and m not in OUTSIDE]
    if unknown:
        for m in unknown:
            print("check-layers: %s/ is a module on no floor: give it one in "
                  "scripts/check-layers.py and docs/development.md" % m)
        return 2
    owners = {}  # header name -> the modules that have a header of that name
    files = {m: sources(root, m) for m in modules if m in floors}
    for module, paths in files.items():
        for path in paths:
            if path.endswith((".h", ".hpp")):
                owners.setdefault(os.path.basename(path), set()).add(module)
    broken = []
    uses = {m: set() for m in files}
    for module, paths in files.items():
        for path in paths:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for header in INCLUDE.findall(text):
                found = owners.get(os.path.basename(header), set())
                if not found or module in found:
                    continue  # its own, or a library's (zlib, CFITSIO)
                used = min(found, key=lambda m: floors[m])
                uses[module].add(used)
                if floors[used] > floors[module]:
                    broken.append("%s: #include \"%s\": %s (%s) uses %s (%s), a floor above it; "
                                  "nothing imports upward" %
                                  (path, header, module, FLOORS[floors[module]][0], used,
                                   FLOORS[floors[used]][0]))
                elif floors[used] == len(FLOORS) - 1:
                    broken.append("%s: #include \"%s\": the program %s uses the program %s; "
                                  "what two programs share goes into a module below them" %
                                  (path, header, module, used))
    # Circles among the modules of one floor.
    for module in sorted(uses):
        seen, stack = set(), [(module, [module])]
        while stack:
            at, trail = stack.pop()
            for used in sorted(uses[at]):
                if floors[used] != floors[module]:
                    continue
                if used == module:
                    broken.append("circle: %s; modules of one floor may use each other only "
                                  "one way" % " -> ".join(trail + [used]))
                    stack = []
                    break
                if used not in seen:
                    seen.add(used)
                    stack.append((used, trail + [used]))
    for line in broken:
        print("check-layers: " + line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
