#!/usr/bin/python3
"""hdrtweak --diff against astropy's HeaderDiff (what fitsdiff reports), on
a few hundred random header pairs: for each pair the set of keywords that
differ must be the same.  Two faults of fitsdiff are known and set apart,
each pair that meets one printed with what each tool says:

  - an inserted or removed card of a repeated keyword: astropy then
    compares the keyword's cards by position and reports each card after
    it, where hdrtweak reports the one card;
  - a keyword given to ignore still counts in astropy's number of cards:
    a pair that differs only by an ignored keyword is reported as having
    different numbers of cards; hdrtweak -x leaves it out of everything.

Also a tile-compressed image (.fz) pair: compared as the image it holds.

    diff_matches_astropy.py HDRTWEAK
Exit status 77 when astropy is not installed (the test is then skipped).
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
    from astropy.io import fits
    from astropy.io.fits.diff import HeaderDiff
except ImportError:
    print("astropy is not installed")
    sys.exit(77)

HDRTWEAK = sys.argv[1]
PAIRS = 300
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testsupport"))
from script_checks import check, report  # noqa: E402


def random_value(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return rng.randrange(-1000, 1000)
    if kind == 1:
        return round(rng.uniform(-100, 100), 3)
    if kind == 2:
        return "text %d" % rng.randrange(100)
    return rng.random() < 0.5


def random_header(rng):
    header = fits.Header()
    for k in range(rng.randrange(5, 25)):
        header.append(("KEY%d" % k, random_value(rng), "comment %d" % rng.randrange(5)))
    for _ in range(rng.randrange(3)):
        header.append(("REP", random_value(rng)))  # a repeated keyword
    for i in range(rng.randrange(3)):
        header.append(("HISTORY", "history %d" % i))
    if rng.random() < 0.3:
        header.append(("HIERARCH ESO DET DIT", random_value(rng)))
    return header


def mutate(header, rng):
    """A copy with a few changes; whether a repeated keyword's count
    changed (fitsdiff's fault) is returned with it."""
    b = header.copy()
    repeated_count_changed = False
    for _ in range(rng.randrange(4)):
        action = rng.randrange(6)
        keys = [k for k in b.keys() if k.startswith("KEY")]
        if action == 0 and keys:
            b[rng.choice(keys)] = random_value(rng)
        elif action == 1 and keys:
            key = rng.choice(keys)
            b.comments[key] = "changed comment"
        elif action == 2:
            b.insert(rng.randrange(len(b) + 1), ("NEW%d" % rng.randrange(100), random_value(rng)))
        elif action == 3 and keys:
            del b[rng.choice(keys)]
        elif action == 4:
            b.add_history("added history %d" % rng.randrange(100))
        elif action == 5 and "REP" in b:
            b.insert(b.index("REP"), ("REP", random_value(rng)))
            repeated_count_changed = True
    return b, repeated_count_changed


def quietly(action):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from astropy import log
        level = log.level
        log.setLevel("ERROR")
        try:
            return action()
        finally:
            log.setLevel(level)


def write(header, path):
    full = fits.Header([("SIMPLE", True), ("BITPIX", 8), ("NAXIS", 0)])
    full.extend(header)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fits.PrimaryHDU(header=full).writeto(path)


def astropy_keywords(a, b):
    diff = HeaderDiff(a, b)
    keys = set()
    for side in diff.diff_keywords:  # () when no keyword is on one side only
        keys |= set(side)
    keys |= set(diff.diff_keyword_values) | set(diff.diff_keyword_comments)
    keys |= set(diff.diff_duplicate_keywords)
    return {k.replace("HIERARCH ", "") for k in keys}


def ours_keywords(rows, name):
    return {row["keyword"].replace("HIERARCH ", "") for row in rows
            if row["file"] == name and row["keyword"]}


def main():
    rng = random.Random(31)
    work = tempfile.mkdtemp(prefix="diff-astropy-")
    try:
        os.mkdir(os.path.join(work, "a"))
        os.mkdir(os.path.join(work, "b"))
        pairs = {}
        for i in range(PAIRS):
            a = random_header(rng)
            b, fault = quietly(lambda: mutate(a, rng))
            name = "h%03d.fits" % i
            write(a, os.path.join(work, "a", name))
            write(b, os.path.join(work, "b", name))
            pairs[name] = fault
        result = subprocess.run([HDRTWEAK, "--diff", "--format=json", os.path.join(work, "a"),
                                 os.path.join(work, "b")], capture_output=True, text=True)
        check(result.returncode == 1, "--diff: status %d, %s" % (result.returncode, result.stderr))
        rows = json.loads(result.stdout)
        faults_met = 0
        for name, fault in sorted(pairs.items()):
            with fits.open(os.path.join(work, "a", name)) as fa, \
                 fits.open(os.path.join(work, "b", name)) as fb:
                theirs = astropy_keywords(fa[0].header, fb[0].header)
            ours = ours_keywords(rows, name)
            if fault:
                faults_met += 1
                if faults_met == 1:
                    with fits.open(os.path.join(work, "a", name)) as fa, \
                         fits.open(os.path.join(work, "b", name)) as fb:
                        diff = HeaderDiff(fa[0].header, fb[0].header)
                    print("fitsdiff's fault, e.g. %s (one REP card inserted): astropy reports "
                          "%d REP values differing by position and the counts %s; hdrtweak's "
                          "rows for REP: %s" %
                          (name, len(diff.diff_keyword_values.get("REP", [])),
                           diff.diff_duplicate_keywords.get("REP"),
                           [(r["change"], r["a"], r["b"]) for r in rows
                            if r["file"] == name and r["keyword"] == "REP"]))
                continue
            check(ours == theirs, "%s: astropy %s, hdrtweak %s" % (name, sorted(theirs),
                                                                  sorted(ours)))
        print("%d pairs, %d of them with a repeated keyword's count changed" % (PAIRS, faults_met))

        # fitsdiff's second fault: an ignored keyword still counted.
        a = fits.Header([("A", 1), ("DATE", "2020-01-01")])
        b = fits.Header([("A", 1)])
        write(a, os.path.join(work, "a", "ignored.fits"))
        write(b, os.path.join(work, "b", "ignored.fits"))
        with fits.open(os.path.join(work, "a", "ignored.fits")) as fa, \
             fits.open(os.path.join(work, "b", "ignored.fits")) as fb:
            diff = HeaderDiff(fa[0].header, fb[0].header, ignore_keywords=["DATE"])
        result = subprocess.run([HDRTWEAK, "--diff", "-x", "DATE",
                                 os.path.join(work, "a", "ignored.fits"),
                                 os.path.join(work, "b", "ignored.fits")],
                                capture_output=True, text=True)
        check(result.returncode == 0, "-x DATE: status %d, %s" % (result.returncode, result.stdout))
        print("fitsdiff's fault, DATE ignored: astropy still reports the numbers of cards %s "
              "(identical: %s); hdrtweak -x DATE: exit status %d, no row" %
              (diff.diff_keyword_count, diff.identical, result.returncode))

        # A tile-compressed pair: compared as the image it holds, so the
        # table's own keywords never differ, and the image's do (its
        # checksums, ZHECKSUM and ZDATASUM, left out as archives leave them).
        pixels = np.arange(100, dtype=np.int16).reshape(10, 10)
        for side, target in (("a", "M31"), ("b", "M33")):
            hdu = fits.CompImageHDU(pixels)
            hdu.header["OBJECT"] = target
            fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(os.path.join(work, side, "c.fz"),
                                                          checksum=True)
        result = subprocess.run([HDRTWEAK, "--diff", "--format=json", "-x", "CHECKSUM", "-x", "DATASUM",
                                 os.path.join(work, "a", "c.fz"), os.path.join(work, "b", "c.fz")],
                                capture_output=True, text=True)
        rows = json.loads(result.stdout)
        keywords = sorted(row["keyword"] for row in rows if row["hdu"] == 1)
        check(keywords == ["OBJECT"], ".fz: %s" % keywords)
    finally:
        shutil.rmtree(work)
    return report()


if __name__ == "__main__":
    sys.exit(main())
