/* zeroro: the deflate-compatible LZ77 encoder (RFC 1951 blocks with a zlib
 * or gzip style trailer), in two stages joined by a buffer of LZ77 pairs.
 *
 * Call sequence for one stream (the library writes no stream header):
 *  1. Write the zlib (RFC 1950) or gzip (RFC 1952) header yourself, if any.
 *  2. veksEncodeLZ77InitAlloc_8u (or GetSize + Init on your own block) with a
 *     level and checksum mode; optionally veksEncodeLZ77SetDictionary_8u
 *     while the status is still DeflateStatusInit.
 *  3. veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77), then veksEncodeLZ77_8u
 *     with input and room in the pair buffer (veksEncodeLZ77GetPairs_8u gives
 *     it; record the pairs written with veksEncodeLZ77SetPairs_8u).
 *  4. veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman); optionally
 *     veksEncodeLZ77SelectHuffMode_8u; write the block with
 *     veksEncodeLZ77FixedHuff_8u, veksEncodeLZ77DynamicHuff_8u or
 *     veksEncodeLZ77StoredBlock_8u, giving more output room and calling again
 *     while a writer returns StatusDstFull.
 *  5. Repeat 3-4 until the input ends; the last block uses FlushFinal, which
 *     marks it final and byte-aligns the stream (the writer returns
 *     StatusStreamEnd).
 *  6. veksEncodeLZ77SetStatus_8u(DeflateStatusFinal), then
 *     veksEncodeLZ77Flush_8u for the trailer; release with veksLZ77Free_8u.
 *
 * Pair-buffer caution: SetStatus(DeflateStatusLZ77) records the internal
 * capacity (65,280 pairs) as the pair length even when the pairs have been
 * pointed at a smaller buffer of your own. The library never writes by that
 * length; pass your own room to veksEncodeLZ77_8u.
 *
 * A streaming loop (error handling left out; out/out_room are refilled by
 * write_out() whenever a writer returns StatusDstFull):
 *
 *   LZ77EncodeState* st;
 *   veksEncodeLZ77InitAlloc_8u(LZ77LevelDefault, LZ77ChecksumCrc32, &st);
 *   for (;;) {
 *       int last = read_chunk(&src, &src_len);       // your input
 *       LZ77Flush flush = last ? FlushFinal : FlushNone;
 *       Status ws;
 *       do {                                          // one block per parse
 *           LZ77Pair *pairs, *p; int32_t pos, len, room, n;
 *           LZ77HuffMode mode;
 *           veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st);
 *           veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, st);
 *           p = pairs; room = len;
 *           veksEncodeLZ77_8u(&src, &src_len, &p, &room, flush, st);
 *           veksEncodeLZ77SetPairs_8u(pairs, (int32_t)(p - pairs), len, st);
 *           veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st);
 *           veksEncodeLZ77GetPairs_8u(&pairs, &pos, &n, st);
 *           veksEncodeLZ77SelectHuffMode_8u(pairs, n, &mode, st);
 *           p = pairs;
 *           // (HuffModeStored: pass the raw bytes this parse consumed to
 *           //  veksEncodeLZ77StoredBlock_8u instead, with FlushFinal only
 *           //  once src_len is 0.)
 *           while ((ws = mode == HuffModeFixed
 *                            ? veksEncodeLZ77FixedHuff_8u(&p, &n, &out, &out_room, flush, st)
 *                            : veksEncodeLZ77DynamicHuff_8u(&p, &n, &out, &out_room, flush, st))
 *                  == StatusDstFull)
 *               write_out(&out, &out_room);
 *       } while (src_len > 0);
 *       if (ws == StatusStreamEnd) break;
 *   }
 *   veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st);
 *   while (veksEncodeLZ77Flush_8u(&out, &out_room, st) == StatusDstFull)
 *       write_out(&out, &out_room);
 *   write_out(&out, &out_room);
 *   veksLZ77Free_8u(st);
 */
#ifndef ZERORO_DEFLATE_ENCODE_H
#define ZERORO_DEFLATE_ENCODE_H

#include "base.h"
#include "lz77.h"

ZERORO_EXTERN_C_BEGIN

/* *size = 598,948, the bytes of an encoder state. StatusNullPtr if null. */
ZERORO_API Status veksEncodeLZ77GetSize_8u(int32_t* size) ZERORO_NOEXCEPT;

/* Builds an encoder in state[0..598947] (8-byte aligned; used only at this
 * address). A level other than 0 and 2 counts as 1; the checksum mode is
 * stored unchecked (the trailer rejects a bad one). StatusNullPtr. */
ZERORO_API Status veksEncodeLZ77Init_8u(LZ77Level level, LZ77Checksum checksum,
                                        LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Allocates and builds an encoder; *state receives it. StatusNullPtr for a
 * null address, StatusNoMemory (with *state untouched) when allocation fails.
 * Release with veksLZ77Free_8u. */
ZERORO_API Status veksEncodeLZ77InitAlloc_8u(LZ77Level level, LZ77Checksum checksum,
                                             LZ77EncodeState** state) ZERORO_NOEXCEPT;

/* Starts a new stream with the same level and checksum mode: history,
 * checksum, input count, bit buffer, an open block and any prepared block
 * are dropped; the status stays, and so do an ended stream's end (its
 * trailer may still be written) and a new block declared by SetStatus.
 * StatusNullPtr. */
ZERORO_API Status veksEncodeLZ77Reset_8u(LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Preset dictionary dict[0..len-1]: its last min(len, 32768) bytes become the
 * history that matches may refer to. Not part of the checksum.
 * StatusNullPtr; StatusBadSize for len < 0; len < 3 is ignored (StatusOk);
 * StatusError unless the status is DeflateStatusInit. */
ZERORO_API Status veksEncodeLZ77SetDictionary_8u(const uint8_t* dict, int32_t len,
                                                 LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Stores the stage word. DeflateStatusHuffman also turns the recorded pair
 * position into the pair count (length = position, position = 0) and makes
 * the next fixed or dynamic writer call start a new block; DeflateStatusLZ77
 * sets position 0 and length 65,280. Other values are stored only.
 * StatusNullPtr. */
ZERORO_API Status veksEncodeLZ77SetStatus_8u(DeflateStatus status, LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Parses (*src)[0..*srcLen-1] into pairs at (*pairs)[0..*pairRoom-1] and
 * updates the running checksum over the bytes consumed. Matches reach back
 * up to 32,767 bytes into earlier calls and the dictionary; FlushFull drops
 * that history afterwards. *src, *srcLen, *pairs and *pairRoom are advanced.
 * StatusOk: all input consumed; StatusDstFull: pair room ran out first.
 * StatusNullPtr (also *src null with *srcLen > 0); StatusBadSize for a
 * negative room or length. */
ZERORO_API Status veksEncodeLZ77_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs,
                                    int32_t* pairRoom, LZ77Flush flush,
                                    LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Chooses the cheapest block type for pairs[0..count-1] (stored, fixed or
 * dynamic, counted in bits) and prepares the dynamic code and header, which
 * veksEncodeLZ77DynamicHuff_8u then reuses for the same pairs. A second call
 * before the next parse returns the same choice. StatusNullPtr;
 * StatusBadSize for a negative count or an invalid pair (a literal above 255,
 * a match length outside 3..258 or a distance outside 1..32768). */
ZERORO_API Status veksEncodeLZ77SelectHuffMode_8u(const LZ77Pair* pairs, int32_t count, LZ77HuffMode* mode,
                                                  LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Codes (*pairs)[0..*count-1] as a fixed-code block into (*dst)[0..*room-1].
 * After SetStatus(DeflateStatusHuffman) the call starts a new block (final
 * when flush is FlushFinal and the last parse consumed all its input), ending
 * an open one first; a call that codes all its pairs ends the block:
 * FlushSync/FlushFull append the empty stored block 00 00 FF FF, a final
 * block is byte-aligned. With no pairs outside a block start it pays what is
 * owed, ends a block cut short by a full output and, on FlushFinal with all
 * input parsed, ends the stream (adding an empty final block if no block was
 * final). A block cut short is always continued with its own code, whichever
 * of the two writers is called. *pairs, *count, *dst and *room are advanced.
 * StatusOk, StatusDstFull (call again with more room and the pairs not yet
 * coded), StatusStreamEnd (the final block is fully out). StatusNullPtr;
 * StatusBadSize for a negative room or count, or an invalid pair (as
 * SelectHuffMode) among those the call can reach (the first 8 x room + 64),
 * found before anything is written. */
ZERORO_API Status veksEncodeLZ77FixedHuff_8u(LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room,
                                             LZ77Flush flush, LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* As veksEncodeLZ77FixedHuff_8u with a dynamic code fitted to the pairs
 * (prepared by SelectHuffMode or at the block start). */
ZERORO_API Status veksEncodeLZ77DynamicHuff_8u(LZ77Pair** pairs, int32_t* count, uint8_t** dst,
                                               int32_t* room, LZ77Flush flush,
                                               LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Writes (*src)[0..*srcLen-1] as stored blocks of at most 65,535 bytes into
 * (*dst)[0..*room-1]; the block that takes the last input is final when flush
 * is FlushFinal. No input writes one empty stored block. *src, *srcLen, *dst
 * and *room are advanced. StatusOk, StatusDstFull, StatusStreamEnd (final
 * block out), StatusSrcExhausted (a resumed block got fewer bytes than it
 * still needs). StatusNullPtr; StatusBadSize for a negative length or room. */
ZERORO_API Status veksEncodeLZ77StoredBlock_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst,
                                               int32_t* room, LZ77Flush flush,
                                               LZ77EncodeState* state) ZERORO_NOEXCEPT;

/* Writes the trailer into (*dst)[0..*room-1]: Adler-32 big-endian (4 bytes)
 * for LZ77ChecksumAdler32; CRC-32 then the input length mod 2^32, both
 * little-endian (8 bytes), for LZ77ChecksumCrc32 and LZ77ChecksumNone (whose
 * checksum word stays 0). Inside the room, the byte after each trailer byte
 * is set to 0 without being counted. *dst and *room are advanced.
 * StatusOk (complete), StatusDstFull (call again with more room).
 * StatusNullPtr; StatusBadSize for a negative room; StatusError unless the
 * status is DeflateStatusFinal, the checksum mode is 0..2, and the stream has
 * ended (or a trailer is in progress). */
ZERORO_API Status veksEncodeLZ77Flush_8u(uint8_t** dst, int32_t* room, LZ77EncodeState* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_DEFLATE_ENCODE_H */
