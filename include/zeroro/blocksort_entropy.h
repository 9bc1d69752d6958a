/* zeroro: entropy stages of the block-sorting chain (.bz2 compatible):
 * move-to-front, zero-run coding and multi-table Huffman coding.
 *
 * Encoding one block (after the first-stage RLE, the BWT and the symbol-set
 * reduction):
 *   1. veksMTFInit_8u on a MoveToFrontTable, then veksMTFFwd_8u over the
 *      whole reduced BWT output.
 *   2. veksEncodeZ1Z2_BZ2_8u16u over the positions in one call, with a
 *      destination for all of them and freq[0..257] cleared; append the
 *      end-of-block symbol (number of byte values in use + 1) and count it.
 *   3. veksEncodeHuffInit_BZ2_16u8u (or InitAlloc) on the whole symbol
 *      stream, end-of-block symbol included; alphabet size = end-of-block + 1.
 *   4. Write the block header, primary index and symbol map into the shared
 *      bit accumulator, then veksPackHuffContext_BZ2_16u8u, then
 *      veksEncodeHuff_BZ2_16u8u on the same whole stream.
 *
 * Decoding one block:
 *   1. Read the block header and symbol map from the shared accumulator.
 *   2. veksDecodeHuffInit_BZ2_8u16u with the block's alphabet size.
 *   3. veksUnpackHuffContext_BZ2_8u16u until StatusOk (32: feed more input).
 *   4. veksDecodeHuff_BZ2_8u16u until StatusOk (32: more input; 33: more room).
 *   5. veksDecodeZ1Z2_BZ2_16u8u on the symbols (without the end-of-block
 *      symbol), then veksMTFInv_8u on a fresh table.
 *
 * Shared bit accumulator: an unsigned 32-bit word holding the pending bits
 * left-aligned (the next bit in bit 31, unused low bits zero) and a count of
 * pending bits, 0..32. Bits are written and read most significant first. */
#ifndef ZERORO_BLOCKSORT_ENTROPY_H
#define ZERORO_BLOCKSORT_ENTROPY_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* Opaque states, in caller memory of the size their GetSize reports. */
typedef struct MoveToFrontTable MoveToFrontTable;
typedef struct MultiTableEncoderState MultiTableEncoderState;
typedef struct MultiTableDecoderState MultiTableDecoderState;

/* ---- Move-to-front --------------------------------------------------------
 * A table serves one direction between Inits and carries the list across
 * calls, so a block may be transformed in pieces. Released with
 * veksMTFFree_8u when made by InitAlloc. */

/* *size = 256. StatusNullPtr for a null size. */
ZERORO_API Status veksMTFGetSize_8u(int32_t* size) ZERORO_NOEXCEPT;
/* Resets the list to 0, 1, ..., 255. StatusNullPtr for a null state. */
ZERORO_API Status veksMTFInit_8u(MoveToFrontTable* state) ZERORO_NOEXCEPT;
/* Allocates and initialises a table into *state. StatusNullPtr for a null
 * state; StatusNoMemory (and *state untouched) when allocation fails. */
ZERORO_API Status veksMTFInitAlloc_8u(MoveToFrontTable** state) ZERORO_NOEXCEPT;
/* Forward: dst[0..len-1] = list position of each byte src[0..len-1], each
 * byte then moving to the front. dst may equal src.
 * StatusNullPtr for null pointers, StatusBadSize for len < 1. */
ZERORO_API Status veksMTFFwd_8u(const uint8_t* src, uint8_t* dst, int32_t len,
                                MoveToFrontTable* state) ZERORO_NOEXCEPT;
/* Inverse: dst[0..len-1] = byte at list position src[i], which then moves
 * to the front. dst may equal src. Checks as veksMTFFwd_8u. */
ZERORO_API Status veksMTFInv_8u(const uint8_t* src, uint8_t* dst, int32_t len,
                                MoveToFrontTable* state) ZERORO_NOEXCEPT;

/* ---- Zero-run coding ------------------------------------------------------
 * Runs of zero positions become digits 0 and 1 (bijective base 2, weights
 * 1, 2, 4, ..., least significant first); a position v > 0 becomes v + 1.
 * No state: a run split across calls becomes two runs, so a block is coded
 * in one call. */

/* src: *srcLen positions (bytes), advanced in place; dst: room for *dstLen
 * 16-bit symbols, *dstLen = symbols written on return; freq[0..256] is
 * incremented for every symbol written (never cleared; entries above 256
 * untouched). A run is cut to the zeros whose digits fit.
 * StatusOk when all of the source was consumed, StatusDstFull otherwise;
 * StatusNullPtr for null pointers; StatusBadSize for *srcLen or *dstLen < 1. */
ZERORO_API Status veksEncodeZ1Z2_BZ2_8u16u(const uint8_t** src, int32_t* srcLen, uint16_t* dst,
                                           int32_t* dstLen, uint32_t* freq) ZERORO_NOEXCEPT;
/* src: *srcLen 16-bit symbols, advanced in place; dst: room for *dstLen
 * bytes, *dstLen = bytes written. Symbols s >= 2 give the byte (s - 1) mod
 * 256. A run that does not fit is left unconsumed, so a further call with
 * more room continues correctly. StatusOk when every symbol was consumed,
 * StatusDstFull otherwise; checks as the encoder. */
ZERORO_API Status veksDecodeZ1Z2_BZ2_16u8u(const uint16_t** src, int32_t* srcLen, uint8_t* dst,
                                           int32_t* dstLen) ZERORO_NOEXCEPT;

/* ---- Multi-table Huffman encoder -----------------------------------------
 * Groups of 50 symbols, each coded with one of 2..6 tables (code lengths
 * 1..17). The state holds the tables and one selector per group; it contains
 * no pointers and may be moved. Released with veksEncodeHuffFree_BZ2_16u8u. */

/* *size = 2 * ceil(maxSrcLen / 50) + 7764. StatusNullPtr for a null size;
 * StatusBadSize for maxSrcLen < 1 or a size that does not fit int32. */
ZERORO_API Status veksEncodeHuffGetSize_BZ2_16u8u(int32_t maxSrcLen, int32_t* size) ZERORO_NOEXCEPT;
/* Chooses the tables and selectors for src[0..srcLen-1] (the whole block,
 * end-of-block symbol included). freq[0..alphabetSize-1]: occurrences of
 * each symbol. The state must have been sized for at least srcLen.
 * StatusNullPtr for null pointers; StatusBadSize for alphabetSize outside
 * 2..258, srcLen < 1, srcLen > 1,638,350 (more selectors than the 15-bit
 * count holds) or a symbol >= alphabetSize (nothing written then). */
ZERORO_API Status veksEncodeHuffInit_BZ2_16u8u(int32_t alphabetSize, const uint32_t* freq,
                                               const uint16_t* src, int32_t srcLen,
                                               MultiTableEncoderState* state) ZERORO_NOEXCEPT;
/* Allocates a state for maxSrcLen symbols into *state (null when the
 * allocation fails) and returns Init's result on it, so a failed allocation
 * gives StatusNullPtr. StatusBadSize also for srcLen > maxSrcLen. */
ZERORO_API Status veksEncodeHuffInitAlloc_BZ2_16u8u(int32_t maxSrcLen, int32_t alphabetSize,
                                                    const uint32_t* freq, const uint16_t* src,
                                                    int32_t srcLen,
                                                    MultiTableEncoderState** state) ZERORO_NOEXCEPT;
/* Appends the table count (3 bits), selector count (15 bits), the selectors'
 * move-to-front values in unary and the delta-coded code lengths of every
 * table. dst: room for *dstLen bytes, *dstLen = bytes written on return.
 * StatusOk, or StatusDstFull when the bits do not fit (the output is then
 * unusable: write the block again with more room); StatusNullPtr for null
 * pointers; StatusBadSize for *dstLen < 1 or *bitCount outside 0..32. */
ZERORO_API Status veksPackHuffContext_BZ2_16u8u(uint32_t* bitBuf, int32_t* bitCount, uint8_t* dst,
                                                int32_t* dstLen,
                                                MultiTableEncoderState* state) ZERORO_NOEXCEPT;
/* Codes src[0..*srcLen-1], group i with the table of selector i (every call
 * starts at the first selector: code the block in one call). dst: room for
 * *dstLen bytes, *dstLen = bytes written; *src advanced by the symbols coded.
 * StatusOk when all were coded; StatusDstFull when the destination filled
 * and the next symbol's bits could not be held (coding stops before it, with
 * *src and *srcLen at it; as selectors restart each call, the block must be
 * coded again with more room). StatusNullPtr for null pointers;
 * StatusBadSize for *dstLen < 1, *srcLen < 0, *bitCount outside 0..32, more
 * than 50 symbols per selector or a symbol >= the alphabet size (checked
 * before anything is written). */
ZERORO_API Status veksEncodeHuff_BZ2_16u8u(uint32_t* bitBuf, int32_t* bitCount, const uint16_t** src,
                                           int32_t* srcLen, uint8_t* dst, int32_t* dstLen,
                                           const MultiTableEncoderState* state) ZERORO_NOEXCEPT;

/* ---- Multi-table Huffman decoder -----------------------------------------
 * Resumable: both readers keep their position in the state when the input
 * runs out (StatusSrcExhausted); call again with more input. The state holds
 * no pointers. Released with veksDecodeHuffFree_BZ2_8u16u. */

/* *size = max(ceil(maxSrcLen / 50), 18002) + 9300: a state always holds the
 * 18,002 selectors of a 900,000-byte block; selectors past its room are read
 * and discarded. StatusNullPtr, StatusBadSize for maxSrcLen < 1. A state of
 * fewer bytes than this is not safe. */
ZERORO_API Status veksDecodeHuffGetSize_BZ2_8u16u(int32_t maxSrcLen, int32_t* size) ZERORO_NOEXCEPT;
/* Prepares the state for one block of alphabetSize symbols (1..258) and
 * assumes room for 18,002 selectors. StatusNullPtr; StatusBadSize for an
 * alphabet size outside 1..258. */
ZERORO_API Status veksDecodeHuffInit_BZ2_8u16u(int32_t alphabetSize, MultiTableDecoderState* state) ZERORO_NOEXCEPT;
/* Allocates a state for maxSrcLen symbols (room recorded in the state) into
 * *state, null on failure, and returns Init's result (StatusNullPtr when the
 * allocation failed). */
ZERORO_API Status veksDecodeHuffInitAlloc_BZ2_8u16u(int32_t maxSrcLen, int32_t alphabetSize,
                                                    MultiTableDecoderState** state) ZERORO_NOEXCEPT;
/* Reads the table count, selectors and code lengths from the accumulator
 * and src (*srcLen bytes, advanced in place) and builds the decode tables.
 * StatusOk when complete; StatusSrcExhausted when the input ran out (call
 * again with more); StatusBadCode for a table count outside 2..6, no
 * selectors, a selector not below the table count, a length outside 1..20,
 * 1 0 pairs mixed with 1 1 pairs, or an over-subscribed code (the caller's
 * positions and the state's progress are then as at the call's start).
 * StatusNullPtr; StatusBadSize for *srcLen < 1 or *bitCount outside 0..32;
 * StatusError for a state in an unknown phase. */
ZERORO_API Status veksUnpackHuffContext_BZ2_8u16u(uint32_t* bitBuf, int32_t* bitCount, const uint8_t** src,
                                                  int32_t* srcLen,
                                                  MultiTableDecoderState* state) ZERORO_NOEXCEPT;
/* Decodes symbols into dst (room *dstLen, set to the symbols written) until
 * the end-of-block symbol, which is stored at dst[*dstLen] but not counted;
 * the state is then ready for the next block's context. StatusOk at the
 * end-of-block symbol; StatusSrcExhausted when fewer than 20 bits are pending
 * and src is used up; StatusDstFull when dst is full. StatusBadCode for a bit
 * pattern that is no code or a group past the selectors (nothing advanced);
 * StatusError before a complete context; StatusNullPtr; StatusBadSize for
 * *dstLen < 1, *srcLen < 0 or *bitCount outside 0..32. */
ZERORO_API Status veksDecodeHuff_BZ2_8u16u(uint32_t* bitBuf, int32_t* bitCount, const uint8_t** src,
                                           int32_t* srcLen, uint16_t* dst, int32_t* dstLen,
                                           MultiTableDecoderState* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_BLOCKSORT_ENTROPY_H */
