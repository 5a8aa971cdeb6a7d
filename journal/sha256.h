/* SHA-256 (FIPS 180-4), for the digest a journal record keeps of a header
 * after its change.  Plain C. */
#ifndef JOURNAL_SHA256_H
#define JOURNAL_SHA256_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The digest of `length` bytes as 64 lower-case hex digits and a NUL. */
void journal_sha256_hex(const unsigned char *bytes, size_t length, char hex[65]);

/* The same in plain C, never with the processor's SHA instructions (which
 * journal_sha256_hex uses where there are some): the two must agree. */
void journal_sha256_hex_portable(const unsigned char *bytes, size_t length, char hex[65]);

#ifdef __cplusplus
}
#endif

#endif
