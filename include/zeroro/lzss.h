/* zeroro: the LZSS coder and the generic run-length coder.
 *
 * LZSS stream: bits most significant first, no header, no end marker.
 *   literal: 1, then the byte (8 bits)                       -  9 bits
 *   match:   0, distance D (15 bits, 1..32767), length - 3 (8 bits)  - 24 bits
 * A match copies 3..258 bytes from D bytes back (D = 1 is the last byte
 * output); a length above D repeats the last D bytes. The final byte is
 * padded with zero bits.
 *
 * Encoding a stream:
 *   1. veksLZSSGetSize_8u(&size), then veksEncodeLZSSInit_8u(block), or
 *      veksEncodeLZSSInitAlloc_8u(&state);
 *   2. veksEncodeLZSS_8u as often as needed, with input and output room in
 *      pieces of any size; StatusDstFull asks for more room;
 *   3. veksEncodeLZSSFlush_8u until it returns StatusOk;
 *   4. veksLZSSFree_8u for an allocated state. There is no reset: a new
 *      stream needs Init.
 * Decoding: veksDecodeLZSSInit_8u (or InitAlloc), then veksDecodeLZSS_8u
 * with input and room in any pieces; a match cut short by a full
 * destination resumes at the next call.
 */
#ifndef ZERORO_LZSS_H
#define ZERORO_LZSS_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

typedef struct LZSSEncodeState LZSSEncodeState;
typedef struct LZSSDecodeState LZSSDecodeState;

/* *size = 327724, the block size for either state. StatusNullPtr. */
ZERORO_API Status veksLZSSGetSize_8u(int32_t* size) ZERORO_NOEXCEPT;

/* Build a state in a block of the reported size. StatusNullPtr. */
ZERORO_API Status veksEncodeLZSSInit_8u(LZSSEncodeState* state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZSSInit_8u(LZSSDecodeState* state) ZERORO_NOEXCEPT;

/* Allocate and build a state. StatusNullPtr for a null address;
 * StatusNoMemory leaves *state untouched. */
ZERORO_API Status veksEncodeLZSSInitAlloc_8u(LZSSEncodeState** state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZSSInitAlloc_8u(LZSSDecodeState** state) ZERORO_NOEXCEPT;

/* Codes (*ppSrc)[0..*pSrcLen-1] into (*ppDst)[0..*pDstLen-1]; advances both
 * pointers and reduces both lengths by the bytes consumed and written.
 * StatusNullPtr (ppSrc, ppDst, state, pSrcLen, pDstLen in that order);
 * StatusBadSize for a negative length; StatusDstFull for a destination
 * length of 0 (nothing done) or when the destination filled; StatusOk when
 * the source was used up (also for a source length of 0). */
ZERORO_API Status veksEncodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                    int32_t* pDstLen, LZSSEncodeState* state) ZERORO_NOEXCEPT;

/* Writes the bits still held, the last byte padded with zeros; advances
 * *ppDst and reduces *pDstLen. StatusNullPtr; StatusBadSize for a
 * destination length below 1; StatusDstFull when the room ran out (call
 * again); StatusOk when everything is out (a further call writes nothing). */
ZERORO_API Status veksEncodeLZSSFlush_8u(uint8_t** ppDst, int32_t* pDstLen,
                                         LZSSEncodeState* state) ZERORO_NOEXCEPT;

/* Decodes (*ppSrc)[0..*pSrcLen-1] into (*ppDst)[0..*pDstLen-1] and updates the
 * four values as the encoder does; input ending inside an item is kept and
 * completed by the next call. StatusNullPtr (pointers, then state);
 * StatusBadSize for a destination length below 1, a negative source length,
 * or a match at distance 0 or reaching before the first decoded byte (the
 * bytes before that match are delivered); StatusDstFull when the
 * destination filled; StatusOk when the input ran out. */
ZERORO_API Status veksDecodeLZSS_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t** ppDst,
                                    int32_t* pDstLen, LZSSDecodeState* state) ZERORO_NOEXCEPT;

/* Generic run-length code: a byte is copied as it is; two equal bytes x, x
 * are followed by a count c (0..255) and stand for c + 2 copies of x; the
 * byte after the count starts a new group. n source bytes code to at most
 * n + n/2 bytes.
 *
 * Both code (*ppSrc)[0..*pSrcLen-1] into pDst[0..*pDstLen-1] in one call,
 * advance *ppSrc, reduce *pSrcLen by the bytes consumed and store the bytes
 * written in *pDstLen. They stop before a group that does not fit whole.
 * The decoder may also store into pDst past the bytes it reports written,
 * never past the capacity.
 * StatusNullPtr (ppSrc, pDst, pSrcLen, pDstLen, *ppSrc); StatusBadSize for a
 * source length or capacity below 1; StatusDstFull when source bytes remain
 * (repeat the call with a larger destination); StatusOk. */
ZERORO_API Status veksEncodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                   int32_t* pDstLen) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeRLE_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                   int32_t* pDstLen) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_LZSS_H */
