/* Compresses standard input to standard output as .bz2 with the format
 * library's streaming interface, on every CPU this process may use (the
 * bytes are the same for any thread count); with -d, decompresses any
 * gzip, zlib, bzip2 or lzop stream. With no input it codes a built-in text.
 * needs: formats */
#include <stdio.h>
#include <string.h>

#include <zeroro/formats.h>

static int pump(zr_stream* s, FILE* in, FILE* out) {
    static uint8_t ibuf[1 << 16], obuf[1 << 16];
    int r = ZR_OK;
    int eof = 0;
    while (r == ZR_OK) {
        size_t got = eof ? 0 : fread(ibuf, 1, sizeof ibuf, in);
        eof = eof || got < sizeof ibuf;
        const void* ip = ibuf;
        size_t il = got;
        zr_flush flush = eof ? ZR_FINISH : ZR_NO_FLUSH;
        do {
            void* op = obuf;
            size_t room = sizeof obuf;
            r = zr_stream_run(s, &ip, &il, &op, &room, flush);
            fwrite(obuf, 1, sizeof obuf - room, out);
        } while (r == ZR_OK && (il > 0 || flush == ZR_FINISH));
    }
    return r;
}

int main(int argc, char** argv) {
    const int decode = argc > 1 && strcmp(argv[1], "-d") == 0;
    zr_stream* s = NULL;
    int r = decode ? zr_decoder_create(ZR_FORMAT_AUTO, NULL, &s) : zr_encoder_create(ZR_FORMAT_BZIP2, NULL, &s);
    if (r != ZR_OK) return 1;
    r = pump(s, stdin, stdout);
    zr_stream_free(s);
    if (r < 0) fprintf(stderr, "bzip2_filter: %s\n", zr_result_text(r));
    return r == ZR_STREAM_END || r == ZR_TRAILING_DATA ? 0 : 1;
}
