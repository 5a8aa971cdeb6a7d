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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testsupport"))
from script_checks import check, report  # noqa: E402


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


def funpacked_sums(path, hdu):
    """(CHECKSUM, DATASUM) of HDU `hdu` of what funpack restores from the
    .fz at `path`, or None when funpack refuses it.  funpack writes its
    output's sums afresh, over the header and data it restored."""
    out = path + ".restored.fits"
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run(["funpack", "-O", out, path], capture_output=True)
    if done.returncode != 0 or not os.path.exists(out):
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with fits.open(out) as f:
                h = f[hdu].header
                return h.get("CHECKSUM"), h.get("DATASUM")
    except Exception:
        return None
    finally:
        os.remove(out)


def compressed_images_match_funpack():
    """The ZHECKSUM and ZDATASUM verdicts of images fpack compressed (each
    algorithm, integer and floating-point pixels, tiles of rows and of
    squares, a primary image and extensions) and of images astropy
    compressed, untouched and with one byte of a tile changed.  The peer
    is funpack: ZDATASUM is ok exactly when the data funpack restores sums
    to it; for fpack's files ZHECKSUM is ok exactly when funpack's new
    CHECKSUM over the restored HDU is ZHECKSUM itself.  (astropy sums
    ZHECKSUM over a header whose structural cards carry its own comments,
    not the table's: its ZHECKSUM is judged on that header.)"""
    if shutil.which("fpack") is None or shutil.which("funpack") is None:
        print("fpack is not installed: compressed images left out")
        return
    work = tempfile.mkdtemp(prefix="verify-fz-")
    try:
        rng = np.random.default_rng(7)
        images = {
            "i16": rng.integers(-3000, 3000, (50, 60)).astype(np.int16),
            "u8": rng.integers(0, 255, (33, 17)).astype(np.uint8),
            "i32": rng.integers(-10**6, 10**6, (7, 9, 5)).astype(np.int32),
            "mask": rng.integers(0, 40, (64, 48)).astype(np.int16),
            "f32": rng.normal(100, 5, (40, 30)).astype(np.float32),
        }
        plain = os.path.join(work, "plain.fits")
        hdus = [fits.PrimaryHDU(images["i16"])]
        for name in ("u8", "i32", "mask", "f32"):
            hdus.append(fits.ImageHDU(images[name], name=name.upper()))
        fits.HDUList(hdus).writeto(plain, checksum=True)
        made = []
        for flags, name in ((["-r"], "rice"), (["-g"], "gzip1"), (["-g2"], "gzip2"),
                            (["-r", "-t", "7,5"], "rice_squares"), (["-g", "-q", "0"], "lossless"),
                            (["-h", "-t", "16,16"], "hcompress")):
            out = os.path.join(work, name + ".fz")
            done = subprocess.run(["fpack"] + flags + ["-O", out, plain], capture_output=True)
            if done.returncode == 0:
                made.append(out)
        # PLIO takes masks (non-negative integers) alone.
        mask = os.path.join(work, "mask.fits")
        fits.PrimaryHDU(images["mask"]).writeto(mask, checksum=True)
        if subprocess.run(["fpack", "-p", "-O", os.path.join(work, "plio.fz"), mask],
                          capture_output=True).returncode == 0:
            made.append(os.path.join(work, "plio.fz"))
        astropy_made = os.path.join(work, "astropy.fz")
        fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(images["i16"], name="SCI"),
                      fits.CompImageHDU(images["i32"], compression_type="GZIP_2")]).writeto(
            astropy_made, checksum=True)
        made.append(astropy_made)
        # astropy sums ZHECKSUM over the ImageHDU it builds: XTENSION for an
        # image that came from a primary header (ZSIMPLE), PCOUNT and GCOUNT
        # added, EXTEND gone; and without BSCALE and BZERO where they were
        # set after the image was made.
        primary = fits.PrimaryHDU(images["i16"])
        primary.header["OBJECT"] = "from a primary header"
        from_primary = os.path.join(work, "astropy_primary.fz")
        fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(images["i16"], header=primary.header)]
                     ).writeto(from_primary, checksum=True)
        made.append(from_primary)
        scaled_later = fits.CompImageHDU(images["i32"])
        scaled_later.header["BSCALE"] = 2.0
        scaled_later.header["BZERO"] = 10.0
        scaled = os.path.join(work, "astropy_scaled.fz")
        fits.HDUList([fits.PrimaryHDU(), scaled_later]).writeto(scaled, checksum=True)
        made.append(scaled)
        check(len(made) >= 9, "fpack made only %s" % made)
        # One byte of the first image's heap changed, in a copy of each.
        damaged = []
        for path in list(made):
            data = bytearray(open(path, "rb").read())
            with fits.open(path, disable_image_compression=True) as f:
                first = f[1]  # integers: never lossy
                start = first._data_offset
                table = first.header["NAXIS1"] * first.header["NAXIS2"]
                heap = first.header["PCOUNT"]
            at = start + table + heap // 2  # the middle of the heap, among the tiles
            data[at] ^= 0x5A
            copy = path.replace(".fz", "_damaged.fz")
            open(copy, "wb").write(bytes(data))
            damaged.append(copy)
        ours = hdrtweak_verdicts(made + damaged)
        for path in made + damaged:
            rows = sorted((hdu, row) for (file, hdu), row in ours.items() if file == path)
            for hdu, row in rows:
                if row["zhecksum"] is None:
                    continue
                name = "%s HDU %d" % (os.path.basename(path), hdu)
                with fits.open(path, disable_image_compression=True) as f:
                    z = f[hdu].header
                    zhecksum, zdatasum = z.get("ZHECKSUM"), z.get("ZDATASUM")
                    lossy = z.get("ZBITPIX", 0) < 0 and (
                        z.get("ZQUANTIZ", "NONE") != "NONE" or "ZSCALE" in z or
                        any(z.get("TTYPE%d" % i) == "ZSCALE" for i in range(1, 4)))
                if lossy and zhecksum is not None:
                    check((row["zhecksum"], row["zdatasum"]) == ("lossy", "lossy"),
                          "%s: %s" % (name, row))
                    continue
                if "hcompress" in path:
                    check((row["zhecksum"], row["zdatasum"]) == ("unchecked", "unchecked"),
                          "%s: %s" % (name, row))
                    continue
                if path in damaged and hdu != 1:
                    # (the damage is HDU 1's; funpack refuses the whole file)
                    twin = ours[(path.replace("_damaged.fz", ".fz"), hdu)]
                    check(row == dict(twin, file=path), "%s: %s, untouched %s" % (name, row, twin))
                    continue
                # fpack puts an empty primary before a compressed primary
                # image: funpack's HDU n - 1 is the .fz's HDU n.
                with fits.open(path, disable_image_compression=True) as f:
                    shift = 1 if "ZSIMPLE" in f[1].header else 0
                restored = funpacked_sums(path, hdu - shift)
                if restored is None:
                    # funpack refuses the tiles: they are not the image.
                    check(row["zdatasum"] == "bad" and row["zhecksum"] == "bad",
                          "%s: funpack refuses, hdrtweak %s" % (name, row))
                    continue
                expected = "ok" if restored[1] == zdatasum else "bad"
                check(row["zdatasum"] == expected, "%s: ZDATASUM %s, funpack's DATASUM %s, "
                      "ZDATASUM %s" % (name, row["zdatasum"], restored[1], zdatasum))
                if "astropy" not in path:
                    expected = "ok" if restored[0] == zhecksum else "bad"
                    check(row["zhecksum"] == expected, "%s: ZHECKSUM %s, funpack's CHECKSUM %s, "
                          "ZHECKSUM %s" % (name, row["zhecksum"], restored[0], zhecksum))
                else:
                    # (the verdict names the way astropy rebuilds the header)
                    check(row["zhecksum"] == ("ok-astropy" if path in made else "bad"),
                          "%s: ZHECKSUM %s" % (name, row["zhecksum"]))
            if path in made:
                check(all(r["zhecksum"] in ("ok", "ok-astropy", "lossy", "unchecked", None)
                          for _, r in rows),
                      "%s untouched: %s" % (os.path.basename(path), rows))
            else:
                check(dict(rows)[1]["zdatasum"] == "bad" or "hcompress" in path,
                      "%s: HDU 1's ZDATASUM is not bad: %s" % (os.path.basename(path), rows))
        edits_keep_zhecksum(made)
        lossless_floats_caught(work, plain)
        # A ZHECKSUM that no known way of rebuilding the header verifies,
        # over pixels that ZDATASUM proves: unverifiable, never bad (what
        # differs is the header as some writer rebuilt it).
        odd = os.path.join(work, "odd_zhecksum.fz")
        shutil.copy(astropy_made, odd)
        done = subprocess.run([HDRTWEAK, "-e", "1", "--allow-data-change", "-s",
                               "ZHECKSUM='AAAAAAAAAAAAAAAA'", odd],
                              capture_output=True, text=True)
        check(done.returncode == 0, "ZHECKSUM set by hand: %s" % done.stderr)
        row = hdrtweak_verdicts([odd])[(odd, 1)]
        check((row["zhecksum"], row["zdatasum"]) == ("unverifiable", "ok"),
              "a ZHECKSUM no way verifies: %s" % row)
    finally:
        shutil.rmtree(work)


def lossless_floats_caught(work, plain):
    """Floats that fpack keeps exactly (-q 0: no quantization), by GZIP_1
    and GZIP_2: ZDATASUM is proven, and one byte of the float image's
    tiles changed makes it bad."""
    for flags, name in ((["-g", "-q", "0"], "floats_gzip1"), (["-g2", "-q", "0"], "floats_gzip2")):
        out = os.path.join(work, name + ".fz")
        if subprocess.run(["fpack"] + flags + ["-O", out, plain], capture_output=True).returncode:
            check(False, "fpack %s failed" % " ".join(flags))
            continue
        with fits.open(out, disable_image_compression=True) as f:
            hdu = [i for i, h in enumerate(f) if h.header.get("ZBITPIX") == -32][0]
            z = f[hdu].header
            check("ZSCALE" not in z and z.get("ZQUANTIZ", "NONE") in ("NONE", "NO_DITHER"),
                  "%s: quantized after all: %r" % (name, z.get("ZQUANTIZ")))
            at = f[hdu]._data_offset + z["NAXIS1"] * z["NAXIS2"] + z["PCOUNT"] // 2
        data = bytearray(open(out, "rb").read())
        data[at] ^= 0x5A
        damaged = out.replace(".fz", "_damaged.fz")
        open(damaged, "wb").write(bytes(data))
        ours = hdrtweak_verdicts([out, damaged])
        check(ours[(out, hdu)]["zdatasum"] == "ok", "%s untouched: %s" % (name, ours[(out, hdu)]))
        check(ours[(damaged, hdu)]["zdatasum"] == "bad",
              "%s with a changed tile: %s" % (name, ours[(damaged, hdu)]))


def edits_keep_zhecksum(paths):
    """An edit of a compressed image's header (a value set, a card added
    after another, a card deleted, a table applied) leaves its ZHECKSUM
    verifying: --verify says ok, and for fpack's files funpack's new
    CHECKSUM over the restored HDU is the ZHECKSUM the edit wrote."""
    for path in paths:
        if "hcompress" in path:
            continue
        steps = [["-e", "1", path, "OBSERVER", "'Edwin Hubble'"],
                 ["-e", "1", "-s", "FILTER=R", "--after", "OBSERVER", path],
                 ["-e", "1", "-d", "OBSERVER", path]]
        for step in steps:
            done = subprocess.run([HDRTWEAK] + step, capture_output=True, text=True)
            check(done.returncode == 0, "%s: %s" % (step, done.stderr))
        rows = hdrtweak_verdicts([path])
        row = rows[(path, 1)]
        way = "ok-astropy" if "astropy" in path else "ok"
        check((row["checksum"], row["zhecksum"], row["zdatasum"]) == ("ok", way, "ok"),
              "%s edited: %s" % (os.path.basename(path), row))
        if "astropy" in path:
            continue
        with fits.open(path, disable_image_compression=True) as f:
            zhecksum = f[1].header.get("ZHECKSUM")
            shift = 1 if "ZSIMPLE" in f[1].header else 0
        restored = funpacked_sums(path, 1 - shift)
        check(restored is not None and restored[0] == zhecksum,
              "%s edited: funpack's CHECKSUM %s, ZHECKSUM %s" % (os.path.basename(path),
                                                                restored and restored[0], zhecksum))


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
    compressed_images_match_funpack()
    return report()


if __name__ == "__main__":
    sys.exit(main())
