#!/bin/sh
# What the tests of the scheduler examples check, shared by the Slurm and
# the GNU parallel test.  Sourced.

skip() {
    echo "SKIP: $1"
    exit 77
}

fail() {
    echo "FAIL: $1"
    exit 1
}

# A night of $2 images in $1 (three kinds, one per date rule, and a
# reference frame every 1,000 names), their list, and their checksums.
make_night() {
    mkdir -p "$1"
    fitsgen=$build/tools/fitsgen
    "$fitsgen" "$1/kind0.fits" --size 16 16 -s DATE 2016-03-01T21:14:05 \
        -s DATE-BEG 2016-03-01T21:13:35 -s FRAME x
    "$fitsgen" "$1/kind1.fits" --size 16 16 -s DATE 2015-01-10T00:10:00 -n EXPOSURE 30 \
        -n READTIME 1.0E-05 -s FRAME x
    "$fitsgen" "$1/kind2.fits" --size 16 16 -s DATE 2013-11-20T03:30:00
    python3 - "$1" "$2" <<'PY'
import shutil, sys
directory, count = sys.argv[1], int(sys.argv[2])
with open(directory + "/night.list", "w") as names:
    for i in range(count):
        name = "img%05d.fits" % i
        shutil.copyfile("%s/kind%d.fits" % (directory, i % 3), directory + "/" + name)
        names.write(name + "\n")
        if i % 1000 == 999:
            names.write("m31_thref_%05d.fits\n" % i)
PY
    rm -f "$1"/kind*.fits
    (cd "$1" && sha256sum img*.fits > ../pristine.sha256)
}

# Every image has its DATE-OBS and was changed once: the journals record
# each image, and where a killed task had recorded an image (records go
# ahead of the changes) that its next run then changed, every record of it
# starts from the same header, the one before the job.
check_every_image_repaired_once() {
    python3 - "$1" <<'PY' || fail "an image is not repaired exactly once (above)"
import glob, json, sys
count = int(sys.argv[1])
before = {}
for journal in glob.glob("journals/*.jsonl"):
    for line in open(journal):
        record = json.loads(line)
        if record.get("record") == "change":
            name = record["path"].rsplit("/", 1)[1]
            before.setdefault(name, set()).add(json.dumps(record["header"]))
twice = [name for name, headers in before.items() if len(headers) != 1]
if len(before) != count or twice:
    print("journals record %d images (of %d); changed more than once: %s"
          % (len(before), count, twice[:5]))
    sys.exit(1)
PY
    missing=$(grep -L "DATE-OBS" img*.fits | head -3)
    [ -z "$missing" ] || fail "images without DATE-OBS: $missing"
}

# The merged totals over the 4 tasks' summaries: a task run again replaced
# its summary whole, and counts the images it found repaired as updated.
check_merged_totals() {
    expected="tasks 4, files $2, updated $2, failed 0, references $(($2 / 1000))"
    [ "$1" = "$expected" ] || fail "merged totals: \"$1\", not \"$expected\""
}

# One undo over every journal: each image byte for byte as before.
check_undo_restores() {
    undo=$(obsfix --undo journals 2>&1 > undo.log) || fail "undo failed: $undo"
    sha256sum --quiet -c ../pristine.sha256 > /dev/null ||
        fail "after the undo, images differ from before the job"
}
