#!/usr/bin/python3
"""A -k table read and written back by pandas plans no change: pandas
spells reals with a lower-case exponent (1.5e-12) and writes an integer
column with holes as floats (184677887.0), and neither is an edit.  Then
one cell changed in pandas plans exactly that cell.

    apply_pandas_round_trip.py HDRTWEAK
Exit status 77 when astropy or pandas is not installed (the test is then
skipped).
"""
import os
import subprocess
import sys
import tempfile

try:
    import pandas
    from astropy.io import fits
except ImportError:
    print("astropy or pandas is not installed")
    sys.exit(77)

HDRTWEAK = sys.argv[1]
KEYS = "OBJECT,GAIN,FRAMENUM,FLAG,EXPTIME,READNOIS"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testsupport"))
from script_checks import check, report  # noqa: E402


def make_files(directory, count):
    names = []
    for i in range(count):
        header = fits.Header()
        header["OBJECT"] = "NGC %d" % i
        header["GAIN"] = 1.5e-12 * (i + 1)
        if i % 2 == 0:  # a hole in every other row: pandas reads the column as floats
            header["FRAMENUM"] = 184677887 + i
        header["FLAG"] = i % 3 == 0
        header["EXPTIME"] = 30.0 + i
        header["READNOIS"] = 4.25e+20 * (i + 1)
        name = os.path.join(directory, "f%02d.fits" % i)
        fits.PrimaryHDU(header=header).writeto(name)
        names.append(name)
    return names


def planned(table):
    run = subprocess.run([HDRTWEAK, "--apply", table, "-n"], capture_output=True, text=True)
    check(run.returncode == 0, "--apply -n exits 0: %d %s" % (run.returncode, run.stderr))
    return run.stdout.splitlines()[1:]


def main():
    with tempfile.TemporaryDirectory() as directory:
        names = make_files(directory, 12)
        exported = os.path.join(directory, "table.csv")
        with open(exported, "w") as out:
            run = subprocess.run([HDRTWEAK, "-k", KEYS, "--format=csv"] + names, stdout=out)
        check(run.returncode == 0, "-k exits 0")
        frame = pandas.read_csv(exported)
        back = os.path.join(directory, "pandas.csv")
        frame.to_csv(back, index=False)
        with open(back) as written:
            text = written.read()
        check("e-12" in text and "184677887.0" in text,
              "pandas respelled the numbers (else this test shows nothing): " + text[:300])
        rows = planned(back)
        check(rows == [], "the respelled table plans nothing: %s" % rows[:5])

        frame.loc[3, "EXPTIME"] = 99.5
        frame.to_csv(back, index=False)
        rows = planned(back)
        check(len(rows) == 1 and ",EXPTIME,33.0,99.5" in rows[0],
              "one changed cell plans one change: %s" % rows)
    return report()


if __name__ == "__main__":
    sys.exit(main())
