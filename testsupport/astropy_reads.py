#!/usr/bin/python3
"""astropy, as an archive's ingest check, reads what both tools write.

Checksummed images made with fitsgen are edited by hdrtweak (string and
HIERARCH rewrites, an append, a growth) and by obsfix (an update in place
and one through a grown header); astropy must then open each with
checksum=True without a warning and read the new values.

    astropy_reads.py BUILD_DIR
Exit status 77 when astropy is not installed (the test is then skipped).
"""
import os
import subprocess
import sys
import tempfile
import warnings

try:
    from astropy.io import fits
except ImportError:
    print("astropy is not installed")
    sys.exit(77)

build = os.path.abspath(sys.argv[1])
fitsgen = os.path.join(build, "tools", "fitsgen")
hdrtweak = os.path.join(build, "hdrtweak", "hdrtweak")
obsfix = os.path.join(build, "obsfix", "obsfix")


def run(*args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def header_of(path):
    """The primary header, read with checksum verification; any warning fails."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with fits.open(path, checksum=True) as hdus:
            hdus[0].data  # the data unit is read and its sum checked too
            return hdus[0].header.copy()


failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r} != {wanted!r}")


with tempfile.TemporaryDirectory() as work:
    common = ["-s", "DATE", "2015-01-10T00:10:00", "-n", "EXPOSURE", "30",
              "-n", "READTIME", "1.0E-05", "-s", "FRAME", "x", "-s", "OBJECT", "M31",
              "-s", "HIERARCH ESO DET CHIP NAME", "CCD1", "--checksum"]
    run(fitsgen, "edit.fits", *common, cwd=work)
    run(fitsgen, "full.fits", *common, "--pad", "35", cwd=work)
    # CHECKSUM without DATASUM: astropy sums the header alone then, CFITSIO
    # the whole HDU; this one is made by astropy, the way it reads it.
    run(fitsgen, "nodatasum.fits", *common, cwd=work)
    with fits.open(os.path.join(work, "nodatasum.fits"), mode="update") as hdus:
        del hdus[0].header["DATASUM"]
        hdus[0].add_checksum(override_datasum=True)
    for name in ("edit.fits", "full.fits", "nodatasum.fits"):
        header_of(os.path.join(work, name))

    run(hdrtweak, "edit.fits", "object", "O'Brien", cwd=work)
    run(hdrtweak, "edit.fits", "HIERARCH ESO DET CHIP NAME", "CCD2", cwd=work)
    run(hdrtweak, "edit.fits", "observer", "'Hubble'", cwd=work)
    run(hdrtweak, "nodatasum.fits", "exposure", "45", cwd=work)
    run(hdrtweak, "full.fits", "filter", "'V'", cwd=work)  # grows the header
    header = header_of(os.path.join(work, "edit.fits"))
    expect("OBJECT", header["OBJECT"], "O'Brien")
    expect("HIERARCH", header["HIERARCH ESO DET CHIP NAME"], "CCD2")
    expect("OBSERVER", header["OBSERVER"], "Hubble")
    expect("EXPOSURE", header_of(os.path.join(work, "nodatasum.fits"))["EXPOSURE"], 45)
    expect("FILTER", header_of(os.path.join(work, "full.fits"))["FILTER"], "V")

    # obsfix: in place (edit.fits has room), and growing (a fresh full header)
    run(fitsgen, "grows.fits", *common, "--pad", "35", cwd=work)
    with open(os.path.join(work, "list_all.dat"), "w") as names:
        names.write("edit.fits\nnodatasum.fits\ngrows.fits\n")
    run(obsfix, cwd=work)
    # nodatasum.fits has EXPOSURE 45 by now: 15 s earlier
    starts = {"edit.fits": "2015-01-10T00:08:48", "nodatasum.fits": "2015-01-10T00:08:33",
              "grows.fits": "2015-01-10T00:08:48"}
    for name, start in starts.items():
        header = header_of(os.path.join(work, name))
        expect(name + " DATE-OBS", header["DATE-OBS"], start)
        expect(name + " FRAME comment", header.comments["FRAME"], "UT file save time")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("astropy reads every header both tools wrote, checksums verified")
