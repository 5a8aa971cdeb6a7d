#!/usr/bin/python3
"""hdrtweak --verify against its peers: on a corpus of files made to be
good or damaged in one way each, and on the real archive files Debian's
astropy and sunpy packages ship, every HDU's CHECKSUM and DATASUM verdict
must agree with CFITSIO's fits_verify_chksum, and with astropy's (what
fitscheck reports) wherever astropy can open the file; each damaged file
must show its problem.  Where the two peers disagree with each other the
case is printed, with what hdrtweak says.

    verify_matches_peers.py HDRTWEAK CFITSIO_HELPER
Exit status 77 when astropy is not installed (the test is then skipped).
"""
import glob
import json
import os
import shutil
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

HDRTWEAK, CFITSIO = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what[:1500])


def make_corpus(d):
    """name -> the problems --verify must find (its HDUs' sums are judged
    against the peers)."""
    pixels = np.arange(1000, dtype=np.int16).reshape(20, 50)
    table = fits.BinTableHDU.from_columns([fits.Column("X", "E", array=np.arange(7.0))])
    ascii = fits.TableHDU.from_columns([fits.Column("N", "I6", array=np.arange(5))])
    header = fits.Header()
    header["OBJECT"] = "NGC 1275"
    fits.PrimaryHDU(pixels, header=header).writeto(os.path.join(d, "good.fits"), checksum=True)
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(pixels, name="SCI"), table, ascii]).writeto(
        os.path.join(d, "mef.fits"), checksum=True)
    fits.PrimaryHDU(pixels).writeto(os.path.join(d, "nosums.fits"))
    fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(pixels)]).writeto(
        os.path.join(d, "image.fz"), checksum=True)
    good = open(os.path.join(d, "good.fits"), "rb").read()
    expected = {"good.fits": "", "mef.fits": "", "nosums.fits": "", "image.fz": ""}

    def variant(name, data, problems):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        expected[name] = problems

    data_flip = bytearray(good)
    data_flip[2880 + 100] ^= 0x01
    variant("data_flip.fits", bytes(data_flip), "")
    comment = good.index(b"NGC 1275")
    comment_flip = bytearray(good)
    comment_flip[comment + 40] = ord("x")  # in the comment area of OBJECT's card
    variant("comment_flip.fits", bytes(comment_flip), "")
    variant("short.fits", good[:-2000], "data-short")
    fill = bytearray(good)
    fill[-10] = 7
    variant("fill.fits", bytes(fill), "fill-not-zero")
    variant("trailing.fits", good + b"trailing garbage" * 10, "trailing-bytes")
    variant("no_end.fits", good[:2880].replace(b"END" + b" " * 77, b"COMMENT" + b" " * 73), "no-end")
    return expected


def hdrtweak_verdicts(paths):
    result = subprocess.run([HDRTWEAK, "--verify", "--format=json"] + paths,
                            capture_output=True, text=True)
    check(result.returncode in (0, 1), "--verify: status %d, %s" % (result.returncode,
                                                                     result.stderr))
    rows = json.loads(result.stdout)
    return {(row["file"], row["hdu"]): row for row in rows}


def cfitsio_verdicts(paths):
    out = subprocess.run([CFITSIO] + paths, capture_output=True, text=True).stdout
    verdicts = {}
    for line in out.splitlines():
        cells = line.split("\t")
        if len(cells) == 4:
            verdicts[(cells[0], int(cells[1]))] = (cells[2], cells[3])
    return verdicts


def astropy_verdicts(path):
    """(CHECKSUM, DATASUM) per HDU as astropy's checksum=True reading (and
    so fitscheck) judges them, or None where astropy cannot read the file."""
    name = {1: "ok", 0: "bad", None: "missing"}
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with fits.open(path, checksum=True) as f:
                return [(name[getattr(h, "_checksum_valid", None)] if "CHECKSUM" in h.header
                         else "missing",
                         name[getattr(h, "_datasum_valid", None)] if "DATASUM" in h.header
                         else "missing") for h in f]
    except Exception:
        return None


def main():
    work = tempfile.mkdtemp(prefix="verify-peers-")
    try:
        expected = make_corpus(work)
        made = sorted(os.path.join(work, n) for n in expected)
        shipped = sorted(glob.glob("/usr/lib/python3/dist-packages/astropy/io/fits/tests/data/*.fits") +
                         glob.glob("/usr/lib/python3/dist-packages/sunpy/data/test/**/*.fits",
                                   recursive=True))
        paths = made + shipped
        ours = hdrtweak_verdicts(paths)
        theirs = cfitsio_verdicts(paths)
        disagreements = []
        for path in paths:
            our_rows = sorted((hdu, row) for (file, hdu), row in ours.items() if file == path)
            check(our_rows, "%s: no rows" % path)
            name = os.path.basename(path)
            if path in made:
                problems = ",".join(sorted({p for _, row in our_rows for p in row["problems"]}))
                check(problems == expected[name],
                      "%s: problems %r, expected %r" % (name, problems, expected[name]))
            astropy = astropy_verdicts(path)
            for hdu, row in our_rows:
                mine = (row["checksum"], row["datasum"])
                cfitsio = theirs.get((path, hdu))
                other = astropy[hdu] if astropy is not None and hdu < len(astropy) else None
                if cfitsio is not None and other is not None and cfitsio != other:
                    disagreements.append("%s HDU %d: CFITSIO %s, astropy %s, hdrtweak %s" %
                                         (name, hdu, cfitsio, other, mine))
                    continue
                reference = cfitsio if cfitsio is not None else other
                if reference is not None and not row["problems"]:
                    check(mine == reference, "%s HDU %d: hdrtweak %s, peers %s" %
                          (name, hdu, mine, reference))
        # The damage the corpus was made with, as the sums show it.
        def sums(name, hdu=0):
            row = ours[(os.path.join(work, name), hdu)]
            return row["checksum"], row["datasum"]
        check(sums("good.fits") == ("ok", "ok"), "good.fits: %s" % (sums("good.fits"),))
        check(sums("data_flip.fits") == ("bad", "bad"), "data_flip: %s" % (sums("data_flip.fits"),))
        check(sums("comment_flip.fits") == ("bad", "ok"),
              "comment_flip: %s" % (sums("comment_flip.fits"),))
        check(sums("nosums.fits") == ("missing", "missing"), "nosums: %s" % (sums("nosums.fits"),))
        check(sums("image.fz", 1) == ("ok", "ok"), "image.fz: %s" % (sums("image.fz", 1),))
        check(all(sums("mef.fits", h) == ("ok", "ok") for h in range(4)), "mef.fits")
        for line in disagreements:
            print("peers disagree:", line)
    finally:
        shutil.rmtree(work)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
