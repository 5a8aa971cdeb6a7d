#!/usr/bin/python3
"""hdrtweak's table of keywords, in each of its three formats, read back by
Python's csv and json modules and compared with astropy's reading of the
same headers.

    table_matches_astropy.py HDRTWEAK
Exit status 77 when astropy is not installed (the test is then skipped).
"""
import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

try:
    from astropy.io import fits
except ImportError:
    print("astropy is not installed")
    sys.exit(77)

HDRTWEAK = sys.argv[1]
DATA = "/usr/lib/python3/dist-packages/astropy/io/fits/tests/data"
ARCHIVE_FILES = ["o4sp040b0_raw.fits", "checksum.fits", "history_header.fits",
                 "test0.fits", "chandra_time.fits", "random_groups.fits"]
KEYS = ["SIMPLE", "BITPIX", "NAXIS1", "OBJECT", "DATE-OBS", "EXPTIME", "TELESCOP",
        "ROOTNAME", "QUOTED", "LONGSTR", "FLAG", "DEXP", "NEGINT", "BLANKSTR", "UNDEF",
        "HIERARCH ESO DET DIT", "HISTORY"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def make_crafted(path):
    """A header with what archives hold: quotes inside a string, a long
    string on CONTINUE cards, T/F, a D exponent, HIERARCH, a blank string
    and a keyword without a value."""
    header = fits.Header()
    header["OBJECT"] = "NGC 1275, Perseus A"
    header["QUOTED"] = "O'Brien's \"field\""
    header["LONGSTR"] = "a long string " * 12
    header["FLAG"] = True
    header.append(fits.Card.fromstring("DEXP    =               1.5D+03 / a D exponent"))
    header["NEGINT"] = -42
    header["BLANKSTR"] = "   "
    header.append(fits.Card.fromstring("UNDEF   =                      / no value"))
    header["HIERARCH ESO DET DIT"] = 1.25
    header["HISTORY"] = "first history"
    header["HISTORY"] = "second history"
    fits.PrimaryHDU(header=header).writeto(path, overwrite=True)


def astropy_values(path, hdu):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with fits.open(path) as hdul:
            header = hdul[hdu].header
            values = {}
            for key in KEYS:
                if key == "HISTORY":
                    values[key] = "\n".join(str(h).rstrip() for h in header[key]) if key in header else None
                elif key in header:
                    values[key] = header[key]
                    if values[key].__class__.__name__ == "Undefined":
                        values[key] = "undefined"
                else:
                    values[key] = None
            return values


def hdrtweak(args, stdin=None):
    return subprocess.run([HDRTWEAK] + args, input=stdin, capture_output=True)


def matches_text(cell, expected):
    """A TSV or CSV cell against astropy's value."""
    if expected is None or expected == "undefined":
        return cell == ""
    if isinstance(expected, bool):
        return cell == ("T" if expected else "F")
    if isinstance(expected, (int, float)):
        return cell != "" and float(cell.replace("D", "E")) == expected
    return cell == expected


def matches_json(value, expected):
    if expected is None or expected == "undefined":
        return value is None
    if isinstance(expected, bool):
        return value is expected
    if isinstance(expected, (int, float)):
        return isinstance(value, (int, float)) and not isinstance(value, bool) and value == expected
    return value == expected


def no_repeated_members(pairs):
    names = [name for name, _ in pairs]
    check(len(names) == len(set(names)), f"json: a member repeats: {names}")
    return dict(pairs)


def check_json_shape():
    """A keyword named FILE, and a keyword asked for twice: the row's own
    member keeps the file's name, and no member repeats (read by Python's
    json and by jq)."""
    hdu = fits.PrimaryHDU()
    hdu.header["FILE"] = "raw_0001.fits"
    hdu.header["OBJECT"] = "M33"
    hdu.writeto("night1.fits", overwrite=True)
    result = hdrtweak(["-k", "FILE,OBJECT,FILE", "--format=json", "night1.fits"])
    rows = json.loads(result.stdout, object_pairs_hook=no_repeated_members)
    check(rows == [{"file": "night1.fits",
                    "keywords": {"FILE": "raw_0001.fits", "OBJECT": "M33"}}],
          f"json shape: {rows}")
    jq = shutil.which("jq")
    if jq:
        names = subprocess.run([jq, "-r", ".[0].file, .[0].keywords.FILE"], input=result.stdout,
                               stdout=subprocess.PIPE, check=True).stdout.decode()
        check(names == "night1.fits\nraw_0001.fits\n", f"jq reads {names!r}")


def check_compressed_image():
    """A tile-compressed HDU's table shows the image's BITPIX and NAXISn, as
    astropy's CompImageHDU does, not the binary table's."""
    if not os.path.exists(os.path.join(DATA, "comp.fits")):
        return
    shutil.copy(os.path.join(DATA, "comp.fits"), "comp.fits")
    keys = ["BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "PCOUNT", "GCOUNT", "XTENSION"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with fits.open("comp.fits") as hdus:
            image = hdus[1].header
            expected = [str(image[key]) for key in keys]
    result = hdrtweak(["-k", ",".join(keys), "-e", "1", "comp.fits"])
    cells = result.stdout.decode().split("\n")[1].split("\t")[1:]
    check(cells == expected, f"compressed HDU: {cells} vs astropy {expected}")


def check_long_strings():
    """Batch -s writes a long string as CONTINUE cards that astropy reads
    whole, with the checksums still valid."""
    hdu = fits.PrimaryHDU()
    hdu.header["OBJECT"] = "M33"
    hdu.add_checksum()
    hdu.writeto("long.fits", overwrite=True, checksum=True)
    text = "".join(chr(97 + i % 26) for i in range(178)) + "'s"
    quoted = text.replace("'", "''")
    result = hdrtweak(["-s", f"NOTE='{quoted}' / long", "-s", "OBJECT=" + text[:100], "long.fits"])
    check(result.returncode == 0, f"long strings: exit {result.returncode} {result.stderr!r}")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with fits.open("long.fits", checksum=True) as hdus:
            header = hdus[0].header
            check(header["NOTE"] == text, f"long strings: NOTE {header['NOTE']!r}")
            check(header.comments["NOTE"] == "long", f"long strings: {header.comments['NOTE']!r}")
            check(header["OBJECT"] == text[:100], f"long strings: OBJECT {header['OBJECT']!r}")


def check_table(files, hdu, expected_rows, unreadable):
    keys = ",".join(KEYS)
    hdu_args = ["-e", str(hdu)] if hdu else []
    for form in ("tsv", "csv", "json"):
        result = hdrtweak(["-k", keys, "--format=" + form] + hdu_args + files)
        out = result.stdout.decode()
        check(result.returncode == (1 if unreadable else 0),
              f"{form}: exit status {result.returncode}")
        check(all(name in result.stderr.decode() for name in unreadable),
              f"{form}: stderr names the unreadable files: {result.stderr!r}")
        if form == "json":
            rows = json.loads(out, object_pairs_hook=no_repeated_members)
            check([r["file"] for r in rows] == files, f"json: files {rows}")
            for row, expected in zip(rows, expected_rows):
                values = row["keywords"]
                for key in KEYS:
                    check(matches_json(values[key], expected[key]),
                          f"json: {row['file']} {key}: {values[key]!r} vs astropy {expected[key]!r}")
            continue
        if form == "csv":
            check(out.endswith("\r\n"), "csv: lines end in CRLF")
            rows = list(csv.reader(io.StringIO(out, newline="")))
        else:
            rows = [line.split("\t") for line in out.split("\n")[:-1]]
        check(rows[0] == ["FILE"] + KEYS, f"{form}: header row {rows[0]}")
        check([r[0] for r in rows[1:]] == files, f"{form}: files {[r[0] for r in rows[1:]]}")
        for row, expected in zip(rows[1:], expected_rows):
            for key, cell in zip(KEYS, row[1:]):
                value = expected[key]
                if form == "tsv" and isinstance(value, str):
                    value = value.replace("\n", " ")  # a line end inside a TSV cell is a blank
                check(matches_text(cell, value),
                      f"{form}: {row[0]} {key}: {cell!r} vs astropy {expected[key]!r}")


with tempfile.TemporaryDirectory() as scratch:
    os.chdir(scratch)
    files = []
    for name in ARCHIVE_FILES:
        if os.path.exists(os.path.join(DATA, name)):
            shutil.copy(os.path.join(DATA, name), name)
            files.append(name)
    make_crafted("crafted, \"odd\" name.fits")
    files.append("crafted, \"odd\" name.fits")

    expected = [astropy_values(name, 0) for name in files]
    check_table(files, 0, expected, [])

    # An unreadable file in the middle: its row is empty, the rest are read.
    with_missing = files[:2] + ["missing.fits"] + files[2:]
    empty = {key: None for key in KEYS}
    check_table(with_missing, 0, expected[:2] + [empty] + expected[2:], ["missing.fits"])

    # An extension's keywords.
    if "o4sp040b0_raw.fits" in files:
        check_table(["o4sp040b0_raw.fits"], 1, [astropy_values("o4sp040b0_raw.fits", 1)], [])

    # The same names from a list file and from standard input.
    with open("list.txt", "w") as listing:
        listing.write("\n".join(files) + "\n")
    direct = hdrtweak(["-k", "OBJECT,EXPTIME"] + files).stdout
    check(hdrtweak(["-k", "OBJECT,EXPTIME", "@list.txt"]).stdout == direct, "@list gives the same table")
    check(hdrtweak(["-k", "OBJECT,EXPTIME", "-"], stdin=open("list.txt", "rb").read()).stdout == direct,
          "- reads the names from standard input")

    check_json_shape()
    check_compressed_image()
    check_long_strings()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("the table agrees with astropy in tsv, csv and json")
