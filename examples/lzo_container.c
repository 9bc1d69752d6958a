/* Compresses a buffer into an LZO1X chunk container on all cores, then
 * decodes it with the checking decoder.
 * needs: lzo */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zeroro.h>

int main(void) {
    const uint32_t n = 8u << 20;
    uint8_t *src = malloc(n), *dst = NULL, *back = malloc(n);
    uint32_t i, state_size = 0, packed = 0, got = n, cap;
    LZOEncodeState* st = NULL;
    if (!src || !back) return 1;
    for (i = 0; i < n; ++i) /* compressible: short repeats with a slow drift */
        src[i] = (uint8_t)("abcdefgh"[i % 8] + (i >> 16) % 7);

    /* The state and the output bound depend on the thread count, which
     * veksEncodeLZOGetSize and Init read in the same way. */
    if (veksEncodeLZOGetSize(LZOMethodParallel, n, &state_size) != StatusOk) return 1;
    st = malloc(state_size);
    cap = 1 + 4 * 32 + n + n / 16 + 67 * 32; /* the bound for the largest container */
    dst = malloc(cap);
    if (!st || !dst || veksEncodeLZOInit_8u(LZOMethodParallel, n, st) != StatusOk) return 1;
    if (veksEncodeLZO_8u(src, n, dst, &packed, st) != StatusOk) return 1;

    if (veksDecodeLZOSafe_8u(dst, packed, back, &got) != StatusOk || got != n || memcmp(src, back, n) != 0) {
        fprintf(stderr, "LZO container round trip failed\n");
        return 1;
    }
    printf("LZO container: %u bytes -> %u bytes -> %u bytes\n", n, packed, got);
    free(src);
    free(dst);
    free(back);
    free(st);
    return 0;
}
