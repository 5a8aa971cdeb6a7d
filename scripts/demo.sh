#!/bin/sh
# Builds a small batch of FITS images in ./demo, runs obsfix on it and shows
# what changed.
set -eu
build=${1:-build}
top=$(pwd)
obsfix="$top/$build/obsfix/obsfix"
hdrtweak="$top/$build/hdrtweak/hdrtweak"
fitsgen="$top/$build/tools/fitsgen"
demo="$top/demo"

rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

# One image per date rule, and a reference frame that obsfix passes over.
"$fitsgen" new_2016.fits -s DATE 2016-03-01T21:14:05 -s DATE-BEG 2016-03-01T21:13:35.250 \
    -n EXPOSURE 30 -s FRAME 2016-03-01T21:14:05
"$fitsgen" mid_2015.fits -s DATE 2015-01-10T00:10:00 -n EXPOSURE 30 -n READTIME 1.0E-05 \
    -s FRAME 2015-01-10T00:10:00
"$fitsgen" old_2013.fits -s DATE 2013-11-20T03:30:00 -n EXPOSURE 120
"$fitsgen" m31_thref_01.fits -s DATE 2015-01-10T00:00:00
printf 'new_2016.fits\nmid_2015.fits\nold_2013.fits\nm31_thref_01.fits\n' > list_all.dat

echo "== demo batch in $demo"
echo "\$ cat list_all.dat"
cat list_all.dat
echo
echo "# first a dry run: what obsfix would write, with nothing changed"
echo "\$ obsfix --dry-run"
"$obsfix" --dry-run
echo
echo "\$ obsfix"
"$obsfix"
echo
echo "== DATE and the new DATE-OBS of each image, shown with hdrtweak"
# Prints a command as it would be typed, then runs it.
show() {
    line="\$ hdrtweak"
    for arg in "$@"; do
        case $arg in
            *[\ \']*|"") line="$line \"$arg\"" ;;
            *) line="$line $arg" ;;
        esac
    done
    echo "$line"
    "$hdrtweak" "$@"
}
echo "# DATE from 2015-07-02 12h: DATE-OBS is copied from DATE-BEG"
show new_2016.fits date
show new_2016.fits date-obs
echo "# DATE from 2014-09-26: DATE - EXPOSURE - READTIME x 4194304 s, to the second"
show mid_2015.fits date
show mid_2015.fits date-obs
echo "# DATE before 2014-09-26: DATE itself"
show old_2013.fits date
show old_2013.fits date-obs
echo "# a reference frame is skipped: it has no DATE-OBS, and nothing is shown"
show m31_thref_01.fits date-obs
echo

echo "== the header of old_2013.fits"
echo "\$ hdrtweak old_2013.fits"
"$hdrtweak" old_2013.fits
echo

echo "== editing a value in place, and appending a keyword"
show old_2013.fits exposure 125
show old_2013.fits exposure
show old_2013.fits observer "'Hubble'"
show old_2013.fits observer
echo

# A header whose block is full: appending grows it by one 2880-byte block.
"$fitsgen" full.fits -s DATE 2013-11-20T03:30:00 --pad 35
before=$(stat -c %s full.fits)
echo "== appending to a full header (full.fits, $before bytes)"
show full.fits filter "'V'"
show full.fits filter
echo "full.fits now has $(stat -c %s full.fits) bytes"
echo

# Archive headers: a checksummed image, quotes in a string, an ESO keyword.
"$fitsgen" archive.fits -s DATE 2013-11-20T03:30:00 -s OBJECT "A/B''s field" \
    -s "HIERARCH ESO DET CHIP NAME" CCD1 --checksum
echo "== an archive header with CHECKSUM, a quote in a string and a HIERARCH keyword"
show archive.fits object
show archive.fits object "O'Brien"
show archive.fits object
show archive.fits "HIERARCH ESO DET CHIP NAME"
show archive.fits checksum
if command -v fitsverify > /dev/null; then
    echo "\$ fitsverify -q archive.fits"
    fitsverify -q archive.fits
fi
echo

# The same batch again, journaled, then taken back.
echo "== a journaled run, and its undo"
# Fresh images, as before the first run.
"$fitsgen" new_2016.fits -s DATE 2016-03-01T21:14:05 -s DATE-BEG 2016-03-01T21:13:35.250 \
    -n EXPOSURE 30 -s FRAME 2016-03-01T21:14:05
"$fitsgen" old_2013.fits -s DATE 2013-11-20T03:30:00 -n EXPOSURE 120
printf 'new_2016.fits\nold_2013.fits\n' > list_all.dat
cp new_2016.fits new_2016.orig
cp old_2013.fits old_2013.orig
rm -f night.jsonl
echo "\$ obsfix --journal night.jsonl"
"$obsfix" --journal night.jsonl
echo "\$ hdrtweak --journal night.jsonl -s \"OBSERVER='Hubble'\" --history \"checked by hand\" old_2013.fits"
"$hdrtweak" --journal night.jsonl -s "OBSERVER='Hubble'" --history "checked by hand" old_2013.fits
echo "# the journal: one JSON line per change"
echo "\$ jq -r 'select(.record == \"change\") | .tool + \" \" + .path' night.jsonl"
if command -v jq > /dev/null; then
    jq -r 'select(.record == "change") | .tool + " " + .path' night.jsonl
else
    echo "(jq is not installed)"
fi
echo "\$ obsfix --undo night.jsonl --dry-run"
"$obsfix" --undo night.jsonl --dry-run
echo "\$ obsfix --undo night.jsonl"
"$obsfix" --undo night.jsonl
for f in new_2016 old_2013; do
    if cmp -s "$f.fits" "$f.orig"; then
        echo "$f.fits is byte for byte as before the runs"
    else
        echo "$f.fits differs from before the runs"
        exit 1
    fi
done
rm -f new_2016.orig old_2013.orig
echo

# Time keywords that disagree: an MJD-OBS left from before the repair.
echo "== checking the time keywords, and keeping MJD-OBS with DATE-OBS"
"$fitsgen" stale.fits -s DATE 2016-03-01T21:14:05 -s DATE-BEG 2016-03-01T21:13:35.250 \
    -s DATE-OBS 2016-03-01T21:13:35.250 -n MJD-OBS 57448.0 -s FRAME 2016-03-01T21:14:05
printf 'stale.fits\n' > list_all.dat
echo "# MJD-OBS is not DATE-OBS: a reader that follows the standard takes the MJD"
echo "\$ obsfix --check"
"$obsfix" --check || true
echo "\$ obsfix --times --dry-run"
"$obsfix" --times --dry-run
echo "\$ obsfix --times"
"$obsfix" --times
echo "\$ obsfix --check"
"$obsfix" --check
