/* Stands in for the systemd journal in whole-process tests: preloaded into
 * the program (LD_PRELOAD), it takes the journal calls and appends the fields
 * of every entry to the file named by VQ_TEST_JOURNAL_FILE, one field a line
 * and an empty line after each entry. Nothing reaches the machine's journal. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/uio.h>

int sd_journal_sendv(const struct iovec *iov, int n)
{
    const char *path = getenv("VQ_TEST_JOURNAL_FILE");
    FILE *file;
    int i;
    if (!path)
        return 0;
    file = fopen(path, "a");
    if (!file)
        return -1;
    for (i = 0; i < n; ++i) {
        fwrite(iov[i].iov_base, 1, iov[i].iov_len, file);
        fputc('\n', file);
    }
    fputc('\n', file);
    fclose(file);
    return 0;
}
