/* Compresses a text as a zlib (RFC 1950) stream with the LZ77 encoder, then
 * decodes it back with the one-pass decoder and checks the Adler-32 trailer.
 * needs: deflate_encode deflate_decode */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zeroro.h>

#define CHUNK 4096 /* output room per writer call: any size works */

static uint8_t packed[1 << 20];
static size_t packed_len;

/* Runs a block writer until it stops asking for room. */
static Status drain(Status (*write)(LZ77Pair**, int32_t*, uint8_t**, int32_t*, LZ77Flush, LZ77EncodeState*),
                    LZ77Pair** p, int32_t* n, LZ77Flush flush, LZ77EncodeState* st) {
    Status s;
    do {
        uint8_t* out = packed + packed_len;
        int32_t room = CHUNK;
        s = write(p, n, &out, &room, flush, st);
        packed_len = (size_t)(out - packed);
    } while (s == StatusDstFull);
    return s;
}

static size_t compress(const uint8_t* src, int32_t src_len) {
    LZ77EncodeState* st;
    if (veksEncodeLZ77InitAlloc_8u(LZ77LevelDefault, LZ77ChecksumAdler32, &st) != StatusOk) return 0;
    packed[0] = 0x78; /* deflate, 32 KiB window */
    packed[1] = 0x9C; /* default level, header check */
    packed_len = 2;
    while (src_len > 0) {
        LZ77Pair *pairs, *p;
        int32_t pos, len, room, n;
        LZ77HuffMode mode;
        /* One parse call fills the pair buffer; its pairs make one block. */
        veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st);
        veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, st);
        p = pairs;
        room = len;
        veksEncodeLZ77_8u(&src, &src_len, &p, &room, FlushNone, st);
        n = (int32_t)(p - pairs);
        veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st);
        veksEncodeLZ77SelectHuffMode_8u(pairs, n, &mode, st);
        p = pairs;
        drain(mode == HuffModeFixed ? veksEncodeLZ77FixedHuff_8u : veksEncodeLZ77DynamicHuff_8u, &p, &n,
              FlushNone, st);
    }
    { /* An empty final block ends the stream on a byte boundary. */
        LZ77Pair none, *p = &none;
        int32_t n = 0;
        drain(veksEncodeLZ77FixedHuff_8u, &p, &n, FlushFinal, st);
    }
    veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st);
    for (;;) { /* the Adler-32 trailer */
        uint8_t* out = packed + packed_len;
        int32_t room = CHUNK;
        Status s = veksEncodeLZ77Flush_8u(&out, &room, st);
        packed_len = (size_t)(out - packed);
        if (s != StatusDstFull) break;
    }
    veksLZ77Free_8u(st);
    return packed_len;
}

static int decompress(const uint8_t* in, size_t in_len, uint8_t* dst, size_t cap, size_t* out_len) {
    LZ77DecodeState* st;
    const uint8_t* p = in + 2; /* past the zlib header */
    int32_t len = (int32_t)in_len - 2;
    uint8_t* out = dst;
    int32_t room = CHUNK;
    uint32_t adler = 1;
    if (veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st) != StatusOk) return -1;
    for (;;) {
        LZ77HuffMode type;
        Status r = veksDecodeLZ77GetBlockType_8u(&p, &len, &type, st);
        if (r == StatusOk) {
            if (type == HuffModeFixed)
                r = veksDecodeLZ77FixedHuffFull_8u(&p, &len, &out, &room, FlushNone, st);
            else if (type == HuffModeDynamic)
                r = veksDecodeLZ77DynamicHuffFull_8u(&p, &len, &out, &room, FlushNone, st);
            else
                r = veksDecodeLZ77StoredBlock_8u(&p, &len, &out, &room, st);
        }
        if (r == StatusStreamEnd) break; /* p is now at the trailer */
        if (r == StatusDstFull) {        /* next piece of the output */
            size_t left = cap - (size_t)(out - dst);
            room = (int32_t)(left < CHUNK ? left : CHUNK);
            if (room == 0) break;
            continue;
        }
        if (r < 0 || r == StatusSrcExhausted) { /* corrupt, or the whole stream was given and ended early */
            veksLZ77Free_8u(st);
            return -1;
        }
    }
    veksLZ77Free_8u(st);
    *out_len = (size_t)(out - dst);
    veksAdler32_8u(dst, (int32_t)*out_len, &adler);
    if (len < 4) return -1;
    return ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]) == adler ? 0 : -1;
}

int main(void) {
    static uint8_t text[300000], back[300000];
    size_t n = 0, got = 0, packed_size;
    while (n + 64 < sizeof text) /* a text with plenty of repeats */
        n += (size_t)sprintf((char*)text + n, "line %zu: the quick brown fox jumps over the lazy dog\n", n % 977);
    packed_size = compress(text, (int32_t)n);
    if (packed_size == 0 || decompress(packed, packed_size, back, sizeof back, &got) != 0 || got != n ||
        memcmp(text, back, n) != 0) {
        fprintf(stderr, "zlib stream round trip failed\n");
        return 1;
    }
    printf("zlib stream: %zu bytes -> %zu bytes -> %zu bytes, Adler-32 checked\n", n, packed_size, got);
    return 0;
}
