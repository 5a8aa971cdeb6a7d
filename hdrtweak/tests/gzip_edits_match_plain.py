#!/usr/bin/python3
"""Edits of gzip-compressed FITS files, in every mode of hdrtweak and by
obsfix's update, against the same edits of the plain files: each edited .gz passes gzip -t, decompresses to
exactly the bytes of the plain file edited the same way, passes fitsverify
and astropy's checksum=True reading, and keeps its gzip header's name and
time, its level (XFL), and its mode.  A journaled run of those edits is
undone, and the file decompresses to exactly what it held before.

    gzip_edits_match_plain.py HDRTWEAK OBSFIX
Exit status 77 when astropy is not installed (the test is then skipped).
"""
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import warnings

try:
    import numpy as np
    from astropy.io import fits
except ImportError:
    print("astropy is not installed")
    sys.exit(77)

HDRTWEAK, OBSFIX = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testsupport"))
from script_checks import check, report  # noqa: E402


def run(args, cwd, stdin=None):
    done = subprocess.run([HDRTWEAK] + args, cwd=cwd, capture_output=True, input=stdin)
    return done.returncode, done.stdout, done.stderr


def gzip_header(path):
    """(FLG, MTIME, XFL, OS, FNAME) of the file's gzip header."""
    data = open(path, "rb").read(512)
    flags, mtime, xfl, system = data[3], struct.unpack("<I", data[4:8])[0], data[8], data[9]
    name = None
    if flags & 0x08:
        name = data[10:data.index(b"\0", 10)]
    return flags & 0x08, mtime, xfl, system, name


def make_files(d):
    """name of a plain file -> (its .gz twin, the gzip level it was made at)."""
    rng = np.random.default_rng(3)
    header = fits.Header()
    header["OBJECT"] = ("M 31", "the target")
    header["DATE-OBS"] = "2015-03-04T05:06:07.5"
    header["EXPTIME"] = 30.0
    header["HIERARCH ESO DET CHIP NAME"] = "CCD-44"
    fits.PrimaryHDU(rng.integers(0, 3000, (80, 60)).astype(np.int16), header=header).writeto(
        os.path.join(d, "single.fits"), checksum=True)
    fits.HDUList([fits.PrimaryHDU(header=header),
                  fits.ImageHDU(rng.normal(size=(40, 30)).astype(np.float32), name="SCI"),
                  fits.BinTableHDU.from_columns([fits.Column("X", "E", array=np.arange(9.0))],
                                                name="TAB")]).writeto(
        os.path.join(d, "mef.fits"), checksum=True)
    made = {}
    for name, level in (("single.fits", 9), ("mef.fits", 1)):
        with open(os.path.join(d, name), "rb") as f:
            subprocess.run(["gzip", "-%d" % level, "-c", "-N"], stdin=f, check=True,
                           stdout=open(os.path.join(d, name + ".gz"), "wb"))
        made[name] = (name + ".gz", level)
    # astropy's own gzip files (written when the name ends in .gz)
    fits.PrimaryHDU(rng.integers(0, 3000, (50, 50)).astype(np.int32), header=header).writeto(
        os.path.join(d, "astropy.fits.gz"), checksum=True)
    with gzip.open(os.path.join(d, "astropy.fits.gz")) as f:
        open(os.path.join(d, "astropy.fits"), "wb").write(f.read())
    made["astropy.fits"] = ("astropy.fits.gz", None)
    return made


EDITS = [
    ("a value, in place", lambda f: [f, "OBJECT", "NGC 224"]),
    ("batch edits", lambda f: ["-s", "OBSERVER=E. Hubble", "-s", "EXPTIME=45.5", "--history",
                               "exposure corrected", f]),
    ("an extension", lambda f: ["-e", "1", "-s", "FILTER=R", f]),
    ("a card after another", lambda f: ["-s", "AIRMASS=1.2", "--after", "OBJECT", f]),
    ("a deletion", lambda f: ["-d", "DATE-OBS", f]),
    ("the header grown", lambda f: sum((["-s", "K%d=%d" % (i, i)] for i in range(40)), []) + [f]),
]


def apply_table(d, plain, packed):
    """--apply of an exported table with one cell changed, on each."""
    for name in (plain, packed):
        status, out, err = run(["-k", "OBJECT,EXPTIME", name], d)
        check(status == 0, "-k %s: %r" % (name, err))
        table = out.replace(b"\t30.0", b"\t31.5")
        status, out, err = run(["--apply", "-"], d, stdin=table)
        check(status == 0, "--apply %s: %r" % (name, err))


def judge(d, plain, packed, level, what):
    path = os.path.join(d, packed)
    check(subprocess.run(["gzip", "-t", path]).returncode == 0, "%s %s: gzip -t" % (what, packed))
    with gzip.open(path) as f:
        unpacked = f.read()
    check(unpacked == open(os.path.join(d, plain), "rb").read(),
          "%s %s: not the plain file's edit" % (what, packed))
    verified = subprocess.run(["fitsverify", "-q", path], capture_output=True, text=True)
    check("verification OK" in verified.stdout, "%s %s: fitsverify %s" % (what, packed,
                                                                         verified.stdout))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            with fits.open(path, checksum=True) as f:
                for h in f:
                    h.data  # noqa: B018 (read: a bad checksum warns)
        except Exception as e:  # noqa: BLE001
            check(False, "%s %s: astropy %s" % (what, packed, e))
    if level is not None:
        check(gzip_header(path)[2] == {9: 2, 1: 4}.get(level, 0),
              "%s %s: XFL %r for level %d" % (what, packed, gzip_header(path), level))


def obsfix_updates(d):
    """obsfix's update of gzip images (its DATE-OBS written, the header
    grown where it is full) against the same update of their plain twins;
    its journal undone."""
    images = []
    for n, history in ((1, 0), (2, 33)):
        header = fits.Header()
        header["DATE"] = "2016-01-02T03:04:05"
        header["DATE-BEG"] = "2016-01-02T02:00:00"
        header["FRAME"] = "sky"
        for i in range(history):
            header["HISTORY"] = "filler %d" % i
        plain = "night%d.fits" % n
        fits.PrimaryHDU(np.arange(400, dtype=np.int16).reshape(20, 20), header=header).writeto(
            os.path.join(d, plain), checksum=True)
        packed = "night%d_gz.fits.gz" % n
        with open(os.path.join(d, plain), "rb") as f:
            subprocess.run(["gzip", "-6", "-c"], stdin=f, check=True,
                           stdout=open(os.path.join(d, packed), "wb"))
        twin = "night%d_gz.fits" % n
        shutil.copy(os.path.join(d, plain), os.path.join(d, twin))
        images.append((twin, packed))
    before = {p: gzip.open(os.path.join(d, p)).read() for _, p in images}
    open(os.path.join(d, "list_all.dat"), "w").write(
        "".join("%s\n%s\n" % pair for pair in images))
    done = subprocess.run([OBSFIX, "--journal", "obsfix.jsonl"], cwd=d, capture_output=True)
    check(done.returncode == 0 and b"status=0" in done.stdout and b"status=1" not in done.stdout,
          "obsfix: %r" % (done,))
    for twin, packed in images:
        judge(d, twin, packed, 6, "obsfix")
        check(fits.getheader(os.path.join(d, packed)).get("DATE-OBS") == "2016-01-02T02:00:00",
              "obsfix did not write DATE-OBS into %s" % packed)
    done = subprocess.run([OBSFIX, "--undo", "obsfix.jsonl"], cwd=d, capture_output=True)
    check(done.returncode == 0, "obsfix --undo: %r" % (done,))
    for _, packed in images:
        check(gzip.open(os.path.join(d, packed)).read() == before[packed],
              "obsfix --undo %s: not the bytes before" % packed)


def main():
    d = tempfile.mkdtemp(prefix="gzip-edits-")
    try:
        made = make_files(d)
        for plain, (packed, level) in sorted(made.items()):
            path = os.path.join(d, packed)
            os.chmod(path, 0o640)
            header_before = gzip_header(path)
            before = gzip.open(path).read()
            journal = os.path.join(d, packed + ".jsonl")
            for what, args_for in EDITS:
                a = run(args_for(plain), d)
                b = run(["--journal", journal] + args_for(packed), d)
                # (an edit refused, as -e 1 of a file of one HDU, is refused alike)
                check((a[0], a[2]) == (b[0], b[2].replace(packed.encode(), plain.encode())),
                      "%s %s: %r %r" % (what, packed, a, b))
                judge(d, plain, packed, level, what)
            apply_table(d, plain, packed)
            judge(d, plain, packed, level, "--apply")
            after = gzip_header(path)
            check(after[0] == header_before[0] and after[1] == header_before[1] and
                  after[3:] == header_before[3:],
                  "%s: gzip header %r, was %r" % (packed, after, header_before))
            check(os.stat(path).st_mode & 0o777 == 0o640, "%s: mode %o" % (packed,
                                                                         os.stat(path).st_mode))
            check(sorted(n for n in os.listdir(d) if n.startswith(".")) == [],
                  "left beside: %s" % os.listdir(d))
            # Undo: the plain bytes as they were, the compressed ones anew.
            status, out, err = run(["--undo", journal], d)
            check(status == 0, "--undo %s: %r" % (packed, (out, err)))
            check(gzip.open(path).read() == before, "%s: undo did not give back the bytes" %
                  packed)
            check(subprocess.run(["gzip", "-t", path]).returncode == 0, "%s undone: gzip -t" %
                  packed)
        obsfix_updates(d)
    finally:
        shutil.rmtree(d)
    return report()


if __name__ == "__main__":
    sys.exit(main())
