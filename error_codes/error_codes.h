/* The tools' own errno values, beyond every errno of the C library, in one
 * place so that no two modules ever give one number two meanings.  A
 * routine that fails for one of these reasons returns as its module's
 * convention says and sets errno to the code; journal_strerror() (which
 * covers replace_strerror()) gives each its message.  Header only. */
#ifndef ERROR_CODES_H
#define ERROR_CODES_H

/* safe_replace */
#define REPLACE_NOT_REGULAR 4097      /* not a regular file (a FIFO, a device, a directory) */
#define REPLACE_ATTRIBUTE_NOT_KEPT 4105 /* an extended attribute (an ACL) the copy cannot be given */

/* journal */
#define JOURNAL_SYMBOLIC_LINK 4098    /* the name is a symbolic link */
#define JOURNAL_NOT_OWNED 4099        /* another user owns it */
#define JOURNAL_OTHERS_CAN_WRITE 4100 /* group or others may write it */
#define JOURNAL_LINKED 4101           /* it has more than one name */
#define JOURNAL_EDITED_FILE 4102      /* a file the run edits is the journal */
#define JOURNAL_RECORD_TOO_LONG 4103  /* a record beyond JOURNAL_LONGEST_LINE */
#define JOURNAL_NOT_A_JOURNAL 4104    /* its first line is no JSON object: not a journal */

#endif
