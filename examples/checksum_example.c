/* Checks a file (or a built-in text) with the four checksums.
 * Build against an installed copy:
 *   cc checksum_example.c $(pkg-config --cflags --libs zeroro) */
#include <stdio.h>
#include <string.h>

#include <zeroro.h>

/* Feeds the same bytes to four running checksums, each updated in place through its pointer, so a
   file of any length needs only one 64 KiB buffer. */
int main(int argc, char** argv) {
    static unsigned char buf[1 << 16];
    /* CRC-32C starts at all ones and is inverted only when printed; Adler-32 starts at 1 by
       definition. An empty file therefore prints 00000001 for Adler-32 and 00000000 for the rest. */
    uint32_t adler = 1, crc = 0, crcc = 0xFFFFFFFFu, bz = 0;
    FILE* f = NULL;
    size_t n;
    if (argc > 1 && (f = fopen(argv[1], "rb")) == NULL) {
        perror(argv[1]);
        return 1;
    }
    /* f is still NULL here only when no argument was given. */
    if (f == NULL) {
        const char* text = "The quick brown fox jumps over the lazy dog";
        n = strlen(text);
        memcpy(buf, text, n);
        veksAdler32_8u(buf, (int32_t)n, &adler);
        veksCRC32_8u(buf, (int32_t)n, &crc);
        veksCRC32C_8u(buf, (uint32_t)n, &crcc);
        veksCRC32_BZ2_8u(buf, (int32_t)n, &bz);
    } else {
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            veksAdler32_8u(buf, (int32_t)n, &adler);
            veksCRC32_8u(buf, (int32_t)n, &crc);
            veksCRC32C_8u(buf, (uint32_t)n, &crcc);
            veksCRC32_BZ2_8u(buf, (int32_t)n, &bz);
        }
        fclose(f);
    }
    printf("adler32 %08x  crc32 %08x  crc32c %08x  bzip2-crc %08x  (%s)\n", (unsigned)adler,
           (unsigned)crc, (unsigned)~crcc, (unsigned)bz, zozovGetLibVersion()->versionText);
    return 0;
}
