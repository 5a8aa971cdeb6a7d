#!/usr/bin/python3
"""Every read mode on gzip-compressed FITS files gives what it gives for
the same file decompressed: hdrtweak's list, show, -k table (in each
format), --diff and --verify, and obsfix --check.  The files are made by
the gzip program and by astropy (which writes .fits.gz itself): a single
HDU, several extensions, checksummed, a file astropy ships with findings
for --check, and one under a name without .gz.  Other compressions and
damaged streams are refused with their reason, and nothing is changed.

    gzip_reads_match_plain.py HDRTWEAK OBSFIX
Exit status 77 when astropy is not installed (the test is then skipped).
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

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


def run(program, args, cwd):
    done = subprocess.run([program] + args, cwd=cwd, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def make_files(d):
    """plain name -> compressed name, each pair the same FITS file."""
    rng = np.random.default_rng(11)
    header = fits.Header()
    header["OBJECT"] = ("M 31", "the target")
    header["DATE-OBS"] = "2015-03-04T05:06:07.5"
    header["EXPTIME"] = 30.0
    header["HIERARCH ESO DET CHIP NAME"] = "CCD-44"
    header["LONGSTR"] = "a long string " * 8
    pairs = {}
    single = fits.PrimaryHDU(rng.integers(0, 3000, (64, 48)).astype(np.int16), header=header)
    single.writeto(os.path.join(d, "single.fits"), checksum=True)
    mef = fits.HDUList([fits.PrimaryHDU(header=header),
                        fits.ImageHDU(rng.normal(size=(30, 20)).astype(np.float32), name="SCI"),
                        fits.BinTableHDU.from_columns(
                            [fits.Column("X", "E", array=np.arange(9.0))], name="TAB")])
    mef.writeto(os.path.join(d, "mef.fits"), checksum=True)
    for name in ("single.fits", "mef.fits"):
        subprocess.run(["gzip", "-k", "-9", os.path.join(d, name)], check=True)
        pairs[name] = name + ".gz"
    # astropy compresses what it writes to a name ending in .gz.
    mef.writeto(os.path.join(d, "astropy.fits.gz"), checksum=True)
    with gzip.open(os.path.join(d, "astropy.fits.gz")) as f:
        open(os.path.join(d, "astropy.fits"), "wb").write(f.read())
    pairs["astropy.fits"] = "astropy.fits.gz"
    # A gzip file under a FITS name: known by its first bytes.
    shutil.copy(os.path.join(d, "single.fits.gz"), os.path.join(d, "disguised.fits"))
    shutil.copy(os.path.join(d, "single.fits"), os.path.join(d, "undisguised.fits"))
    pairs["undisguised.fits"] = "disguised.fits"
    shipped = "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data/fixed-1890.fits"
    if os.path.exists(shipped):
        shutil.copy(shipped, os.path.join(d, "shipped.fits"))
        with open(shipped, "rb") as f, gzip.open(os.path.join(d, "shipped.fits.gz"), "wb") as g:
            g.write(f.read())
        pairs["shipped.fits"] = "shipped.fits.gz"
    return pairs


def same_output(d, program, args_for, plain, packed, what):
    """The run on the compressed file, its name put back to the plain
    one's, equals the run on the plain file."""
    a = run(program, args_for(plain), d)
    b = run(program, args_for(packed), d)
    b_out = b[1].replace(packed.encode(), plain.encode())
    b_err = b[2].replace(packed.encode(), plain.encode())
    check((a[0], a[1], a[2]) == (b[0], b_out, b_err),
          "%s %s: plain %r, compressed %r" % (what, packed, a, (b[0], b_out, b_err)))


def main():
    d = tempfile.mkdtemp(prefix="gzip-reads-")
    try:
        pairs = make_files(d)
        before = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}
        for plain, packed in sorted(pairs.items()):
            modes = [
                ("list", HDRTWEAK, lambda f: [f]),
                ("show", HDRTWEAK, lambda f: [f, "OBJECT"]),
                ("show a HIERARCH key", HDRTWEAK, lambda f: [f, "HIERARCH ESO DET CHIP NAME"]),
                ("list HDU 1", HDRTWEAK, lambda f: ["-e", "1", f]),
                ("list an EXTNAME", HDRTWEAK, lambda f: ["-e", "SCI", f]),
                ("FILE[HDU]", HDRTWEAK, lambda f: [f + "[2]"]),
                ("a missing HDU", HDRTWEAK, lambda f: ["-e", "7", f]),
                ("-k", HDRTWEAK, lambda f: ["-k", "OBJECT,NAXIS,LONGSTR,CHECKSUM", f]),
                ("-k csv", HDRTWEAK, lambda f: ["-k", "OBJECT,EXPTIME", "--format=csv", f]),
                ("-k json HDU 1", HDRTWEAK, lambda f: ["-k", "EXTNAME,BITPIX", "-e", "1",
                                                       "--format=json", f]),
                ("--verify", HDRTWEAK, lambda f: ["--verify", f]),
                ("--verify json", HDRTWEAK, lambda f: ["--verify", "--format=json", f]),
                ("obsfix --check", OBSFIX, lambda f: ["--check", f]),
                ("obsfix --check json", OBSFIX, lambda f: ["--check", "--format=json", f]),
            ]
            for what, program, args_for in modes:
                same_output(d, program, args_for, plain, packed, what)
            # --diff of each against the other: no row, status 0.
            status, out, err = run(HDRTWEAK, ["--diff", plain, packed], d)
            check((status, out.count(b"\n")) == (0, 1), "--diff %s %s: %r" % (plain, packed,
                                                                             (status, out, err)))
        # A directory of compressed files against one of plain files.
        os.mkdir(os.path.join(d, "a"))
        os.mkdir(os.path.join(d, "b"))
        for plain, packed in pairs.items():
            if packed.endswith(".gz"):
                shutil.copy(os.path.join(d, plain), os.path.join(d, "a", plain))
                shutil.copy(os.path.join(d, packed), os.path.join(d, "b", packed))
        status, out, _ = run(HDRTWEAK, ["--verify", "b"], d)
        check(status == 0 and out.count(b"\tok\tok\t") >= 5, "--verify of a directory: %r" % out)
        # A tile-compressed image inside a gzip file: the table's sums are
        # judged, the image's are not (its tiles pass once, before its
        # header is judged), and say so.
        fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(
            np.arange(600, dtype=np.int16).reshape(20, 30))]).writeto(
            os.path.join(d, "tiles.fz"), checksum=True)
        with open(os.path.join(d, "tiles.fz"), "rb") as f, \
                gzip.open(os.path.join(d, "tiles.fz.gz"), "wb") as g:
            g.write(f.read())
        status, out, _ = run(HDRTWEAK, ["--verify", "tiles.fz", "tiles.fz.gz"], d)
        rows = [line.split(b"\t") for line in out.splitlines()[1:]]
        check(status == 0 and [r[1:] for r in rows] ==
              [[b"0", b"ok", b"ok", b"", b"", b""], [b"1", b"ok", b"ok", b"", b"ok-astropy", b"ok"],
               [b"0", b"ok", b"ok", b"", b"", b""],
               [b"1", b"ok", b"ok", b"", b"unchecked", b"unchecked"]],
              "--verify of a .fz and its .fz.gz: %r" % out)
        # Refusals, said by name, with status 1 (2 for --verify and --diff).
        raw = open(os.path.join(d, "single.fits"), "rb").read()
        subprocess.run(["bzip2", "-k", os.path.join(d, "single.fits")], check=True)
        subprocess.run(["xz", "-k", os.path.join(d, "single.fits")], check=True)
        packed = open(os.path.join(d, "single.fits.gz"), "rb").read()
        open(os.path.join(d, "cut.fits.gz"), "wb").write(packed[:len(packed) // 2])
        open(os.path.join(d, "twice.fits.gz"), "wb").write(packed + packed)
        open(os.path.join(d, "text.gz"), "wb").write(gzip.compress(b"not FITS at all\n" * 300))
        refusals = [
            (["single.fits.bz2"], 1, b"bzip2-compressed"),
            (["single.fits.xz"], 1, b"xz-compressed"),
            # (the primary header comes before the cut, and reads; the
            # next HDU is looked for past it)
            (["-e", "1", "cut.fits.gz"], 1, b"cut short"),
            (["--verify", "cut.fits.gz"], 2, b"cut short"),
            # (a second member lies past the primary header: it is found
            # by what reads past it)
            (["-e", "1", "twice.fits.gz"], 1, b"more than one gzip member"),
            (["text.gz"], 1, b"text.gz"),
            (["--verify", "single.fits.bz2"], 2, b"bzip2-compressed"),
            (["--verify", "twice.fits.gz"], 2, b"more than one gzip member"),
            (["twice.fits.gz", "OBJECT", "M 33"], 1, b"more than one gzip member"),
            (["-s", "OBJECT=M 33", "single.fits.xz"], 1, b"xz-compressed"),
        ]
        for args, expected, said in refusals:
            status, out, err = run(HDRTWEAK, args, d)
            check(status == expected and said in err, "%s: %r" % (args, (status, out, err)))
        status, out, err = run(OBSFIX, ["--check", "single.fits.xz", "cut.fits.gz"], d)
        check(b"xz-compressed" in err and b"cut short" in err, "obsfix --check: %r" % err)
        for name, data in before.items():
            check(open(os.path.join(d, name), "rb").read() == data, "%s changed" % name)
        check(open(os.path.join(d, "single.fits"), "rb").read() == raw, "single.fits changed")
    finally:
        shutil.rmtree(d)
    return report()


if __name__ == "__main__":
    sys.exit(main())
