/* zeroro: transform stages of the block-sorting chain (.bz2 compatible):
 * first-stage run-length coding, symbol-set reduction and the
 * Burrows-Wheeler transform (forward and inverse).
 *
 * Encoding one block:
 *   1. veksEncodeRLEInit_BZ2_8u (or InitAlloc) on a FirstStageRLEState.
 *   2. veksEncodeRLE_BZ2_8u over the block's input, any number of calls,
 *      each with the unconsumed rest and fresh output room (StatusDstFull:
 *      give more room and call again).
 *   3. veksEncodeRLEFlush_BZ2_8u once the input is consumed (writes a
 *      pending count byte), then veksRLEGetInUseTable_8u: the symbol map of
 *      the block. The next block starts again at step 1 (the in-use flags
 *      accumulate until Init, and a pending run of 1..3 bytes survives Flush).
 *   4. veksBWTFwdGetSize_8u + veksBWTFwd_8u on the run-length coded block
 *      (or the _SmallBlock_ pair for blocks up to 32,768 bytes). The primary
 *      index ("origin pointer" of the .bz2 block header) is the row of the
 *      sorted rotation matrix that holds the rotation starting at the
 *      block's first byte, 0-based; it is written to the header as it is.
 *   5. veksReduceDictionary_8u_I with that in-use table renumbers the BWT
 *      output to 0..sizeDictionary-1, ready for move-to-front.
 *
 * Decoding runs the other way: veksExpandDictionary_8u_I after the inverse
 * move-to-front, veksBWTInv_8u (or _SmallBlock_) with the header's primary
 * index, then veksDecodeRLE_BZ2_8u over the whole block in one call.
 *
 * Lengths are int32_t counts of bytes. Stream functions advance *ppSrc and
 * reduce *pSrcLen by what they consumed; *pDstLen is the room on entry and
 * the number of bytes written on return. */
#ifndef ZERORO_BLOCKSORT_TRANSFORM_H
#define ZERORO_BLOCKSORT_TRANSFORM_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* ---- First-stage run-length coding ----------------------------------------
 * A run of r equal bytes, 4 <= r <= 259, is coded as four copies followed
 * by one count byte r - 4; shorter runs are copied; longer runs are split
 * after 259 bytes.
 *
 * FirstStageRLEState: 264 bytes of caller memory, any alignment. Layout:
 * inUse[256] (1 = that byte value was written to the output since Init),
 * then lastByte and runLength as native 32-bit integers (-1 / 0 after
 * Init). Released with veksRLEFree_BZ2_8u when made by InitAlloc. */
typedef struct FirstStageRLEState FirstStageRLEState;

/* *pSize = 264. StatusNullPtr for a null pSize. */
ZERORO_API Status veksRLEGetSize_BZ2_8u(int32_t* pSize) ZERORO_NOEXCEPT;
/* Clears the in-use flags and the pending run. StatusNullPtr. */
ZERORO_API Status veksEncodeRLEInit_BZ2_8u(FirstStageRLEState* pState) ZERORO_NOEXCEPT;
/* Allocates a state into *ppState (null when the allocation fails) and
 * returns Init's result on it, so a failed allocation gives StatusNullPtr. */
ZERORO_API Status veksEncodeRLEInitAlloc_BZ2_8u(FirstStageRLEState** ppState) ZERORO_NOEXCEPT;
/* Codes (*ppSrc)[0..*pSrcLen-1] into pDst[0..*pDstLen-1]. A run may
 * straddle calls: its count byte is written once the run ends (next call
 * or Flush). StatusOk when the whole source was consumed (also when the
 * destination is exactly full), StatusDstFull when room ran out first.
 * StatusNullPtr for null pointers (*ppSrc included); StatusBadSize for
 * *pSrcLen < 1 or *pDstLen < 1. */
ZERORO_API Status veksEncodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                       int32_t* pDstLen, FirstStageRLEState* pState) ZERORO_NOEXCEPT;
/* Writes the count byte of a pending run of 4 or more bytes (*pDstLen = 1)
 * or nothing (*pDstLen = 0). StatusNullPtr; StatusBadSize for *pDstLen < 1. */
ZERORO_API Status veksEncodeRLEFlush_BZ2_8u(uint8_t* pDst, int32_t* pDstLen,
                                            FirstStageRLEState* pState) ZERORO_NOEXCEPT;
/* Copies the 256 in-use flags (0/1) of the state to inUse. StatusNullPtr. */
ZERORO_API Status veksRLEGetInUseTable_8u(uint8_t inUse[256], const FirstStageRLEState* pState) ZERORO_NOEXCEPT;
/* Decodes one whole coded block (no state is kept between calls).
 * StatusOk when the source was consumed and room is left; StatusDstFull
 * when the destination filled (also when it is exactly full at the end) or
 * a run does not fit (the four copies are written, the count byte is
 * consumed, none of its copies written). An empty source gives StatusOk and
 * *pDstLen = 0. StatusNullPtr; StatusBadSize for *pDstLen < 1 or
 * *pSrcLen < 0. */
ZERORO_API Status veksDecodeRLE_BZ2_8u(const uint8_t** ppSrc, int32_t* pSrcLen, uint8_t* pDst,
                                       int32_t* pDstLen) ZERORO_NOEXCEPT;

/* ---- Symbol-set reduction --------------------------------------------------
 * pInUse: 256 entries; any non-zero entry counts as "in use". Buffers of
 * 2,048 bytes or more are processed by a thread team. */

/* Renumbers pSrcDst[0..len-1] in place: byte v becomes the number of in-use
 * values below v. *pSizeDictionary = number of values in use.
 * StatusNullPtr; StatusBadSize for len < 1. */
ZERORO_API Status veksReduceDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len,
                                            int32_t* pSizeDictionary) ZERORO_NOEXCEPT;
/* Inverse: byte r becomes the in-use value of rank r; bytes >= sizeDictionary
 * are left unchanged. StatusNullPtr; StatusBadSize for len < 1 or
 * sizeDictionary < 1; StatusError (buffer untouched) when sizeDictionary is
 * not the number of values in use. */
ZERORO_API Status veksExpandDictionary_8u_I(const uint8_t* pInUse, uint8_t* pSrcDst, int32_t len,
                                            int32_t sizeDictionary) ZERORO_NOEXCEPT;

/* ---- Burrows-Wheeler transform ---------------------------------------------
 * The block is cyclic: its len rotations are sorted, the output is the byte
 * before each sorted rotation and the primary index is the row of the
 * rotation that starts at pSrc[0]. pDst may equal pSrc for the forward
 * transforms (not for the inverses). No function allocates; each uses only
 * the caller's work buffer of the size its GetSize reports (any alignment).
 * Periodic blocks have identical rotations: the output string is the same
 * for every forward function, the primary index may name a different one of
 * the identical rows, and every inverse accepts any of them. */

/* *pSize = 6 * len + 70145, fixed by the ABI: 4 * len for the sorted rows,
 * 2 * len + 16 for the block twice over, up to 33 bytes of alignment and
 * the rest (at least 70,096 bytes) as merge scratch. StatusNullPtr;
 * StatusBadSize for len < 1 or a size that does not fit int32. */
ZERORO_API Status veksBWTFwdGetSize_8u(int32_t len, int32_t* pSize) ZERORO_NOEXCEPT;
/* pSrc[0..len-1] -> pDst[0..len-1], *pIndex in 0..len-1. A block of equal
 * bytes is returned as it is with index 0. StatusNullPtr; StatusBadSize for
 * len < 1. */
ZERORO_API Status veksBWTFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t* pIndex,
                                uint8_t* pBuffer) ZERORO_NOEXCEPT;
/* *pSize = 4 * len + 2080 (serves both small-block functions), fixed by the
 * ABI; for the forward transform 2 * len for the sorted rows, 2 * len + 16
 * for the block twice over, up to 31 bytes of alignment and the rest (at
 * least 2,033 bytes) as merge scratch. StatusNullPtr; StatusBadSize for len
 * outside 1..32768. */
ZERORO_API Status veksBWTGetSize_SmallBlock_8u(int32_t len, int32_t* pSize) ZERORO_NOEXCEPT;
/* As veksBWTFwd_8u for len 1..32768; a block of equal bytes gets index
 * len - 1. StatusNullPtr; StatusBadSize for len outside 1..32768. */
ZERORO_API Status veksBWTFwd_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len,
                                           int32_t* pIndex, uint8_t* pBuffer) ZERORO_NOEXCEPT;
/* *pSize = 4 * len + 1024. StatusNullPtr; StatusBadSize only when the size
 * does not fit int32. */
ZERORO_API Status veksBWTInvGetSize_8u(int32_t len, int32_t* pSize) ZERORO_NOEXCEPT;
/* Restores the block pSrc[0..len-1] with its primary index into
 * pDst[0..len-1]. len 1 is a plain copy (index and pBuffer unused).
 * StatusNullPtr; StatusBadSize for len < 1 or index outside 0..len-1.
 * Any bytes with a valid index give some output and never a stray access. */
ZERORO_API Status veksBWTInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index,
                                uint8_t* pBuffer) ZERORO_NOEXCEPT;
/* As veksBWTInv_8u for len up to 32768, with a small-block work buffer
 * (veksBWTGetSize_SmallBlock_8u). StatusBadSize also for len > 32768. */
ZERORO_API Status veksBWTInv_SmallBlock_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, int32_t index,
                                           uint8_t* pBuffer) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_BLOCKSORT_TRANSFORM_H */
