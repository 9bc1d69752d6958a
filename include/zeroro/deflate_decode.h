/* zeroro: deflate-compatible LZ77 decoder (raw RFC 1951 blocks).
 *
 * One state object, two ways through a stream:
 *  - two-stage: a block decoder turns one block into LZ77Pair records
 *    (FixedHuff, DynamicHuff, StoredHuff), then veksDecodeLZ77_8u expands
 *    pairs into bytes and keeps a linear 32 KiB history;
 *  - one-pass: FixedHuffFull, DynamicHuffFull and StoredBlock write bytes
 *    straight to the output and keep a circular 32 KiB history.
 * A stream is decoded along one path. No function reads a zlib/gzip header
 * or trailer; after the final block the whole unused bytes are handed back
 * to the caller's input so that a trailer can be read from there.
 *
 * Input contract: the input is one contiguous run across calls. Bytes are
 * counted as consumed when they enter the 64-bit bit buffer; at the end of
 * the final block up to 8 of them are handed back by moving the input
 * pointer back, so the 8 bytes before the current input pointer must still
 * be the bytes given earlier (a streaming caller keeps the tail of its last
 * chunk in front of the new one). Statuses: StatusOk a block ended,
 * StatusStreamEnd the final block ended, StatusSrcExhausted more input
 * needed, StatusDstFull more room needed, StatusError a block of another
 * kind, StatusBadSize malformed data (or a distance beyond the history
 * held), StatusNullPtr a null pointer.
 *
 * No room left: the end-of-block code writes nothing, so a Huffman decoder
 * whose room (bytes one-pass, pairs two-stage) is 0 on entry or runs out,
 * with no match left over, still reads the header fields it needs and the
 * next symbol. If that symbol ends the block, the result is StatusOk or
 * StatusStreamEnd as with room, so a buffer of exactly the decoded size
 * reaches the end. A literal or match next is StatusDstFull; a call that
 * began with no room then takes nothing (a call of another block kind
 * included). If the input ends inside bits that may still be the
 * end-of-block code, they are taken in and the result is
 * StatusSrcExhausted, because more input alone may end the block; with all
 * input given, that means a truncated stream. StoredBlock likewise ends a
 * LEN 0 block with no room, and takes nothing when the block has bytes to
 * deliver.
 *
 * One-pass streaming (a gzip member; buffer handling reduced to the calls):
 *
 *   LZ77DecodeState* st;
 *   veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st);
 *   // in/inLen: the deflate data after the gzip header; out/room: a chunk
 *   for (;;) {
 *       LZ77HuffMode type;
 *       Status r = veksDecodeLZ77GetBlockType_8u(&in, &inLen, &type, st);
 *       if (r == StatusOk) {
 *           if (type == HuffModeFixed)
 *               r = veksDecodeLZ77FixedHuffFull_8u(&in, &inLen, &out, &room, FlushNone, st);
 *           else if (type == HuffModeDynamic)
 *               r = veksDecodeLZ77DynamicHuffFull_8u(&in, &inLen, &out, &room, FlushNone, st);
 *           else
 *               r = veksDecodeLZ77StoredBlock_8u(&in, &inLen, &out, &room, st);
 *       }
 *       if (r == StatusStreamEnd) break;       // in now points at the trailer
 *       if (r == StatusSrcExhausted) { read more input behind in (keep the
 *                                      8 bytes before in); if none: truncated }
 *       else if (r == StatusDstFull) { write out the chunk; reset out, room }
 *       else if (r < 0) { corrupt stream }
 *   }
 *   veksLZ77Free_8u(st);
 *
 * GetBlockType returns the current block's type without reading while a
 * block is under way, so calling it before every decoding call is right.
 * The two-stage path is the same loop with FixedHuff/DynamicHuff/StoredHuff
 * into a pair array followed by veksDecodeLZ77_8u over the pairs produced.
 * State blocks must be 8-byte aligned. */
#ifndef ZERORO_DEFLATE_DECODE_H
#define ZERORO_DEFLATE_DECODE_H

#include "base.h"
#include "lz77.h"

ZERORO_EXTERN_C_BEGIN

/* What the next bits of the stream are. */
typedef int32_t DecodePhase;
enum {
    DecodePhaseBlockHeader = 0,   /* BFINAL and BTYPE */
    DecodePhaseBlockFields = 1,   /* HLIT/HDIST/HCLEN, or a stored block's LEN/NLEN (pair path) */
    DecodePhaseCodeLengthCode = 2,/* the code-length code lengths */
    DecodePhaseCodeLengths = 3,   /* the literal/length and distance code lengths */
    DecodePhaseBody = 4,          /* Huffman symbols, or stored bytes on the pair path */
    DecodePhaseStoredAlign = 8,   /* one-pass stored block: padding, then LEN/NLEN */
    DecodePhaseStoredLength = 9,  /* one-pass stored block: LEN/NLEN */
    DecodePhaseStoredBuffered = 10,/* one-pass stored block: data bytes held in the bit buffer */
    DecodePhaseStoredCopy = 11    /* one-pass stored block: data bytes from the input */
};

/* Size of the state block: 112,896 bytes. */
ZERORO_API Status veksDecodeLZ77GetSize_8u(int32_t* size) ZERORO_NOEXCEPT;
/* Builds a state in a caller block of GetSize bytes; the mode is kept but not used. */
ZERORO_API Status veksDecodeLZ77Init_8u(LZ77Checksum checksum, LZ77DecodeState* state) ZERORO_NOEXCEPT;
/* Allocates and initialises a state; StatusNoMemory leaves *state untouched.
 * Release with veksLZ77Free_8u. */
ZERORO_API Status veksDecodeLZ77InitAlloc_8u(LZ77Checksum checksum, LZ77DecodeState** state) ZERORO_NOEXCEPT;
/* Starts a new stream: empty history, DecodePhaseBlockHeader, pair position 0; keeps the
 * checksum mode and the pair pointer; stage back to DeflateStatusInit. */
ZERORO_API Status veksDecodeLZ77Reset_8u(LZ77DecodeState* state) ZERORO_NOEXCEPT;
/* Preset dictionary dict[0..len-1] (the last 32,768 bytes count), for a fresh
 * or reset state: its last byte is at distance 1. StatusBadSize for len < 1. */
ZERORO_API Status veksDecodeLZ77SetDictionary_8u(const uint8_t* dict, int32_t len,
                                                 LZ77DecodeState* state) ZERORO_NOEXCEPT;
/* dst takes over src's whole decoding position (both initialised). Copies
 * 8,192 pairs from src's pair buffer to dst's, so both must hold that many. */
ZERORO_API Status veksDecodeLZ77CopyState_8u(const LZ77DecodeState* src, LZ77DecodeState* dst) ZERORO_NOEXCEPT;
/* The kind of the current block. In DecodePhaseBlockHeader reads the 3
 * header bits (loading at most one input byte): StatusOk with *type
 * written, StatusSrcExhausted if fewer than 3 bits are available (nothing
 * changed), StatusError for BTYPE 11 (bits left unconsumed). In any other
 * phase writes the current block's type without reading. */
ZERORO_API Status veksDecodeLZ77GetBlockType_8u(const uint8_t** src, int32_t* srcLen, LZ77HuffMode* type,
                                                LZ77DecodeState* state) ZERORO_NOEXCEPT;

/* Huffman block into pairs: src[0..*srcLen-1] in, pairs[0..*room-1] out,
 * both advanced. In DecodePhaseBlockHeader the block header is read and
 * must be of the function's kind (StatusError otherwise, header left
 * unconsumed); a block of another kind under way is StatusError too.
 * Returns StatusOk at the end of a block, StatusStreamEnd at the end of the
 * final block (whole unused bytes handed back to src), StatusSrcExhausted
 * for more input, StatusDstFull for more room, StatusBadSize for malformed
 * data. flush FlushSync/FlushFull instead runs the sync scan: skips to just
 * past the next byte-aligned 00 00 FF FF marker (StatusOk, or
 * StatusSrcExhausted to go on). */
ZERORO_API Status veksDecodeLZ77FixedHuff_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs,
                                             int32_t* room, LZ77Flush flush,
                                             LZ77DecodeState* state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZ77DynamicHuff_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs,
                                               int32_t* room, LZ77Flush flush,
                                               LZ77DecodeState* state) ZERORO_NOEXCEPT;

/* Pairs into bytes: pairs[0..*count-1] in, dst[0..*room-1] out, both
 * advanced; a match cut short by the room is finished by the next call.
 * StatusOk all pairs expanded, StatusDstFull output full, StatusStreamEnd
 * all expanded after the final block's pairs, StatusBadSize for a distance
 * beyond the history held (or above 32,768).
 * The flush argument is not used. */
ZERORO_API Status veksDecodeLZ77_8u(const LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room,
                                    LZ77Flush flush, LZ77DecodeState* state) ZERORO_NOEXCEPT;

/* Huffman block straight into bytes: src in, dst[0..*room-1] out, both
 * advanced; results as the pair decoders (no sync scan; flush not used).
 * When the output fills with the input used up (StatusDstFull), the last
 * byte this call loaded is handed back (*srcLen becomes 1) so a caller
 * looping while input remains calls again. */
ZERORO_API Status veksDecodeLZ77FixedHuffFull_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst,
                                                 int32_t* room, LZ77Flush flush,
                                                 LZ77DecodeState* state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZ77DynamicHuffFull_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst,
                                                   int32_t* room, LZ77Flush flush,
                                                   LZ77DecodeState* state) ZERORO_NOEXCEPT;

/* Stored block into literal pairs (two-stage path); reads the block header
 * itself in DecodePhaseBlockHeader, continues one announced by GetBlockType.
 * StatusBadSize when NLEN is not ~LEN (bits left, so a repeat fails the same
 * way). */
ZERORO_API Status veksDecodeLZ77StoredHuff_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs,
                                              int32_t* room, LZ77DecodeState* state) ZERORO_NOEXCEPT;
/* Stored block straight into bytes (one-pass path), after GetBlockType has
 * read its header; StatusError in any other phase. */
ZERORO_API Status veksDecodeLZ77StoredBlock_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst,
                                               int32_t* room, LZ77DecodeState* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_DEFLATE_DECODE_H */
