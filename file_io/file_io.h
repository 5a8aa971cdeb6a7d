/* Generic I/O, the ground floor: whole reads and writes at an offset,
 * copies of byte ranges between files, and the sync of a directory.
 * Plain C over the C library and the kernel; every module above may use
 * it, and it uses none of them.
 *
 * Every routine returns 0 on success and -1 with errno set on failure.
 * A call interrupted by a signal, or one that did less than asked, is
 * retried: the caller sees whole work or a real error. */
#ifndef FILE_IO_H
#define FILE_IO_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads `length` bytes at `offset` into `bytes`; *got is how many there
 * were before the file ended (less than `length` only at its end). */
int file_io_read_at(int fd, void *bytes, size_t length, long long offset, size_t *got);

/* Writes all `length` bytes at `offset`; a write that makes no progress
 * fails with EIO. */
int file_io_write_all(int fd, const void *bytes, size_t length, off_t offset);

/* Copies `length` bytes from `in_offset` of `in_fd` into `out_fd` at
 * `out_offset` (-1: to the end of the input), in the kernel where it can,
 * else through a buffer.  An input that ends before `length` bytes fails
 * with EIO. */
int file_io_copy_range(int in_fd, off_t in_offset, int out_fd, off_t out_offset,
                       long long length);

/* file_io_copy_range to the end of the input. */
int file_io_copy_to_end(int in_fd, off_t in_offset, int out_fd, off_t out_offset);

/* The directory part of `path` into `directory` (PATH_MAX bytes): "." for
 * a bare name, "/" for a name in the root.  ENAMETOOLONG past PATH_MAX. */
int file_io_directory_of(const char *path, char *directory);

/* Syncs the directory that holds `path`, so that a name made or replaced
 * in it survives a power cut.  A file system that cannot sync directories
 * (EINVAL) counts as done. */
int file_io_sync_directory_of(const char *path);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FILE_IO_H */
