/* zeroro: table-driven variable-length coding of 16-bit values.
 *
 * A code is given as a table of VLCCodeRecord (value, code, length) records.
 * Bit streams are written and read most significant bit first; a bit
 * position is a byte pointer plus a bit offset 0..7 (0 = the byte's most
 * significant bit).
 *
 * Encoding:
 *   1. veksVLCEncodeGetSize_32s(records, n, &size), allocate size bytes
 *      (any alignment), veksVLCEncodeInit_32s(records, n, block) -- or
 *      veksVLCEncodeInitAlloc_32s(records, n, &spec);
 *   2. veksVLCEncodeOne_16s1u / veksVLCEncodeBlock_16s1u any number of times,
 *      veksVLCCountBits_16s32s to size the output first;
 *   3. veksVLCEncodeFree_32s(spec) invalidates the code table (and releases it when
 *      it came from InitAlloc).
 *
 * Decoding (one value per code, or unsigned tuples with sign bits):
 *   1. veksVLCDecodeGetSize_32s(records, n, widths, nWidths, &size) and
 *      veksVLCDecodeInit_32s, or veksVLCDecodeInitAlloc_32s; the level
 *      widths trade table size against lookups per code.
 *      The tuple decoder uses the veksVLCDecodeUTuple... functions with the
 *      tuple shape G (elements) and B (bits per magnitude).
 *   2. veksVLCDecodeOne_1u16s / veksVLCDecodeBlock_1u16s (or the UTuple forms);
 *   3. veksVLCDecodeFree_32s (= veksVLCDecodeUTupleFree_32s).
 *
 * A built spec is read-only and may be shared by threads.
 */
#ifndef ZERORO_VLC_H
#define ZERORO_VLC_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* One code: the low codeLength (1..32) bits of code, sent from the top,
 * stand for value. */
typedef struct VLCCodeRecord {
    int32_t value;
    uint32_t code;
    int32_t codeLength;
} VLCCodeRecord;

/* Opaque built code tables; they live in the caller's block (or one
 * from InitAlloc) at the first 32-byte-aligned address inside it. The
 * caller always passes the block's own address. */
typedef struct VLCEncodeSpec VLCEncodeSpec;
typedef struct VLCDecodeSpec VLCDecodeSpec;

/* ---- Encoder ---------------------------------------------------------- */

/* Size in bytes of the encoder spec for records[0..count-1]:
 * 4*(R + 2^k) + 68 with R = largest - smallest value and k the number of
 * binary digits of R + 1.
 * StatusNullPtr; StatusVLCBadArg for count < 1, a codeLength outside 1..32
 * or a size that does not fit int32. */
ZERORO_API Status veksVLCEncodeGetSize_32s(const VLCCodeRecord* records, int32_t count,
                                           int32_t* size) ZERORO_NOEXCEPT;
/* Builds the encoder spec in the caller's block of the reported size.
 * Where records name the same value, the first one wins. Statuses as for
 * the size query. */
ZERORO_API Status veksVLCEncodeInit_32s(const VLCCodeRecord* records, int32_t count,
                                        VLCEncodeSpec* spec) ZERORO_NOEXCEPT;
/* Allocates the reported size and builds in it; *spec receives the block.
 * StatusNoMemory leaves *spec untouched. */
ZERORO_API Status veksVLCEncodeInitAlloc_32s(const VLCCodeRecord* records, int32_t count,
                                             VLCEncodeSpec** spec) ZERORO_NOEXCEPT;
/* Invalidates the table; releases it when it came from InitAlloc. Null: no-op. */
ZERORO_API void veksVLCEncodeFree_32s(VLCEncodeSpec* spec) ZERORO_NOEXCEPT;

/* Writes the code of value at (*dst, *bitOffset) and advances both.
 * Bits before the position are kept; the rest of the code's last byte is
 * set to 1 bits; no other byte is touched.
 * StatusNullPtr; StatusVLCBadArg for an offset outside 0..7, an invalid
 * spec, or a value no record names (nothing is written then). */
ZERORO_API Status veksVLCEncodeOne_16s1u(int16_t value, uint8_t** dst, int32_t* bitOffset,
                                         const VLCEncodeSpec* spec) ZERORO_NOEXCEPT;
/* Writes the codes of src[0..count-1] one after another, as repeated
 * single-value calls would. Every value is checked before anything is
 * written. StatusNullPtr; StatusVLCBadArg (count < 1, offset, spec, a value
 * without a code). */
ZERORO_API Status veksVLCEncodeBlock_16s1u(const int16_t* src, int32_t count, uint8_t** dst,
                                           int32_t* bitOffset,
                                           const VLCEncodeSpec* spec) ZERORO_NOEXCEPT;
/* *bits = sum of the code lengths of src[0..count-1]; nothing is written.
 * StatusNullPtr; StatusVLCBadArg (count < 1, spec, a value without a code,
 * a total above INT32_MAX). */
ZERORO_API Status veksVLCCountBits_16s32s(const int16_t* src, int32_t count, int32_t* bits,
                                          const VLCEncodeSpec* spec) ZERORO_NOEXCEPT;

/* ---- Decoder ---------------------------------------------------------- */

/* Size in bytes of the decoder spec. widths[0..nWidths-1] are the level
 * widths in bits, used until they add up to the longest code length M (the
 * last one used is cut to fit).
 * StatusNullPtr; StatusVLCBadTable for M outside 1..32 (count < 1 included),
 * a codeLength outside 1..32, a width below 1 before M is reached, widths
 * short of M, entries that would need more than 32 bits, or a size that does
 * not fit int32. */
ZERORO_API Status veksVLCDecodeGetSize_32s(const VLCCodeRecord* records, int32_t count,
                                           const int32_t* widths, int32_t nWidths,
                                           int32_t* size) ZERORO_NOEXCEPT;
/* Builds the decoder spec in the caller's block of the reported size.
 * Statuses as for the size query, plus StatusVLCBadTable when a code's path
 * meets a shorter code. */
ZERORO_API Status veksVLCDecodeInit_32s(const VLCCodeRecord* records, int32_t count,
                                        const int32_t* widths, int32_t nWidths,
                                        VLCDecodeSpec* spec) ZERORO_NOEXCEPT;
/* Allocates and builds; StatusNoMemory leaves *spec untouched. A build
 * conflict returns StatusVLCBadTable with the block already stored in *spec
 * (release it with veksVLCDecodeFree_32s). */
ZERORO_API Status veksVLCDecodeInitAlloc_32s(const VLCCodeRecord* records, int32_t count,
                                             const int32_t* widths, int32_t nWidths,
                                             VLCDecodeSpec** spec) ZERORO_NOEXCEPT;
/* Invalidates a decoder or tuple-decoder spec; releases it when it came
 * from InitAlloc. Null: no-op. */
ZERORO_API void veksVLCDecodeFree_32s(VLCDecodeSpec* spec) ZERORO_NOEXCEPT;
ZERORO_API void veksVLCDecodeUTupleFree_32s(VLCDecodeSpec* spec) ZERORO_NOEXCEPT;

/* Decodes one value at (*src, *bitOffset) into *dst and advances the
 * position by the code's length. Reads from *src on and up to 8 bytes past
 * the byte holding the code's last bit, so keep that much readable.
 * StatusNullPtr; StatusVLCBadArg for an offset outside 0..7 or a spec that
 * is not a valid (plain) decoder spec; StatusVLCBadTable when the next bits
 * are no code of the table (position and *dst unchanged). */
ZERORO_API Status veksVLCDecodeOne_1u16s(const uint8_t** src, int32_t* bitOffset, int16_t* dst,
                                         const VLCDecodeSpec* spec) ZERORO_NOEXCEPT;
/* Decodes count values into dst[0..count-1]; count < 1 decodes nothing.
 * On StatusVLCBadTable the values before the bad code are stored and the
 * position is left at the bad code. Other statuses as for the single form. */
ZERORO_API Status veksVLCDecodeBlock_1u16s(const uint8_t** src, int32_t* bitOffset, int16_t* dst,
                                           int32_t count,
                                           const VLCDecodeSpec* spec) ZERORO_NOEXCEPT;

/* ---- Unsigned-tuple decoder ------------------------------------------- */
/* Each record's value packs G magnitudes of B bits (element 0 in the top
 * bits of the G*B-bit number); in the stream each code is followed by one
 * sign bit (1 = negative) per nonzero magnitude. */

/* Size in bytes of the tuple spec. StatusNullPtr; StatusBadArg for G < 1,
 * B < 1 or G*B > 31; the table checks of veksVLCDecodeGetSize_32s
 * (StatusVLCBadTable); StatusBadArg when entries would need more than 32
 * bits. Any longest code length up to 32 works with any G: the sign bits
 * are read separately from the code. */
ZERORO_API Status veksVLCDecodeUTupleGetSize_32s(const VLCCodeRecord* records, int32_t count,
                                                 const int32_t* widths, int32_t nWidths,
                                                 int32_t G, int32_t B,
                                                 int32_t* size) ZERORO_NOEXCEPT;
ZERORO_API Status veksVLCDecodeUTupleInit_32s(const VLCCodeRecord* records, int32_t count,
                                              const int32_t* widths, int32_t nWidths, int32_t G,
                                              int32_t B, VLCDecodeSpec* spec) ZERORO_NOEXCEPT;
ZERORO_API Status veksVLCDecodeUTupleInitAlloc_32s(const VLCCodeRecord* records, int32_t count,
                                                   const int32_t* widths, int32_t nWidths,
                                                   int32_t G, int32_t B,
                                                   VLCDecodeSpec** spec) ZERORO_NOEXCEPT;
/* Decodes one tuple into dst[0..G-1] and advances past its code and sign
 * bits. Reads up to 8 bytes past the tuple's last byte. Statuses as for
 * veksVLCDecodeOne_1u16s (StatusVLCBadArg also for a plain decoder spec). */
ZERORO_API Status veksVLCDecodeUTupleOne_1u16s(const uint8_t** src, int32_t* bitOffset,
                                               int16_t* dst,
                                               const VLCDecodeSpec* spec) ZERORO_NOEXCEPT;
/* Decodes floor(n/G) tuples into dst[0..n-1]; the last n mod G places are
 * left untouched. Statuses as for the block decoder. */
ZERORO_API Status veksVLCDecodeUTupleBlock_1u16s(const uint8_t** src, int32_t* bitOffset,
                                                 int16_t* dst, int32_t n,
                                                 const VLCDecodeSpec* spec) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_VLC_H */
