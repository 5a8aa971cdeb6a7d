/* Undo's reading half (journal_undo_read.h): the journals named, read
 * back a bounded line at a time into records; journal_record.c parses
 * each line. */
#include "journal_undo_read.h"

#include "journal_text.h"

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- Telling the program. ---- */

void undo_report(const struct journal_undo_options *options, struct journal_undo_message message)
{
    if (options->report != NULL)
        options->report(options->report_context, &message);
}

void undo_report_journal_failed(const struct journal_undo_options *options, const char *path,
                                const char *what, int error)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_journal_failed;
    message.path = path;
    message.text = what;
    message.error = error;
    undo_report(options, message);
}

void undo_report_unreadable_line(const struct journal_undo_options *options, const char *path,
                                 long line, int too_long)
{
    struct journal_undo_message message = {0};
    message.event = journal_undo_unreadable_line;
    message.path = path;
    message.line = line;
    message.too_long = too_long;
    undo_report(options, message);
}

/* ---- The journal in memory. ---- */




static int compare_marks(const void *a, const void *b)
{
    return strcmp(((const struct undone_mark *)a)->id, ((const struct undone_mark *)b)->id);
}

const struct undone_mark *undo_undone_mark_of(const struct records *records, const char *id)
{
    if (records->undone_count == 0)
        return NULL;
    struct undone_mark key = {(char *)id, {0, 0}, 0};
    return bsearch(&key, records->undone, records->undone_count, sizeof key, compare_marks);
}

/* The array `array` of `count` elements of `element` bytes, with room for
 * one more: it grows by doubling, its capacity the least power of two (16
 * at least) that holds `count`, so that a journal of n records costs O(n)
 * copying in all, whatever the allocator's realloc does (one that copies
 * the whole array on each realloc by one element took minutes over a
 * night's 20,000 records).  Null with ENOMEM, the array untouched. */
static void *room_for_one(void *array, size_t count, size_t element)
{
    size_t capacity = 16;
    while (capacity < count) {
        if (capacity > SIZE_MAX / 2)
            goto too_large;
        capacity *= 2;
    }
    if (array != NULL && count < capacity)
        return array;
    if (array != NULL) {  /* full: twice the room */
        if (capacity > SIZE_MAX / 2)
            goto too_large;
        capacity *= 2;
    }
    if (capacity > SIZE_MAX / element)
        goto too_large;
    return realloc(array, capacity * element);
too_large:
    errno = ENOMEM;
    return NULL;
}

int undo_add_move(struct records *records, struct identity from, struct identity to)
{
    void *grown = room_for_one(records->moves, records->move_count, sizeof *records->moves);
    if (grown == NULL)
        return -1;
    records->moves = grown;
    records->moves[records->move_count++] = (struct move){from, to};
    return 0;
}

int undo_same_identity(struct identity a, struct identity b)
{
    return a.dev == b.dev && a.ino == b.ino;
}

/* Where the file known as `file` is now, following the moves of undos.
 * The first hop is the latest move from `file`: undo goes from the newest
 * record back, so the latest undo of a record that found the file as
 * `file` is the one that moved it last.  Each further hop goes to a move
 * made after the one before it, so the chain ends.  An inode number is
 * reused once its file is gone, and a copy may take the number of a file
 * an earlier move left: a move made before the copy existed is not its
 * own, and following it (back in time) would lead to another file. */
struct identity undo_followed(const struct records *records, struct identity file)
{
    size_t i = records->move_count;
    while (i-- > 0 && !undo_same_identity(records->moves[i].from, file))
        ;
    if (i == (size_t)-1)
        return file;
    for (;;) {
        file = records->moves[i].to;
        size_t next = i + 1;
        while (next < records->move_count && !undo_same_identity(records->moves[next].from, file))
            ++next;
        if (next == records->move_count)
            return file;
        i = next;
    }
}

int undo_marked_done(const struct records *records, const char *id)
{
    if (records->done_count == 0)
        return 0;
    struct undone_mark key = {(char *)id, {0, 0}, 0};
    return bsearch(&key, records->done, records->done_count, sizeof key, compare_marks) != NULL;
}

void undo_free_records(struct records *records)
{
    for (size_t i = 0; i < records->count; ++i)
        journal_record_free(&records->items[i]);
    for (size_t i = 0; i < records->undone_count; ++i)
        free(records->undone[i].id);
    for (size_t i = 0; i < records->done_count; ++i)
        free(records->done[i].id);
    free(records->done);
    free(records->items);
    free(records->journal_of);
    free(records->undone);
    free(records->moves);
}

/* Reads the journal open as `fd` a line at a time, no line longer than
 * JOURNAL_LONGEST_LINE: whatever the file holds, memory stays bounded. */
struct line_reader {
    int fd;
    char buffer[65536];
    size_t start, end;
    int at_end, failed;
};

enum line_read { line_read_line, line_read_too_long, line_read_end, line_read_error };

static enum line_read read_line(struct line_reader *in, struct text_buffer *line)
{
    line->length = 0;
    line->failed = 0;
    int too_long = 0;
    for (;;) {
        if (in->start == in->end) {
            if (in->at_end)
                return line->length > 0 || too_long ? (too_long ? line_read_too_long
                                                                : line_read_line)
                                                     : line_read_end;
            ssize_t got = read(in->fd, in->buffer, sizeof in->buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return line_read_error;
            in->start = 0;
            in->end = (size_t)got;
            in->at_end = got == 0;
            continue;
        }
        char *newline = memchr(in->buffer + in->start, '\n', in->end - in->start);
        size_t piece = (newline != NULL ? (size_t)(newline - in->buffer) + 1 : in->end) -
                       in->start;
        if (!too_long && line->length + piece > JOURNAL_LONGEST_LINE) {
            too_long = 1;
            line->length = 0;
        }
        if (!too_long)
            text_buffer_add(line, in->buffer + in->start, piece);
        in->start += piece;
        if (line->failed)
            return line_read_error;
        if (newline != NULL)
            return too_long ? line_read_too_long : line_read_line;
    }
}

static int keep_undone_mark(struct records *records, struct record *mark)
{
    void *grown = room_for_one(records->undone, records->undone_count, sizeof *records->undone);
    if (grown == NULL)
        return -1;
    records->undone = grown;
    records->undone[records->undone_count++] =
        (struct undone_mark){mark->id, mark->after_file, mark->has_after_file == IDENTITY_WHOLE};
    mark->id = NULL;
    return 0;
}

static int keep_done_mark(struct records *records, struct record *mark)
{
    void *grown = room_for_one(records->done, records->done_count, sizeof *records->done);
    if (grown == NULL)
        return -1;
    records->done = grown;
    records->done[records->done_count++] = (struct undone_mark){mark->id, {0, 0}, 0};
    mark->id = NULL;
    return 0;
}

static int keep_change(struct records *records, struct record *record, size_t journal)
{
    void *items = room_for_one(records->items, records->count, sizeof *records->items);
    if (items == NULL)
        return -1;
    records->items = items;
    void *journals = room_for_one(records->journal_of, records->count, sizeof *records->journal_of);
    if (journals == NULL)
        return -1;
    records->journal_of = journals;
    records->journal_of[records->count] = journal;
    records->items[records->count++] = *record;
    memset(record, 0, sizeof *record);
    return 0;
}

/* The moves the undone marks of earlier undos say their copies made. */
static int moves_of_earlier_undos(struct records *records)
{
    for (size_t i = 0; i < records->count; ++i) {
        const struct undone_mark *mark = undo_undone_mark_of(records, records->items[i].id);
        if (mark != NULL && mark->names_file &&
            undo_add_move(records, records->items[i].before_file, mark->file) != 0)
            return -1;
    }
    return 0;
}

/* Reads every line.  A line that is not a record (one cut short by a
 * crash of a run that was appending, or text a person added) is reported
 * (journal_undo_unreadable_line, which the program says) and counted: its
 * file, if it names one, is not undone. */
static int read_records(int fd, const char *path, size_t journal,
                        const struct journal_undo_options *options, struct records *records)
{
    struct line_reader *in = calloc(1, sizeof *in);
    if (in == NULL) {
        undo_report_journal_failed(options, path, "read", ENOMEM);
        return -1;
    }
    in->fd = fd;
    struct text_buffer line = {0};
    long line_number = 0;
    int result = 0;
    for (;;) {
        enum line_read read = read_line(in, &line);
        if (read == line_read_end)
            break;
        if (read == line_read_error) {
            undo_report_journal_failed(options, path, "read", line.failed ? ENOMEM : errno);
            result = -1;
            break;
        }
        ++line_number;
        if (read == line_read_too_long) {
            undo_report_unreadable_line(options, path, line_number, 1);
            ++records->unreadable_lines;
            continue;
        }
        if (strspn(line.bytes, " \t\r\n") == line.length)
            continue;
        struct record record;
        if (strlen(line.bytes) != line.length || !journal_record_parse(line.bytes, &record)) {
            undo_report_unreadable_line(options, path, line_number, 0);
            ++records->unreadable_lines;
            continue;
        }
        int kept = record.is_change ? keep_change(records, &record, journal)
                   : record.is_done   ? keep_done_mark(records, &record)
                                      : keep_undone_mark(records, &record);
        journal_record_free(&record);
        if (kept != 0) {
            undo_report_journal_failed(options, path, "read", ENOMEM);
            result = -1;
            break;
        }
    }
    free(line.bytes);
    free(in);
    return result;
}

/* Once every journal is read: the marks sorted for lookup, and the moves
 * their undos made. */
static int index_records(struct records *records)
{
    if (records->undone_count > 1)
        qsort(records->undone, records->undone_count, sizeof *records->undone, compare_marks);
    if (records->done_count > 1)
        qsort(records->done, records->done_count, sizeof *records->done, compare_marks);
    return moves_of_earlier_undos(records);
}

static int compare_oldest_first(const void *a, const void *b)
{
    const struct record_place *p = a, *q = b;
    int by_time = strcmp(p->time, q->time);
    if (by_time != 0)
        return by_time;
    if (p->journal != q->journal)
        return p->journal < q->journal ? -1 : 1;
    return p->index < q->index ? -1 : (p->index > q->index ? 1 : 0);
}

struct record_place *undo_records_by_time(const struct records *records)
{
    struct record_place *order = malloc((records->count > 0 ? records->count : 1) * sizeof *order);
    if (order == NULL)
        return NULL;
    for (size_t i = 0; i < records->count; ++i)
        order[i] = (struct record_place){
            records->items[i].time != NULL ? records->items[i].time : "", records->journal_of[i], i};
    qsort(order, records->count, sizeof *order, compare_oldest_first);
    return order;
}

void undo_close_journals(struct journal_file *journals, size_t count)
{
    for (size_t j = 0; j < count; ++j)
        if (journals[j].fd >= 0)
            close(journals[j].fd);
    free(journals);
}

/* Opens and reads every journal; 0, or 2 with the failure reported. */
int undo_read_journals(const char *const *paths, size_t count,
                       const struct journal_undo_options *options,
                       struct journal_file *journals, struct records *records)
{
    int flags = options->dry_run ? O_RDONLY : O_RDWR | O_APPEND;
    for (size_t j = 0; j < count; ++j) {
        struct stat journal_status;
        journals[j].path = paths[j];
        journals[j].fd = journal_open_trusted(paths[j], flags, &journal_status);
        if (journals[j].fd < 0) {
            undo_report_journal_failed(options, paths[j], "open", errno);
            return 2;
        }
        journals[j].file = (struct identity){(unsigned long long)journal_status.st_dev,
                                             (unsigned long long)journal_status.st_ino};
        /* A journal's lines are JSON objects: a file named by mistake (an
         * image among the journals) is refused before anything is read or
         * appended. */
        if (journal_may_hold_records(journals[j].fd, &journal_status) != 0) {
            undo_report_journal_failed(options, paths[j], "read", JOURNAL_NOT_A_JOURNAL);
            return 2;
        }
        if (read_records(journals[j].fd, paths[j], j, options, records) != 0)
            return 2;
        /* Read, it is closed: an undo over thousands of task journals holds
         * one descriptor at a time, whatever the limit; the one that takes
         * a record's mark is opened again then (open_journal_of). */
        close(journals[j].fd);
        journals[j].fd = -1;
    }
    if (index_records(records) != 0) {
        undo_report_journal_failed(options, paths[0], "read", ENOMEM);
        return 2;
    }
    return 0;
}

/* ---- The journals named: files, and directories of them. ---- */


void undo_free_path_list(struct path_list *list)
{
    for (size_t i = 0; i < list->count; ++i)
        free(list->paths[i]);
    free(list->paths);
}

static int add_path(struct path_list *list, const char *path)
{
    void *grown = room_for_one(list->paths, list->count, sizeof *list->paths);
    if (grown == NULL)
        return -1;
    list->paths = grown;
    list->paths[list->count] = strdup(path);
    if (list->paths[list->count] == NULL)
        return -1;
    ++list->count;
    return 0;
}

static int compare_paths(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static int is_journal_name(const char *name)
{
    size_t length = strlen(name);
    return name[0] != '.' && length > 6 && strcmp(name + length - 6, ".jsonl") == 0;
}

/* The journals in a directory: its entries named *.jsonl (hidden ones
 * left out), in the order of their names.  Each is then opened as any
 * journal is, and refused if it is not one to trust.  A symbolic link
 * among them (never followed to a journal) is named, through `options`,
 * and left out: the directory's other journals still count. */
static int add_directory(struct path_list *list, const char *directory, DIR *entries,
                         const struct journal_undo_options *options)
{
    size_t first = list->count;
    int result = 0;
    errno = 0;
    for (struct dirent *entry; result == 0 && (entry = readdir(entries)) != NULL; errno = 0) {
        if (!is_journal_name(entry->d_name))
            continue;
        size_t length = strlen(directory) + 1 + strlen(entry->d_name) + 1;
        char *path = malloc(length);
        if (path == NULL)
            return -1;
        snprintf(path, length, "%s/%s", directory, entry->d_name);
        struct stat status;
        if (fstatat(dirfd(entries), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            undo_report_journal_failed(options, path, "read", JOURNAL_SYMBOLIC_LINK);
            ++list->passed_over;
        } else {
            result = add_path(list, path);
        }
        free(path);
    }
    if (result == 0 && errno != 0)
        result = -1;
    if (list->count - first > 1)
        qsort(list->paths + first, list->count - first, sizeof *list->paths, compare_paths);
    return result;
}

/* The journals `given` names, each directory replaced by its journals.
 * Returns 0, or 2 with the failure reported. */
int undo_expand_paths(const char *const *given, size_t count,
                      const struct journal_undo_options *options, struct path_list *list)
{
    for (size_t i = 0; i < count; ++i) {
        int fd = open(given[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *entries = fd >= 0 ? fdopendir(fd) : NULL;
        if (fd >= 0 && entries == NULL)
            close(fd);
        int added = entries != NULL ? add_directory(list, given[i], entries, options)
                                    : add_path(list, given[i]);
        int error = errno;
        if (entries != NULL)
            closedir(entries);
        if (added != 0) {
            undo_report_journal_failed(options, given[i], "read", error != 0 ? error : ENOMEM);
            return 2;
        }
    }
    if (list->count == 0) {
        if (list->passed_over == 0)  /* (a link left out was said already) */
            undo_report_journal_failed(options, count > 0 ? given[0] : "", "read", ENOENT);
        return 2;
    }
    return 0;
}

/* Opens journal `j` for its marks (closing any other): the same file that
 * was read, by the same rules of trust, or an error (EEXIST when another
 * file has taken its name since). */
int undo_open_journal_of(struct journal_file *journals, size_t count, size_t j)
{
    if (journals[j].fd >= 0)
        return 0;
    for (size_t other = 0; other < count; ++other)
        if (journals[other].fd >= 0) {
            close(journals[other].fd);
            journals[other].fd = -1;
        }
    struct stat status;
    int fd = journal_open_trusted(journals[j].path, O_RDWR | O_APPEND, &status);
    if (fd < 0)
        return -1;
    if ((unsigned long long)status.st_dev != journals[j].file.dev ||
        (unsigned long long)status.st_ino != journals[j].file.ino) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    journals[j].fd = fd;
    return 0;
}
