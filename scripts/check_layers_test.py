#!/usr/bin/env python3
"""check-layers.py on small made-up trees: each rule it keeps, broken once,
gives its message and status; a tree that keeps them all passes."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers.py")


def tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


def module(name, *includes, header=True):
    files = {name + "/CMakeLists.txt": "", name + "/" + name + ".c":
             "".join('#include "%s"\n' % i for i in includes)}
    if header:
        files[name + "/" + name + ".h"] = ""
    return files


SOUND = {**module("file_io"), **module("fits_header", "file_io.h"),
         **module("safe_replace", "file_io.h"), **module("journal", "safe_replace.h"),
         **module("hdrtweak", "journal.h", "fits_header.h", "zlib.h"), **module("obsfix", "options.h"),
         "hdrtweak/src/options.h": "", "obsfix/src/options.h": "",
         "fits_header/tests/t.cpp": '#include "hdrtweak.h"\n'}
CASES = [
    ("a sound house", {}, 0, ""),
    ("a FITS rule uses the commit path", module("fits_header", "file_io.h", "safe_replace.h"), 1,
     'check-layers: fits_header/fits_header.c: #include "safe_replace.h": fits_header (FITS rules) '
     "uses safe_replace (readers, the commit path and the journal), a floor above it; nothing "
     "imports upward\n"),
    ("two modules of a floor in a circle", module("safe_replace", "journal.h"), 1,
     "check-layers: circle: journal -> safe_replace -> journal; modules of one floor may use "
     "each other only one way\n"
     "check-layers: circle: safe_replace -> journal -> safe_replace; modules of one floor may "
     "use each other only one way\n"),
    ("a program uses a program", module("obsfix", "hdrtweak.h"), 1,
     'check-layers: obsfix/obsfix.c: #include "hdrtweak.h": the program obsfix uses the program '
     "hdrtweak; what two programs share goes into a module below them\n"),
    ("a module on no floor", module("hdrindex_parts"), 2,
     "check-layers: hdrindex_parts/ is a module on no floor: give it one in "
     "scripts/check-layers.py and docs/development.md\n"),
]


def main():
    failed = 0
    for name, changes, status, out in CASES:
        with tempfile.TemporaryDirectory() as root:
            tree(root, {**SOUND, **changes})
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            if (done.returncode, done.stdout) != (status, out):
                print("FAIL: %s: status %d, output:\n%s" % (name, done.returncode, done.stdout))
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
