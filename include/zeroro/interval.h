/* zeroro: the generalized interval transform coder.
 *
 * Codes a byte sequence (typically a block-sorting transform's output) as
 * 256 records, one per byte value: every occurrence of a byte is coded as
 * the number of occurrences of the bytes standing right of it in an
 * adapting order since its previous occurrence, with an adaptive
 * Golomb-Rice code. Stream: for i = 0..255, a 4-byte big-endian length L(i)
 * and L(i) bytes (the codes of byte 255 - i, padded with 1 bits, at least
 * one); record 255 holds the count of byte 0.
 *
 * Encoding:
 *   1. veksEncodeGITGetSize_8u(S, D, &size) for at most S source bytes and D
 *      stream bytes, then veksEncodeGITInit_8u(S, D, block), or
 *      veksEncodeGITInitAlloc_8u(S, D, &state); S below 4096 is raised to
 *      4096 with D = 8192 (warning StatusDstFull);
 *   2. veksEncodeGIT_8u once per buffer (each call is independent);
 *   3. veksGITFree_8u for an allocated state.
 * Decoding:
 *   1. veksDecodeGITGetSize_8u(S, &size), veksDecodeGITInit_8u(D, block), or
 *      veksDecodeGITInitAlloc_8u(S, D, &state);
 *   2. veksDecodeGIT_8u with the strategy the encoder used;
 *   3. veksGITFree_8u for an allocated state.
 */
#ifndef ZERORO_INTERVAL_H
#define ZERORO_INTERVAL_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* Priming and reordering hint; the decoder must get the encoder's value.
 * Any other value primes and never reorders. */
typedef int32_t GITStrategy;
enum {
    GITStrategyDefault = 0,   /* priming, reorder toward position 0 */
    GITStrategyMoveLeft = 1,  /* priming, reorder toward position 0 */
    GITStrategyMoveRight = 2, /* priming, reorder toward position 254 */
    GITStrategyFixed = 3      /* no priming, no reordering */
};

typedef struct GITEncodeState GITEncodeState;
typedef struct GITDecodeState GITDecodeState;

/* *size = 256*8*floor(S/8) + 8*floor(D/8) + 33912 (S, D as raised).
 * StatusNullPtr; StatusBadSize for S or D below 1 or a size above INT32_MAX;
 * StatusDstFull (warning) when S was raised. */
ZERORO_API Status veksEncodeGITGetSize_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                          int32_t* size) ZERORO_NOEXCEPT;
/* Builds the encoder state in a block of the reported size. Statuses as
 * for the size query. */
ZERORO_API Status veksEncodeGITInit_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                       GITEncodeState* state) ZERORO_NOEXCEPT;
/* Allocates and builds; returns Init's status (0 or StatusDstFull).
 * StatusBadSize before StatusNullPtr; StatusNoMemory leaves *state untouched. */
ZERORO_API Status veksEncodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                            GITEncodeState** state) ZERORO_NOEXCEPT;
/* Codes src[0..srcLen-1] into dst (room: the state's D bytes) and stores the
 * stream length in *dstLen. StatusNullPtr; StatusBadSize when srcLen is
 * negative or above S, when a record would pass S bytes or the stream D
 * bytes (dst and *dstLen untouched then). */
ZERORO_API Status veksEncodeGIT_8u(const uint8_t* src, int32_t srcLen, uint8_t* dst,
                                   int32_t* dstLen, GITStrategy strategy,
                                   GITEncodeState* state) ZERORO_NOEXCEPT;

/* *size = 256*8*floor(S/8) + 28824. StatusNullPtr; StatusBadSize for S < 1
 * or a size above INT32_MAX. */
ZERORO_API Status veksDecodeGITGetSize_8u(int32_t maxSrcLen, int32_t* size) ZERORO_NOEXCEPT;
/* Builds the decoder state for at most D output bytes. StatusNullPtr;
 * StatusBadSize for D < 1. */
ZERORO_API Status veksDecodeGITInit_8u(int32_t maxDstLen, GITDecodeState* state) ZERORO_NOEXCEPT;
/* Allocates the size for S and stores the block in *state even when the
 * allocation failed, then returns Init's status for D (a failed allocation
 * gives StatusNullPtr). StatusNullPtr, then StatusBadSize for S or D < 1. */
ZERORO_API Status veksDecodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                            GITDecodeState** state) ZERORO_NOEXCEPT;
/* Decodes the stream src[0..srcLen-1] into dst (room: the state's D bytes)
 * and stores the byte count in *dstLen. The records are read in place, so
 * the state's S does not bound them; nothing outside src[0..srcLen-1] is
 * read. A record that ends early only ends its byte's occurrences.
 * StatusNullPtr; StatusBadSize when srcLen is negative, when src does not
 * hold 256 complete records, or when the output would pass D bytes (the
 * bytes before are written, *dstLen untouched). */
ZERORO_API Status veksDecodeGIT_8u(const uint8_t* src, int32_t srcLen, uint8_t* dst,
                                   int32_t* dstLen, GITStrategy strategy,
                                   GITDecodeState* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_INTERVAL_H */
