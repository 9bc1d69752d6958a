/* zeroro: generic byte Huffman coder.
 *
 * One code of 1..32 bits per byte value, built from 256 frequencies with no
 * length limiting. Codes are canonical: with maxL the longest length, the
 * values of length maxL in descending order get the codes 0, 1, ...; the
 * next code, shifted right by one, starts the next shorter length, and so
 * on. Longer codes are numerically smaller, and the highest value among the
 * longest gets the all-zero code. Streams are most significant bit first.
 * A length table (256 int32 entries, 0 = no code) is all a decoder needs.
 *
 * Encoding:
 *   1. veksEncodeHuffInit_8u(freq, state) on a block of veksHuffGetSize_8u
 *      bytes, or veksEncodeHuffInitAlloc_8u(freq, &state);
 *   2. veksHuffGetLenCodeTable_8u and veksHuffLenCodeTablePack_8u to send
 *      the lengths to the decoder;
 *   3. veksEncodeHuff_8u any number of times (whole 32-bit words come out,
 *      fewer than 32 bits stay pending), then veksEncodeHuffFinal_8u;
 *   4. veksHuffFree_8u for an allocated state.
 * Decoding:
 *   1. veksHuffLenCodeTableUnpack_8u, then veksDecodeHuffInit_8u or
 *      veksDecodeHuffInitAlloc_8u;
 *   2. veksDecodeHuff_8u over the stream (or veksDecodeHuffOne_8u at a bit
 *      position);
 *   3. veksHuffFree_8u for an allocated state.
 */
#ifndef ZERORO_HUFFMAN_H
#define ZERORO_HUFFMAN_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* Encoder and decoder state, opaque; veksHuffGetSize_8u bytes. */
typedef struct ByteHuffmanState ByteHuffmanState;

/* *pSize = 2596. StatusNullPtr. */
ZERORO_API Status veksHuffGetSize_8u(int32_t* pSize) ZERORO_NOEXCEPT;

/* Builds the code for pFreqTable[0..255] and clears the pending bits.
 * StatusNullPtr; StatusBadFreq for a negative frequency, a running sum above
 * INT32_MAX or no nonzero frequency; StatusCodeTooLong when a code would
 * need more than 32 bits. A single used value gets length 1, code 0. */
ZERORO_API Status veksEncodeHuffInit_8u(const int32_t* pFreqTable, ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Allocates a state and runs veksEncodeHuffInit_8u on it; *ppState is
 * stored even when the allocation failed (null, and StatusNullPtr comes
 * back). StatusNullPtr for a null ppState. */
ZERORO_API Status veksEncodeHuffInitAlloc_8u(const int32_t* pFreqTable, ByteHuffmanState** ppState) ZERORO_NOEXCEPT;

/* Copies the 256 code lengths into pCodeLenTable[0..255]. StatusNullPtr. */
ZERORO_API Status veksHuffGetLenCodeTable_8u(int32_t* pCodeLenTable, const ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Packs pCodeLenTable[0..255] into nibbles (high nibble first): 0..12 is
 * base + nibble, 13/14/15 switch the base to 0/13/26 before the value; runs
 * of three or more equal entries are the value three times and a count.
 * *pDstLen: room in, bytes written out (at most the room). Writes as much
 * as fits, then returns StatusBadLength for an entry outside 0..32, else
 * StatusBadSize when the table did not fit, else StatusOk.
 * StatusNullPtr; StatusBadSize for a room below 1 (nothing written). */
ZERORO_API Status veksHuffLenCodeTablePack_8u(const int32_t* pCodeLenTable, uint8_t* pDst,
                                              int32_t* pDstLen) ZERORO_NOEXCEPT;

/* Reads 256 entries from pSrc[0..*pSrcLen-1] into pCodeLenTable and sets
 * *pSrcLen to the bytes used. StatusNullPtr; StatusBadSize for *pSrcLen < 1
 * or data that ends early (table and *pSrcLen untouched). Entries are not
 * range-checked here; veksDecodeHuffInit_8u does that. */
ZERORO_API Status veksHuffLenCodeTableUnpack_8u(const uint8_t* pSrc, int32_t* pSrcLen,
                                                int32_t* pCodeLenTable) ZERORO_NOEXCEPT;

/* Buffer sizes for srcLen values under the given lengths; either output
 * pointer may be null. Encode: (srcLen*maxL + maxL + 7)/8 bytes, enough for
 * one veksEncodeHuff_8u call plus veksEncodeHuffFinal_8u on a state with no
 * pending bits (right after Init or after a Final); a caller continuing a
 * stream adds 4 bytes. Decode: 64*srcLen/minL. StatusNullPtr; StatusBadSize
 * for srcLen < 1 or a size above INT32_MAX; StatusBadLength for a nonzero
 * entry outside 1..32. */
ZERORO_API Status veksHuffGetDstBuffSize_8u(const int32_t* pCodeLenTable, int32_t srcLen, int32_t* pEncDstSize,
                                            int32_t* pDecDstSize) ZERORO_NOEXCEPT;

/* Codes pSrc[0..srcLen-1] after the pending bits. Writes whole 32-bit
 * big-endian words to pDst (no capacity is read: size it with
 * veksHuffGetDstBuffSize_8u) and sets *pDstLen to the bytes written; the
 * remaining bits stay pending in the state. StatusNullPtr; StatusBadSize
 * for srcLen < 1; StatusBadLength, with nothing written, when a source byte
 * has no code (it would be lost). */
ZERORO_API Status veksEncodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                    ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Writes the code of src from bit dstBitOffset (0 = most significant) of
 * pDst[0]: earlier bits of pDst[0] are kept, the code's bytes are
 * overwritten and the bits after the code in its last byte are 0. The
 * caller advances by the code length. StatusNullPtr; StatusBadSize for an
 * offset outside 0..7; StatusBadLength when src has no code. */
ZERORO_API Status veksEncodeHuffOne_8u(uint8_t src, uint8_t* pDst, int32_t dstBitOffset,
                                       const ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Writes the pending bits as (bits + 7)/8 bytes, zero-padded, and stores
 * that count in *pDstLen. The state is not changed. StatusNullPtr. */
ZERORO_API Status veksEncodeHuffFinal_8u(uint8_t* pDst, int32_t* pDstLen, const ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Builds the decoder from pCodeLenTable[0..255] and clears the pending
 * bits. StatusNullPtr; StatusBadLength for an entry outside 0..32, a table
 * without any code, or lengths that do not form a prefix code under the
 * canonical rule (over-subscribed, or a shorter code that would be a prefix
 * of a longer one). Incomplete codes, such as a single value of length 1,
 * are accepted; bits that no code starts with are reported when decoded. */
ZERORO_API Status veksDecodeHuffInit_8u(const int32_t* pCodeLenTable, ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Allocates a state and runs veksDecodeHuffInit_8u on it (see
 * veksEncodeHuffInitAlloc_8u for the null block). StatusNullPtr. */
ZERORO_API Status veksDecodeHuffInitAlloc_8u(const int32_t* pCodeLenTable, ByteHuffmanState** ppState) ZERORO_NOEXCEPT;

/* Decodes up to *pDstLen values into pDst from the pending bits followed by
 * pSrc[0..srcLen-1]; *pDstLen becomes the number decoded. Source bytes are
 * taken into the state as needed (up to 64 bits stay pending), and the
 * number used is not reported: a call that stops for lack of bits has used
 * its whole source, so a stream may be given in pieces, each with room for
 * all the values still expected. A call that fills pDst first leaves the
 * rest of its source unread. StatusNullPtr; StatusBadSize for srcLen < 1 or
 * *pDstLen < 1; StatusNullPtr for a state not built by a decoder Init;
 * StatusBadLength at bits that no code starts with (the values before them
 * are counted in *pDstLen). Running out of bits is StatusOk. */
ZERORO_API Status veksDecodeHuff_8u(const uint8_t* pSrc, int32_t srcLen, uint8_t* pDst, int32_t* pDstLen,
                                    ByteHuffmanState* pState) ZERORO_NOEXCEPT;

/* Decodes the value whose code starts at bit srcBitOffset of pSrc[0],
 * reading (srcBitOffset + maxLength + 7)/8 bytes, into *pDst. The caller
 * advances by its code length. StatusNullPtr (also for a state not built
 * by a decoder Init); StatusBadSize for an offset outside 0..7 or an unbuilt
 * code; StatusBadLength at bits that no code starts with. */
ZERORO_API Status veksDecodeHuffOne_8u(const uint8_t* pSrc, int32_t srcBitOffset, uint8_t* pDst,
                                       const ByteHuffmanState* pState) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_HUFFMAN_H */
