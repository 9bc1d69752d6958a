/* zeroro: LZO1X coder.
 *
 * Compression, in one call per buffer:
 *   1. veksEncodeLZOGetSize(method, maxSrcLen, &size) reports the state size;
 *   2. the caller provides `size` bytes and calls veksEncodeLZOInit_8u on them
 *      with the same method and maxSrcLen;
 *   3. each veksEncodeLZO_8u call codes one whole source buffer, independently
 *      of earlier calls. No release call: the caller owns the memory.
 *
 * LZOMethodSingle writes one LZO1X stream. LZOMethodParallel cuts the source
 * into one chunk per worker of an OpenMP region (1..32 workers) and writes a
 * chunk container: byte 0x80 + n, the total length (u32 LE), n - 1 chunk
 * stream lengths (u32 LE), then the n LZO1X streams. Short sources, and a
 * thread count of 1 at Init, give a single stream instead.
 *
 * Decompression is stateless: veksDecodeLZOSafe_8u checks everything and is
 * the one to use on untrusted data; veksDecodeLZO_8u trusts its input.
 */
#ifndef ZERORO_LZO_H
#define ZERORO_LZO_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

typedef int32_t LZOMethod;
enum {
    LZOMethodSingle = 0,   /* one LZO1X stream, coded on the calling thread */
    LZOMethodParallel = 1  /* a chunk container coded by parallel workers */
};

/* Opaque encoder state in caller memory (at least the size GetSize reports). */
typedef struct LZOEncodeState LZOEncodeState;

/* Size in bytes of an encoder state for `method` and sources of up to
 * maxSrcLen bytes, stored in *pSize. The single method needs 65,560 bytes;
 * the parallel method (L + L/16 + 65,615) * n + 12 for n workers (the current
 * thread count, at most 32; n = 1 gives the single size).
 * StatusNullPtr; StatusBadSize when the size passes 2^32 - 1; StatusBadArg
 * (with *pSize = 0) for an unknown method. */
ZERORO_API Status veksEncodeLZOGetSize(LZOMethod method, uint32_t maxSrcLen,
                                       uint32_t* pSize) ZERORO_NOEXCEPT;

/* Builds an encoder state in pState for `method` and sources of up to
 * maxSrcLen bytes. The parallel method becomes the single method when the
 * thread count is 1. The thread count must not grow past the value GetSize
 * saw; growth after Init is harmless (the workers are capped).
 * StatusNullPtr; StatusBadSize as for GetSize; StatusBadArg for an unknown
 * method (the memory is then untouched). */
ZERORO_API Status veksEncodeLZOInit_8u(LZOMethod method, uint32_t maxSrcLen,
                                       LZOEncodeState* pState) ZERORO_NOEXCEPT;

/* Compresses pSrc[0..srcLen-1] into pDst and stores the coded length in
 * *pDstLen (its value on entry is not read; the destination is not
 * bounds-checked). pDst must hold srcLen + srcLen/16 + 67 bytes for a single
 * stream, and 1 + 4n + srcLen + srcLen/16 + 67n for a container of n chunks.
 * srcLen 0 writes nothing and stores 0.
 * StatusNullPtr (state, source, destination, length, in that order);
 * StatusBadArg when the state holds no valid method; StatusBadSize when a
 * parallel-method source is longer than the maxSrcLen of Init. */
ZERORO_API Status veksEncodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst,
                                   uint32_t* pDstLen, LZOEncodeState* pState) ZERORO_NOEXCEPT;

/* Decompresses pSrc[0..srcLen-1] (one or more LZO1X streams back to back, or
 * a chunk container) into pDst[0..*pDstLen-1]. *pDstLen is the capacity in
 * bytes on entry and the decoded length on success. Every read stays inside
 * the source and every write inside the capacity; a container's header must
 * lie inside the source, its total must fit the capacity and each chunk must
 * decode to exactly its share. Containers are decoded in an OpenMP region.
 * StatusNullPtr (source, destination, length); StatusLZOCorrupt for any
 * malformed input or a capacity too small, with *pDstLen unchanged (bytes
 * already written to pDst stay there). srcLen 0 decodes to 0 bytes. */
ZERORO_API Status veksDecodeLZOSafe_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst,
                                       uint32_t* pDstLen) ZERORO_NOEXCEPT;

/* The same decoding without the checks: the caller guarantees that the
 * source is a well-formed stream whose output fits *pDstLen bytes, or a
 * well-formed container whose total fits pDst. Malformed input here is
 * undefined behaviour (reads and writes out of bounds); use
 * veksDecodeLZOSafe_8u on anything not known to be good. Writes stay below
 * the capacity for good input. Checks only the null pointers and the
 * container's chunk count (StatusLZOCorrupt outside 1..32). */
ZERORO_API Status veksDecodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst,
                                   uint32_t* pDstLen) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_LZO_H */
