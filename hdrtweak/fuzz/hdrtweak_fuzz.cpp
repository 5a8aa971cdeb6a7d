// The whole program on arbitrary file contents, in list, show and edit
// mode, as a table and as a batch of edits, in the primary HDU or in
// extension 1, in this process: main returns on every path, failures
// included, with its files closed and its memory freed.
//
// An edit may be journaled (byte 0's bit 32): its change log is then
// read, and its undo must give back the file byte for byte.  Batch edits
// may come as a table applied back (bit 64).  After every run the file is
// compared with the input (--diff) and verified (--verify).
//
// Input: byte 0 picks the mode, the name form, the HDU and the journal, bytes 1 and 2
// the lengths of the field and value arguments, which follow; the rest is
// the file.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int hdrtweak_main(int argc, char **argv);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/hdrtweak_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0)
        abort();
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "r", stdin) == nullptr)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    int mode = data[0] % 8;  // 0-2 list, show, edit; 3-4 a table; 5-7 batch edits
    bool short_name = data[0] & 8;
    bool extension = data[0] & 16;
    bool journaled = (data[0] & 32) && (data[0] % 8 == 2 || data[0] % 8 >= 5);
    size_t field_length = data[1] % 32, value_length = data[2] % 160;
    size_t offset = 3;
    if (size < offset + field_length + value_length)
        return 0;
    char field[40], value[170];
    memcpy(field, data + offset, field_length);
    offset += field_length;
    memcpy(value, data + offset, value_length);
    offset += value_length;
    for (size_t i = 0; i < field_length; ++i)
        if (field[i] == '\0')
            field[i] = 'a';
    for (size_t i = 0; i < value_length; ++i)
        if (value[i] == '\0')
            value[i] = 'v';
    field[field_length] = value[value_length] = '\0';

    const char *const copies[] = {"f.fits", "orig.fits"};
    for (const char *copy : copies) {
        FILE *file = fopen(copy, "wb");
        if (file == nullptr || fwrite(data + offset, 1, size - offset, file) != size - offset)
            abort();
        fclose(file);
    }
    bool applied = mode >= 5 && (data[0] & 64);
    if (applied) {
        FILE *table = fopen("t.tsv", "wb");
        if (table == nullptr)
            abort();
        fprintf(table, "FILE\t%s\nf.fits\t%s\n", field, value);
        fclose(table);
    }

    char program[] = "hdrtweak", name[] = "f.fits", short_form[] = "f", hdu_option[] = "-e",
         hdu[] = "1";
    char *file_argument = short_name ? short_form : name;
    char *argv[14] = {program};
    int argc = 1;
    char journal_option[] = "--journal", journal_name[] = "j.jsonl", undo_option[] = "--undo";
    if (journaled) {
        argv[argc++] = journal_option;
        argv[argc++] = journal_name;
    }
    if (extension) {
        argv[argc++] = hdu_option;
        argv[argc++] = hdu;
    }
    char keys_option[] = "-k", format[] = "--format=json", set_option[] = "-s",
         delete_option[] = "-d", history_option[] = "--history", rename_option[] = "--rename";
    char assignment[220];
    snprintf(assignment, sizeof assignment, "%s=%s", field, value);
    if (mode < 3) {
        argv[argc++] = file_argument;
        if (mode >= 1)
            argv[argc++] = field;
        if (mode >= 2)
            argv[argc++] = value;
    } else if (mode < 5) {
        argv[argc++] = keys_option;
        argv[argc++] = field;
        if (mode == 4)
            argv[argc++] = format;
        argv[argc++] = file_argument;
    } else if (applied) {
        static char apply_option[] = "--apply", table_name[] = "t.tsv";
        argv[argc++] = apply_option;
        argv[argc++] = table_name;
    } else {
        argv[argc++] = mode == 7 ? rename_option : set_option;
        argv[argc++] = assignment;
        argv[argc++] = mode == 5 ? delete_option : history_option;
        argv[argc++] = mode == 5 ? field : value;
        argv[argc++] = file_argument;
    }
    argv[argc] = nullptr;
    // Every path returns to here with its files closed and its memory
    // freed; LeakSanitizer and the descriptor limit would tell otherwise.
    hdrtweak_main(argc, argv);
    // (a growth's copy lies beside the file, and goes with the run)
    char diff_option[] = "--diff", verify_option[] = "--verify", original[] = "orig.fits",
         changes_option[] = "--changes";
    char *diff_argv[] = {program, diff_option, format, original, name, nullptr};
    hdrtweak_main(5, diff_argv);
    char *verify_argv[] = {program, verify_option, name, nullptr};
    hdrtweak_main(3, verify_argv);
    if (journaled) {
        char *changes_argv[] = {program, changes_option, journal_name, format, nullptr};
        hdrtweak_main(4, changes_argv);
    }
    if (journaled) {
        char *undo_argv[] = {program, undo_option, journal_name, nullptr};
        int undone = hdrtweak_main(3, undo_argv);
        FILE *edited = fopen("f.fits", "rb");
        if (edited == nullptr)
            abort();
        static unsigned char back[1 << 20];
        size_t length = fread(back, 1, sizeof back, edited);
        fclose(edited);
        bool same = length == size - offset && memcmp(back, data + offset, length) == 0;
        if (undone == 0 && !same)
            abort();  // undo said it restored everything, and did not
        unlink("j.jsonl");
    }
    return 0;
}
