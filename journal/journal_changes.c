/* The change log's reading of journals: undo's reading (journal_undo_read.c,
 * with its rules of trust) in the other order, oldest first, each record
 * handed on with its "undone" mark; nothing is written, no file the records
 * name is opened. */
#include "journal.h"
#include "journal_undo_read.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static int hand_on(const struct records *records,
                   void (*each)(void *context, const struct journal_logged_change *change),
                   void *context)
{
    struct record_place *order = undo_records_by_time(records);
    if (order == NULL)
        return -1;
    for (size_t n = 0; n < records->count; ++n) {
        const struct record *record = &records->items[order[n].index];
        /* A record of an older version names no HDU; its offset 0 is the
         * primary's all the same. */
        int hdu = record->hdu >= 0 ? record->hdu : (record->hdu_offset == 0 ? 0 : -1);
        struct journal_logged_change change = {
            record->time != NULL ? record->time : "",
            record->tool != NULL ? record->tool : "",
            record->path,
            hdu,
            record->hdu_offset,
            record->before,
            record->after,
            record->before_length,
            record->after_length,
            undo_undone_mark_of(records, record->id) != NULL,
            record->marks_done && !undo_marked_done(records, record->id),
        };
        each(context, &change);
    }
    free(order);
    return 0;
}

int journal_read_changes(const char *const *given, size_t count,
                         const struct journal_undo_options *options,
                         void (*each)(void *context, const struct journal_logged_change *change),
                         void *context)
{
    struct path_list list = {0};
    int status = undo_expand_paths(given, count, options, &list);
    struct journal_file *journals = NULL;
    struct records records = {0};
    if (status == 0) {
        journals = calloc(list.count > 0 ? list.count : 1, sizeof *journals);
        if (journals == NULL) {
            undo_report_journal_failed(options, list.count > 0 ? list.paths[0] : "", "read",
                                       ENOMEM);
            status = 2;
        }
    }
    if (status == 0) {
        for (size_t j = 0; j < list.count; ++j)
            journals[j].fd = -1;
        status = undo_read_journals((const char *const *)list.paths, list.count, options,
                                    journals, &records);
        undo_close_journals(journals, list.count);  /* (which frees the array) */
        journals = NULL;
    }
    if (status == 0 && hand_on(&records, each, context) != 0) {
        undo_report_journal_failed(options, list.count > 0 ? list.paths[0] : "", "read", ENOMEM);
        status = 2;
    }
    if (status == 0 && (records.unreadable_lines > 0 || list.passed_over > 0))
        status = 1;
    free(journals);
    undo_free_records(&records);
    undo_free_path_list(&list);
    return status;
}
