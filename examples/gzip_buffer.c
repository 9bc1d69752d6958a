/* Gzips a buffer in one call with the format library, reads the header
 * fields back, and decompresses into a buffer of exactly the original size.
 * needs: formats */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zeroro/formats.h>

int main(void) {
    const char* text = "one call to pack, one call to unpack: gzip, zlib, deflate, bzip2 or lzop. ";
    size_t n = 0;
    char* data = malloc(100000);
    while (n + strlen(text) < 100000) {
        memcpy(data + n, text, strlen(text));
        n += strlen(text);
    }

    /* Optional header fields; without them pass NULL as the options. */
    zr_header h = {0};
    h.mtime = 1700000000;
    h.os = -1;
    h.name = (const uint8_t*)"notes.txt";
    h.name_len = 9;
    zr_options opt;
    zr_options_init(&opt);
    opt.level = 9;
    opt.header = &h;

    size_t cap = zr_compress_bound_header(ZR_FORMAT_GZIP, n, &h), packed = 0;
    uint8_t* gz = malloc(cap);
    int r = zr_compress(ZR_FORMAT_GZIP, data, n, gz, cap, &packed, &opt);
    if (r != ZR_OK) return fprintf(stderr, "compress: %s\n", zr_result_text(r)), 1;

    zr_header got;
    if (zr_read_header(ZR_FORMAT_GZIP, gz, packed, &got) != ZR_OK || got.name_len != 9) return 1;

    char* back = malloc(n);
    size_t unpacked = 0;
    r = zr_gzip_decompress(gz, packed, back, n, &unpacked);
    if (r != ZR_OK || unpacked != n || memcmp(back, data, n) != 0)
        return fprintf(stderr, "decompress: %s\n", zr_result_text(r)), 1;
    printf("%zu bytes -> %zu bytes of gzip named %.*s\n", n, packed, (int)got.name_len, (const char*)got.name);
    free(data);
    free(gz);
    free(back);
    return 0;
}
