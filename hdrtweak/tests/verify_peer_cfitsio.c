/* CFITSIO's verdict on every HDU's checksums, as the verify test compares
 * hdrtweak --verify with it: one line per HDU, "FILE<TAB>HDU<TAB>CHECKSUM
 * <TAB>DATASUM" (ok, bad or missing, from fits_verify_chksum), or
 * "FILE<TAB>unreadable" where CFITSIO cannot open the file or move to an
 * HDU.
 *
 *     verify_peer_cfitsio FILE... */
#include <fitsio.h>
#include <stdio.h>

static const char *verdict(int status)
{
    return status > 0 ? "ok" : status < 0 ? "bad" : "missing";
}

int main(int argc, char **argv)
{
    for (int a = 1; a < argc; ++a) {
        int status = 0, count = 0, type = 0;
        fitsfile *f = NULL;
        if (fits_open_file(&f, argv[a], READONLY, &status) != 0 ||
            fits_get_num_hdus(f, &count, &status) != 0) {
            printf("%s\tunreadable\n", argv[a]);
            status = 0;
            if (f != NULL)
                fits_close_file(f, &status);
            continue;
        }
        for (int h = 1; h <= count; ++h) {
            int data_status = 0, hdu_status = 0;
            if (fits_movabs_hdu(f, h, &type, &status) != 0 ||
                fits_verify_chksum(f, &data_status, &hdu_status, &status) != 0) {
                printf("%s\t%d\tunreadable\n", argv[a], h - 1);
                status = 0;
                break;
            }
            printf("%s\t%d\t%s\t%s\n", argv[a], h - 1, verdict(hdu_status), verdict(data_status));
        }
        status = 0;
        fits_close_file(f, &status);
    }
    return 0;
}
