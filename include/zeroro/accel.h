/* zeroro: accelerators for a caller-side deflate/inflate implementation.
 *
 * These functions own no state object. The caller keeps its own stream
 * state (window, hash tables, frequency tables, symbol buffers, bit buffer,
 * block headers) and hands the pieces in on every call.
 *
 * Deflate, per block:
 *   1. Optionally prime window and hash tables once with
 *      veksDeflateDictionarySet_8u and set the current position to the
 *      dictionary size.
 *   2. Call veksDeflateLZ77_8u with the input at the current position until
 *      the symbol buffers are full or the input ends (flush >= 2).
 *   3. Build Huffman codes from the frequencies, write the block header,
 *      code the recorded symbols with veksDeflateHuff_8u, then write the
 *      end-of-block code.
 *
 * Inflate, per block:
 *   1. Parse the block header (and stored blocks) yourself.
 *   2. Dynamic block: read the code lengths and call
 *      veksInflateBuildHuffTable. Fixed block: set tableKind to
 *      TableKindFixed.
 *   3. Call veksInflate_8u until the mode word comes back as
 *      InflateModeBlockEnd, giving more input or room in between.
 */
#ifndef ZERORO_ACCEL_H
#define ZERORO_ACCEL_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* One entry of a frequency table or a code tree (4 bytes).
 * Frequency tables: freqCode is a 16-bit counter (wraps), len is never
 * touched. Code trees: freqCode is the code already bit-reversed (written
 * least significant bit first), len its length in bits (0..16). */
typedef struct DeflateTreeEntry {
    uint16_t freqCode;
    uint16_t len;
} DeflateTreeEntry;

/* Match search over the caller's window and hash tables, recording
 * literals and matches into the caller's symbol buffers.
 *
 *  src, srcLen   input bytes at the current position; advanced by the bytes
 *                consumed.
 *  position      window position of *src (the caller's numbering); advanced
 *                by the same amount.
 *  window        the window byte of the current position; the byte of an
 *                earlier position p lies (position - p) bytes before it.
 *                Only bytes before the current position are read from it.
 *  windowSize    256..32768: matches reach at most windowSize - 1 back; also
 *                the entry count of chain.
 *  head          hashSize entries: the latest position of each hash value.
 *  chain         windowSize entries: chain[p & (windowSize-1)] = previous
 *                position with p's hash. The empty value of both tables is
 *                the caller's: any value at least windowSize behind every
 *                position it is compared with.
 *  hashSize      256..65536; hash values are masked with hashSize - 1.
 *  litLenFreq    286 entries, distFreq 30 entries: counters are incremented.
 *  litLenBuf     per symbol the literal, or the match length - 3.
 *  distBuf       per symbol 0 for a literal, else the distance.
 *  symbolRoom    entries the buffers can still take; lowered by the symbols
 *                recorded (a negative room counts as 0). The buffer pointers
 *                are not advanced.
 *  level         < 4 fast (one candidate), 4..7 greedy (16 candidates),
 *                >= 8 lazy (512 candidates).
 *  flush         >= 2: the input ends here, parse it all (the last two bytes
 *                are literals); below 2 the last 260 bytes are left for a
 *                later call.
 * StatusNullPtr for a null pointer argument or *src; StatusBadSize for a
 * window or hash size out of range; otherwise StatusOk. */
ZERORO_API Status veksDeflateLZ77_8u(const uint8_t** src, uint32_t* srcLen, int32_t* position,
                                     const uint8_t* window, int32_t windowSize, int32_t* head,
                                     int32_t* chain, int32_t hashSize, DeflateTreeEntry* litLenFreq,
                                     DeflateTreeEntry* distFreq, uint8_t* litLenBuf, uint16_t* distBuf,
                                     int32_t* symbolRoom, int32_t level, int32_t flush) ZERORO_NOEXCEPT;

/* Copies the last min(dictLen, windowSize) = n dictionary bytes to
 * window[0..n-1] and, when n >= 258, inserts positions 0..n-258 into the
 * hash tables with the hash of the given level. The caller then sets its
 * current position to n. dictLen < 3: nothing is done, StatusOk (checked
 * first). StatusNullPtr for a null dict, head, chain or window; StatusBadSize
 * for sizes out of range as in veksDeflateLZ77_8u. */
ZERORO_API Status veksDeflateDictionarySet_8u(const uint8_t* dict, uint32_t dictLen, int32_t* head,
                                              int32_t hashSize, int32_t* chain, uint8_t* window,
                                              int32_t windowSize, int32_t level) ZERORO_NOEXCEPT;

/* Codes symbolCount recorded symbols with the caller's trees (litLenTree
 * 286 entries, distTree 30) and appends the bits, least significant first,
 * at dst + *dstIndex. *bitBuffer holds *bitCount (0..16) pending bits; on
 * return fewer than 8 remain there and *dstIndex has advanced past every
 * whole byte. No room check: the caller provides 6 bytes per symbol plus 2.
 * StatusNullPtr for a null pointer; StatusBadSize, with nothing written or
 * changed, for *bitCount > 16, a tree length above 16 or a distance above
 * 32768; otherwise StatusOk. */
ZERORO_API Status veksDeflateHuff_8u(const uint8_t* litLenBuf, const uint16_t* distBuf, uint32_t symbolCount,
                                     uint16_t* bitBuffer, uint32_t* bitCount, const DeflateTreeEntry* litLenTree,
                                     const DeflateTreeEntry* distTree, uint8_t* dst,
                                     int32_t* dstIndex) ZERORO_NOEXCEPT;

/* Which decoding tables veksInflate_8u uses for the current block. */
typedef uint32_t InflateTableKind;
enum { TableKindFixed = 0, TableKindTwoLevel = 1, TableKindOneLevel = 2 };

/* Progress word of veksInflate_8u, in and out. */
typedef uint32_t InflateMode;
enum {
    InflateModeBlockEnd = 0, /* out: the end-of-block code was decoded */
    InflateModeSymbol = 1,   /* out: stopped at a symbol boundary, input used up */
    InflateModeResume = 2    /* in/out: a symbol is half done; its state is in the resume words */
};

/* The caller-allocated record shared by the inflate functions. The caller
 * sets window and windowSize, sets tableKind to TableKindFixed for a fixed
 * block, and otherwise leaves the record to the library between calls. */
typedef struct InflateState {
    const uint8_t* window;   /* circular history behind the output buffer */
    uint32_t windowSize;     /* its size in bytes */
    InflateTableKind tableKind;
    uint32_t reserved;       /* never read or written by the library */
    int32_t resumeStep;      /* 1..6: step of a half-done symbol */
    int32_t resumeValue;     /* its literal byte or (remaining) match length */
    int32_t resumeInfo;      /* its extra-bit count */
    int32_t resumeDistance;  /* its match distance (or distance base) */
    int32_t litLenBits;      /* lookup width of one-level literal/length tables */
    int32_t distBits;        /* lookup width of one-level distance tables */
    uint8_t tables[7168];
} InflateState;

/* Builds the decoding tables of one dynamic block from litLenCount
 * literal/length code lengths followed directly by distLenCount distance
 * code lengths (each 0..15). Codes of at most 11 (literal/length) and 10
 * (distance) bits get one-level tables (tableKind TableKindOneLevel,
 * litLenBits/distBits set), longer ones two-level tables.
 * StatusNullPtr for a null pointer; StatusBadSize for more than 286 or 30
 * lengths or a length above 15; StatusBadCode for no literal/length code,
 * an over-subscribed code, or one-level shape without an end-of-block code
 * (or fewer than 257 literal/length lengths). A block without distance codes
 * is accepted; a match in it then decodes as StatusBadCode. Bit patterns no
 * code covers decode as StatusBadCode. */
ZERORO_API Status veksInflateBuildHuffTable(const uint16_t* codeLengths, uint32_t litLenCount,
                                            uint32_t distLenCount, InflateState* state) ZERORO_NOEXCEPT;

/* Decodes the Huffman-coded body of one block.
 *  src, srcLen        input; advanced by the bytes loaded.
 *  codeWord, bitCount the caller's bit buffer: bitCount (0..32) valid bits,
 *                     next stream bit in bit 0, bits above the count zero.
 *  windowPos          next write index of state->window (<= windowSize).
 *  dst, dstRoom       output; advanced by the bytes written.
 *  dstOffset          bytes of the current output buffer before *dst; a match
 *                     reaching further back reads state->window at
 *                     (windowPos - k) mod windowSize for the byte k before the
 *                     output buffer's start.
 *  mode               InflateMode, in and out.
 * StatusNullPtr for a null pointer argument, *src or *dst; StatusBadSize
 * for bitCount > 32 or windowPos > windowSize; StatusBadCode for a tableKind
 * above 2, inconsistent resume words, an invalid symbol, or a distance
 * beyond dstOffset + bytes written + windowSize (or beyond the output when
 * there is no window). Otherwise StatusOk with the progress in *mode.
 * On StatusBadCode the bytes before the bad symbol stay written and *mode is
 * unchanged; the block cannot be continued. Bytes of the room past the
 * returned *dst may have been overwritten (matches are copied in whole
 * words when the room allows). */
ZERORO_API Status veksInflate_8u(const uint8_t** src, uint32_t* srcLen, uint32_t* codeWord, uint32_t* bitCount,
                                 uint32_t windowPos, uint8_t** dst, uint32_t* dstRoom, uint32_t dstOffset,
                                 uint32_t* mode, InflateState* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_ACCEL_H */
