/* One block through the block-sorting stages and back: first-stage RLE,
 * BWT, symbol-set reduction, move-to-front, zero-run coding and the
 * multi-table Huffman coder. These are the bytes of a .bz2 block body (the
 * zeroro tool adds the stream header, block header, symbol map and CRCs).
 * needs: blocksort_transform blocksort_entropy */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zeroro.h>

#define BLOCK 100000

static int fail(const char* what) {
    fprintf(stderr, "block round trip failed at %s\n", what);
    return 1;
}

int main(void) {
    static uint8_t text[BLOCK], rle[BLOCK + 8], bwt[BLOCK], mtf[BLOCK], coded[BLOCK * 3], back[BLOCK];
    static uint16_t syms[BLOCK + 1], dsyms[BLOCK + 1];
    uint8_t in_use[256], table[256];
    uint32_t freq[258] = {0}, acc = 0;
    int32_t n_text = 0, n_rle, origin, dict, size, n_sym, alphabet, acc_bits = 0, room, coded_len;
    const uint8_t* s8;
    const uint16_t* s16;
    int32_t left;
    FirstStageRLEState* rs;
    uint8_t* work;
    MultiTableEncoderState* enc;
    MultiTableDecoderState* dec;

    while (n_text + 80 < BLOCK) /* text with long runs for the first stage */
        n_text += sprintf((char*)text + n_text, "%05d ----------  the quick brown fox jumps over the lazy dog\n",
                          n_text % 1013);

    /* Encode. */
    if (veksEncodeRLEInitAlloc_BZ2_8u(&rs) != StatusOk) return fail("rle init");
    s8 = text;
    left = n_text;
    n_rle = (int32_t)sizeof rle;
    if (veksEncodeRLE_BZ2_8u(&s8, &left, rle, &n_rle, rs) != StatusOk) return fail("rle");
    room = (int32_t)sizeof rle - n_rle;
    if (veksEncodeRLEFlush_BZ2_8u(rle + n_rle, &room, rs) != StatusOk) return fail("rle flush");
    n_rle += room;
    veksRLEGetInUseTable_8u(in_use, rs);
    veksRLEFree_BZ2_8u(rs);

    veksBWTFwdGetSize_8u(n_rle, &size);
    work = malloc((size_t)size);
    if (!work || veksBWTFwd_8u(rle, bwt, n_rle, &origin, work) != StatusOk) return fail("bwt");
    veksReduceDictionary_8u_I(in_use, bwt, n_rle, &dict);
    veksMTFInit_8u((MoveToFrontTable*)table);
    veksMTFFwd_8u(bwt, mtf, n_rle, (MoveToFrontTable*)table);
    s8 = mtf;
    left = n_rle;
    n_sym = BLOCK;
    if (veksEncodeZ1Z2_BZ2_8u16u(&s8, &left, syms, &n_sym, freq) != StatusOk) return fail("zero runs");
    alphabet = dict + 2;         /* run digits 0 and 1, values 2..dict, end-of-block */
    syms[n_sym++] = (uint16_t)(dict + 1);
    freq[dict + 1]++;
    if (veksEncodeHuffInitAlloc_BZ2_16u8u(n_sym, alphabet, freq, syms, n_sym, &enc) != StatusOk)
        return fail("huffman init");
    coded_len = (int32_t)sizeof coded;
    if (veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, coded, &coded_len, enc) != StatusOk) return fail("tables");
    s16 = syms;
    left = n_sym;
    room = (int32_t)sizeof coded - coded_len;
    if (veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &s16, &left, coded + coded_len, &room, enc) != StatusOk)
        return fail("huffman");
    coded_len += room;
    while (acc_bits > 0) { /* the last bits, padded to a byte */
        coded[coded_len++] = (uint8_t)(acc >> 24);
        acc <<= 8;
        acc_bits -= 8;
    }
    veksEncodeHuffFree_BZ2_16u8u(enc);
    /* The decoder looks 20 bits ahead; in a file the next block or the end
     * marker follows, here a few zero bytes stand in for it. */
    memset(coded + coded_len, 0, 4);

    /* Decode. */
    acc = 0;
    acc_bits = 0;
    if (veksDecodeHuffInitAlloc_BZ2_8u16u(BLOCK, alphabet, &dec) != StatusOk) return fail("decoder init");
    s8 = coded;
    left = coded_len + 4;
    if (veksUnpackHuffContext_BZ2_8u16u(&acc, &acc_bits, &s8, &left, dec) != StatusOk) return fail("tables back");
    room = BLOCK;
    if (veksDecodeHuff_BZ2_8u16u(&acc, &acc_bits, &s8, &left, dsyms, &room, dec) != StatusOk)
        return fail("huffman back");
    veksDecodeHuffFree_BZ2_8u16u(dec);
    s16 = dsyms;
    left = room; /* symbols before end-of-block */
    room = BLOCK;
    if (veksDecodeZ1Z2_BZ2_16u8u(&s16, &left, mtf, &room) != StatusOk || room != n_rle) return fail("zero runs back");
    veksMTFInit_8u((MoveToFrontTable*)table);
    veksMTFInv_8u(mtf, mtf, n_rle, (MoveToFrontTable*)table);
    if (veksExpandDictionary_8u_I(in_use, mtf, n_rle, dict) != StatusOk) return fail("symbol set");
    veksBWTInvGetSize_8u(n_rle, &size);
    free(work);
    work = malloc((size_t)size);
    if (!work || veksBWTInv_8u(mtf, bwt, n_rle, origin, work) != StatusOk) return fail("inverse bwt");
    free(work);
    s8 = bwt;
    left = n_rle;
    room = (int32_t)sizeof back;
    if (veksDecodeRLE_BZ2_8u(&s8, &left, back, &room) < 0 || room != n_text || memcmp(back, text, (size_t)n_text))
        return fail("rle back");
    printf("block: %d bytes -> %d after RLE -> %d symbols -> %d bytes coded -> %d bytes\n", n_text, n_rle, n_sym,
           coded_len, room);
    return 0;
}
