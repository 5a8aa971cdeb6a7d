#!/usr/bin/python3
"""A table exported with -k and applied back with --apply, in each of the
three formats, over a few hundred files: primary and extension HDUs,
checksummed files, a tile-compressed image, HIERARCH keys, long strings
and commentary.

  - The table applied unchanged rewrites no file: every byte and every
    mtime stay.
  - Five cells edited (by Python's csv and json modules, as a script
    would) change exactly those five keywords, as astropy reads every
    header before and after, and every checksum still verifies.
  - The journaled run undone gives every file back byte for byte.

    apply_round_trip.py HDRTWEAK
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
    import numpy as np
    from astropy.io import fits
except ImportError:
    print("astropy is not installed")
    sys.exit(77)

HDRTWEAK = sys.argv[1]
KEYS = ["OBJECT", "EXPTIME", "NUM", "FLAG", "LONGSTR", "QUOTED", "HIERARCH ESO DET DIT",
        "HISTORY", "CHECKSUM"]
PRIMARY_FILES = 240
MEF_FILES = 30
OLD_TIME = 1_000_000_000  # files are dated long ago, so that a rewrite shows

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testsupport"))
from script_checks import check, report  # noqa: E402


def header_of(index):
    header = fits.Header()
    header["OBJECT"] = "NGC %d" % index
    header["EXPTIME"] = 30.0 + index / 8
    header["NUM"] = index
    header["FLAG"] = index % 2 == 0
    header["LONGSTR"] = ("a long string of file %d, " % index) * 5
    header["QUOTED"] = "O'Brien's field %d" % index
    header["HIERARCH ESO DET DIT"] = 1.25 * index
    header["HISTORY"] = "made for the round trip"
    header["HISTORY"] = "second history card"
    return header


def make_corpus(directory):
    """The files and the names a table gives them (FILE[HDU] for an
    extension)."""
    names = []
    pixels = np.arange(64, dtype=np.int16).reshape(8, 8)
    for i in range(PRIMARY_FILES):
        name = "p%03d.fits" % i
        hdu = fits.PrimaryHDU(pixels, header=header_of(i))
        hdu.writeto(os.path.join(directory, name), checksum=i % 3 != 0)
        names.append(name)
    for i in range(MEF_FILES):
        name = "m%03d.fits" % i
        hdus = fits.HDUList([fits.PrimaryHDU(),
                             fits.ImageHDU(pixels, header=header_of(1000 + i), name="SCI")])
        hdus.writeto(os.path.join(directory, name), checksum=True)
        names.append(name + "[1]")
    compressed = fits.CompImageHDU(pixels, header=header_of(5000))
    fits.HDUList([fits.PrimaryHDU(), compressed]).writeto(
        os.path.join(directory, "c.fz"), checksum=True)
    names.append("c.fz[1]")
    for name in os.listdir(directory):
        os.utime(os.path.join(directory, name), (OLD_TIME, OLD_TIME))
    return names


def file_of(name):
    return name.split("[")[0]


def hdu_of(name):
    return int(name.split("[")[1].rstrip("]")) if "[" in name else 0


def snapshot(directory):
    state = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if name.endswith((".fits", ".fz")):
            with open(path, "rb") as f:
                state[name] = (f.read(), os.stat(path).st_mtime_ns)
    return state


def astropy_headers(directory, names):
    """Every named HDU's header as astropy reads it, checksums verified
    (a failed verification warns, and warnings are errors here)."""
    headers = {}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for name in names:
            with fits.open(os.path.join(directory, file_of(name)), checksum=True) as f:
                header = f[hdu_of(name)].header
                headers[name] = {(card.keyword, n): card.value
                                 for n, card in enumerate(header.cards)
                                 if card.keyword not in ("CHECKSUM", "DATASUM", "ZHECKSUM",
                                                         "ZDATASUM")}
    return headers


def keyed(header):
    """keyword -> value, commentary keywords joined; blank cards are space
    kept before END, no keyword (astropy's HeaderDiff ignores them too)."""
    values = {}
    for (keyword, _), value in header.items():
        if keyword == "":
            continue
        if keyword in ("HISTORY", "COMMENT"):
            values[keyword] = values.get(keyword, ()) + (str(value),)
        else:
            values.setdefault(keyword, value)
    return values


def run(*arguments, stdin=None):
    return subprocess.run([HDRTWEAK] + list(arguments), input=stdin, capture_output=True,
                          text=True)


def export(directory, names, form):
    result = run("-k", ",".join(KEYS), "--format=" + form,
                 *[os.path.join(directory, n) for n in names])
    check(result.returncode == 0, "%s: -k failed: %s" % (form, result.stderr))
    return result.stdout


# The five edits: (row name, keyword, new cell, what astropy then reads).
# OBJECT "42" stays a string in every format; a new keyword is added.
EDITS = [
    ("p007.fits", "OBJECT", "42", "42"),
    ("p010.fits", "EXPTIME", "99.5", 99.5),
    ("m004.fits[1]", "HIERARCH ESO DET DIT", "7.75", 7.75),
    ("c.fz[1]", "LONGSTR", "now a different long string, " * 4,
     "now a different long string, " * 4),
    ("p011.fits", "NUM", "12345", 12345),
]


def edited_table(text, form, directory):
    """The exported table with the five cells changed, by the format's
    own library."""
    def edit_row(file_cell, keyword):
        for row_name, edit_keyword, cell, _ in EDITS:
            if file_cell == os.path.join(directory, row_name) and keyword == edit_keyword:
                return cell
        return None

    if form == "json":
        rows = json.loads(text)
        for row in rows:
            for keyword in list(row["keywords"]):
                cell = edit_row(row["file"], keyword)
                if cell is not None:
                    number = keyword in ("EXPTIME", "NUM", "HIERARCH ESO DET DIT")
                    row["keywords"][keyword] = json.loads(cell) if number else cell
        return json.dumps(rows, indent=1)
    delimiter = "," if form == "csv" else "\t"
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter,
                           quoting=csv.QUOTE_MINIMAL if form == "csv" else csv.QUOTE_NONE))
    for row in rows[1:]:
        for column, keyword in enumerate(rows[0]):
            cell = edit_row(row[0], keyword)
            if cell is not None:
                row[column] = cell
    out = io.StringIO(newline="")
    writer = csv.writer(out, delimiter=delimiter, lineterminator="\r\n" if form == "csv" else "\n",
                        quoting=csv.QUOTE_MINIMAL if form == "csv" else csv.QUOTE_NONE,
                        escapechar=None if form == "csv" else "\\")
    writer.writerows(rows)
    return out.getvalue()


def round_trip(form, work):
    directory = os.path.join(work, form)
    os.mkdir(directory)
    names = make_corpus(directory)
    table_path = os.path.join(work, "table." + form)
    text = export(directory, names, form)
    with open(table_path, "w", newline="") as f:
        f.write(text)

    before = snapshot(directory)
    result = run("--apply", table_path)
    check(result.returncode == 0 and result.stderr == "",
          "%s: unchanged table: status %d, %s" % (form, result.returncode, result.stderr))
    after = snapshot(directory)
    rewritten = [name for name in before if before[name] != after[name]]
    check(not rewritten, "%s: an unchanged table rewrote %s" % (form, rewritten[:5]))
    dry = run("--apply", table_path, "-n")
    check(dry.returncode == 0 and dry.stdout.count("\n") <= 2,
          "%s: dry run of an unchanged table: %r" % (form, dry.stdout[:300]))

    headers_before = astropy_headers(directory, names)
    with open(table_path, "w", newline="") as f:
        f.write(edited_table(text, form, directory))
    journal = os.path.join(work, form + ".jsonl")
    dry = run("--apply", table_path, "--dry-run")
    check(dry.returncode == 0 and len(dry.stdout.strip().splitlines()) == (7 if form == "json" else 6),
          "%s: dry run of five edits: %r" % (form, dry.stdout))
    check(snapshot(directory) == before, "%s: the dry run changed a file" % form)
    result = run("--apply", table_path, "--journal", journal)
    check(result.returncode == 0,
          "%s: five edits: status %d, %s" % (form, result.returncode, result.stderr))
    headers_after = astropy_headers(directory, names)
    changed = {}
    for name in names:
        old, new = keyed(headers_before[name]), keyed(headers_after[name])
        for keyword in set(old) | set(new):
            if old.get(keyword) != new.get(keyword):
                changed[(name, keyword)] = new.get(keyword)
    # (A FITS string's trailing blanks do not count.)
    expected = {(name, keyword.replace("HIERARCH ", "")): value.rstrip()
                if isinstance(value, str) else value for name, keyword, _, value in EDITS}
    check(changed == expected, "%s: changed %r, expected %r" % (form, changed, expected))
    rewritten = sorted(name for name, state in snapshot(directory).items()
                       if state != before[name])
    check(rewritten == sorted({file_of(e[0]) for e in EDITS}),
          "%s: files rewritten: %s" % (form, rewritten))
    fitsverify = shutil.which("fitsverify")
    if fitsverify:
        for name in rewritten:
            verdict = subprocess.run([fitsverify, "-q", "-e", os.path.join(directory, name)],
                                     capture_output=True, text=True)
            check(verdict.returncode == 0, "%s: fitsverify: %s" % (form, verdict.stdout))

    result = run("--undo", journal)
    check(result.returncode == 0, "%s: undo: %s" % (form, result.stderr))
    restored = snapshot(directory)
    check(all(restored[n][0] == before[n][0] for n in before),
          "%s: undo did not give every byte back" % form)


def main():
    work = tempfile.mkdtemp(prefix="apply-round-trip-")
    try:
        for form in ("tsv", "csv", "json"):
            round_trip(form, work)
    finally:
        shutil.rmtree(work)
    return report()


if __name__ == "__main__":
    sys.exit(main())
