/* The floor of a table over small .fits.gz files: for each file named,
 * what any reader that inflates through zlib must do at least (open it,
 * fstat it, read it, inflate its first header block with one reused
 * stream, close it), and nothing else: no FITS, no table.  gzip_table.sh
 * times it beside hdrtweak and astfits, so that a goal above what this
 * reaches shows as such.  Prints the plain bytes made, which the script
 * checks. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

int main(int argc, char **argv)
{
    static unsigned char in[2880], out[2880];
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 16 + 15) != Z_OK)
        return 1;
    long long made = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat status;
        if (fd < 0 || fstat(fd, &status) != 0)
            return 1;
        ssize_t got = pread(fd, in, sizeof in, 0);
        if (got < 0 || inflateReset(&z) != Z_OK)
            return 1;
        z.next_in = in;
        z.avail_in = (uInt)got;
        z.next_out = out;
        z.avail_out = sizeof out;
        int status_z = inflate(&z, Z_NO_FLUSH);
        if (status_z != Z_OK && status_z != Z_STREAM_END)
            return 1;
        made += (long long)(sizeof out - z.avail_out);
        close(fd);
    }
    inflateEnd(&z);
    printf("%lld\n", made);
    return 0;
}
