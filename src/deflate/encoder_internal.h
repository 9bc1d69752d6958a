// The deflate-compatible encoder's state object and what its files share.
//
// Layout: Init places one trivially destructible object in the caller's block
// of kEncodeStateBytes. It begins with the LZ77StateHeader the shared pair
// accessors read; everything after it lives in EncoderBody, which holds no
// pointers (buffers are embedded arrays, the window base is an integer
// position), so the body has the same size on 32- and 64-bit targets and the
// fit is checked for both below.
//
//   [LZ77StateHeader][scalars][owed][trailer][header][code tables]
//   [frequency work arrays][head][prev][window][pair buffer]
//
// Output order of the block writers, between calls:
//   1. owed[0..owed_len): whole bytes that did not fit the caller's buffer;
//   2. header[header_pos..header_len): a dynamic block header being written;
//   3. bit_count (< 8) pending bits in bit_buffer, the oldest in bit 0.
// Bytes are owed only once the caller's room is 0, and every writer pays in
// that order before adding anything, so the concatenated output of many calls
// equals that of one call with ample room.
//
// Block stages (block_stage), as the writers move through a stream:
//
//   kIdle, kBlockEnded --fixed or dynamic call--> kFixedOpen or kDynamicOpen
//   kIdle, kBlockEnded --stored call--> kStoredOpen
//   an open block --all of it out--> kBlockEnded, or kStreamEnded after a final one;
//     an ending whose last bytes do not fit passes through kEndOwed or
//     kStreamEndOwed until the next call has paid them
//   kStreamEnded --trailer cut short--> kTrailer --the rest--> kStreamEnded
//
// A block cut short by a full buffer stays in its open stage until a later
// call ends it; a stored block only by stored calls (a fixed or dynamic call
// meanwhile leaves it unfinished). The caller's request for a new block
// (SetStatus with DeflateStatusHuffman) may come in any stage, an open one
// included, so it is kept apart in header_pending: the next fixed or dynamic
// call then ends the open block, if any, and starts the new one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/lz77_common.h"
#include "zeroro/deflate_encode.h"

namespace veks::deflate {

// Fixed by the ABI: GetSize reports it and callers allocate it. It was set
// for a layout of 598,252 bytes of buffers (head and prev 32,768 x 4 bytes
// each, the window 65,536, the pairs 65,280 x 4, the trailer 8, six code
// tables of 8-byte entries 9,152, the dynamic header 292) and 696 of fields.
// This layout is smaller (16-bit chain links, no pointers; see the asserts
// below), and the rest of the block is left unused.
constexpr int32_t kEncodeStateBytes = 598948;
constexpr int32_t kWindowBytes = 65536;
constexpr int32_t kHistoryBytes = 32768;
constexpr int32_t kHashSize = 32768;
constexpr int32_t kHashMask = kHashSize - 1;
constexpr int32_t kEmptyPos = -32768;      // no position; always >= 32768 behind
constexpr int32_t kMaxMatch = 258;
constexpr int32_t kMinMatch = 3;
constexpr int32_t kMaxParseDistance = 32767;
// A chain link is the distance from an inserted position back to the one
// that headed its chain before it. Links of 32,768 or more could never
// qualify, so they are all stored as kNoLink: 16 bits suffice, the walk
// stops there as it would at the far position, and renumbering leaves the
// links alone. Half the table's bytes keeps more of it in the first cache.
constexpr uint16_t kNoLink = 0xffff;
inline uint16_t chain_link(int64_t x, int64_t older) {
  const int64_t d = x - older;
  return d >= 1 && d <= kMaxParseDistance ? static_cast<uint16_t>(d) : kNoLink;
}
// The history slides down once the next position's window index passes
// 65,278 = 65,536 - 258: the next call copies up to 258 bytes behind it.
constexpr int32_t kSlideAt = kWindowBytes - kMaxMatch;
static_assert(kSlideAt == 65278);
// Room for a dynamic header's whole bytes, as in the ABI's layout. The
// largest header: 17 bits of counts, 19 x 3 of code-length lengths and at
// most 7 bits for each of the 286 + 30 code lengths, behind < 8 pending bits.
constexpr int32_t kHeaderBytes = 292;
static_assert((7 + 17 + 19 * 3 + 7 * (286 + 30)) / 8 <= kHeaderBytes);
// Whole bytes a call may owe once the caller's room is 0, with slack: a
// pair begun with one byte of room leaves at most 6 (7 + 48 bits), then the
// end-of-block code and a sync flush's empty stored block at most 8 more
// (15 + 3 bits, padding, 32 bits); a stored header owes at most 8.
constexpr int32_t kOwedBytes = 48;
constexpr int32_t kMaxStoredBlock = 65535;

constexpr int kLitLenSymbols = 286;
constexpr int kDistSymbols = 30;
constexpr int kCodeLenSymbols = 19;
constexpr int kEndOfBlock = 256;

// Where the block writers are in the stream (see the top of this file).
enum class BlockStage : int32_t {
  kIdle = 0,       // nothing written since Init
  kFixedOpen,      // a fixed-code block is open: the remaining pairs and its end-of-block are to come
  kDynamicOpen,    // a dynamic block is open (its header may still be going out)
  kStoredOpen,     // a stored block's header is made; stored_remaining data bytes are still to copy
  kEndOwed,        // a block has ended; owed[] still holds its last bytes
  kStreamEndOwed,  // the final block has ended; owed[] still holds its last bytes
  kBlockEnded,     // between blocks, everything out
  kStreamEnded,    // the final block is out, byte-aligned: the trailer may follow
  kTrailer,        // the trailer stopped on a full buffer after trailer_pos bytes
};

// What SelectHuffMode has prepared for the pairs of the last parse.
enum class Choice : int32_t {
  kNone = 0,
  kMode,           // selected_mode is its answer
  kModeAndHeader,  // and dyn holds the dynamic code and header, unused, for the dynamic writer;
                   // bit_buffer holds the header's last bits, saved_bits the pending bits before it
};

// A Huffman code, bit-reversed so it is appended LSB first, and its length.
// In the length and near-distance tables `code` also carries the extra bits
// above the code and `bits` counts both (at most 15 + 13).
struct Code {
  uint32_t code;
  uint32_t bits;
};

struct SymFreq {
  uint32_t symbol;
  uint32_t freq;
};

// A dynamic code fitted to one block, with the block header that sends it.
struct DynamicCode {
  Code length_codes[256];           // match length 3..258 -> code with extra bits
  Code lit_len_codes[kLitLenSymbols];
  Code dist_codes_near[256];         // distance 1..256 -> code with extra bits
  Code dist_codes[kDistSymbols];
  uint8_t header[kHeaderBytes];    // whole bytes of the header
  int32_t header_len;
  int32_t bit_count;                // header bits after the whole bytes (< 8)
  uint64_t bits;
};

struct alignas(8) EncoderBody {
  int32_t src_remaining;    // input the last parse call left; a block is final only when 0
  uint64_t dst_cursor;      // trailer output cursor, as an address (inspection only)
  int32_t dst_room;
  uint32_t checksum;       // running Adler-32 / CRC-32 of all input since Init/Reset
  LZ77Checksum checksum_mode;
  LZ77Level level;         // 0, 1 or 2
  int32_t position;        // window position of the next input byte; < 2^31 - 2^17
  int32_t window_start;     // position held in window[0]
  uint32_t input_bytes;     // input consumed since Init/Reset, mod 2^32 (gzip length field)

  uint64_t bit_buffer;      // pending bits, oldest in bit 0; bit_count < 8 between calls
  int32_t bit_count;
  BlockStage block_stage;
  int32_t header_pending;   // SetStatus(DeflateStatusHuffman) came after the last block start:
                            // the next fixed or dynamic call starts a new block
  int32_t block_final;      // the open block (fixed, dynamic or stored) has BFINAL = 1
  int32_t final_started;    // some block with BFINAL = 1 has been started, so the stream can end
  int32_t trailer_pos;
  int32_t trailer_len;
  LZ77HuffMode selected_mode;
  Choice choice;
  uint64_t prepared_pairs;  // address and count of the pairs the header was made for
  int32_t prepared_count;
  int32_t saved_bit_count;
  uint64_t saved_bits;      // bit buffer before the header was prepared
  int32_t header_pos;       // bytes of dyn.header already written
  LZ77Flush last_flush;
  int32_t stored_remaining; // data bytes of the open stored block still to copy
  int32_t owed_len;

  uint8_t owed[kOwedBytes];
  uint8_t trailer[8];
  DynamicCode dyn;         // dyn.header_len != 0: a header is prepared or being written
  SymFreq lit_len_freq[kLitLenSymbols];
  SymFreq dist_freq[kDistSymbols];

  int32_t head[kHashSize];
  uint16_t prev[kHashSize];   // chain links (chain_link), by position mod 32,768
  uint8_t window[kWindowBytes];
  LZ77Pair pair_buffer[kEncoderPairCapacity];
};

struct EncoderState {
  LZ77StateHeader common;  // first: the shared accessors cast the state to it
  EncoderBody b;
};

static_assert(offsetof(EncoderState, common) == 0);
static_assert(sizeof(EncoderState) <= static_cast<size_t>(kEncodeStateBytes));
// The common part holds one pointer and three 32-bit words: 16 bytes with
// 32-bit pointers, 24 with 64-bit ones. The body is pointer-free.
constexpr size_t layout_bytes(size_t header_bytes) {
  return (header_bytes + alignof(EncoderBody) - 1) / alignof(EncoderBody) * alignof(EncoderBody) +
         sizeof(EncoderBody);
}
static_assert(layout_bytes(16) <= static_cast<size_t>(kEncodeStateBytes), "32-bit layout fits");
static_assert(layout_bytes(24) <= static_cast<size_t>(kEncodeStateBytes), "64-bit layout fits");

inline EncoderState* state_of(LZ77EncodeState* s) { return reinterpret_cast<EncoderState*>(s); }

// ---- RFC 1951 symbol tables ------------------------------------------------

struct DeflateTables {
  uint8_t length_symbol[256];   // length - 3 -> length code index 0..28
  uint8_t dist_symbol[512];     // [d-1] for d <= 256, [256 + ((d-1) >> 7)] above
  uint16_t length_base[29];
  uint8_t length_extra[29];
  uint16_t dist_base[30];
  uint8_t dist_extra[30];
  uint8_t fixed_lit_len_bits[288];
  Code fixed_lit_len[kLitLenSymbols];
  Code fixed_length[256];       // fixed code of each match length, extra bits included
  Code fixed_dist_near[256];     // fixed code of each distance 1..256, extra bits included
  Code fixed_dist[kDistSymbols];
};
const DeflateTables& deflate_tables();

// The four tables a block's pairs are coded with.
struct CodeSet {
  const Code* lit_len;
  const Code* length;
  const Code* dist_near;
  const Code* dist;
};
CodeSet fixed_code_set();

enum class LoopVariant : int;
// Makes the block writers run the given build of their bulk coder (tests
// compare them); false, with nothing changed, when it is not usable here.
bool use_encoder_loops(LoopVariant v);
LoopVariant encoder_loops();
CodeSet dynamic_code_set(const DynamicCode& code);

// ---- code construction (encode_huffman.cpp) --------------------------------

// Code lengths of m symbols with limit `limit`, using work[0..m) as the
// (symbol, frequency) array; lengths[0..m) receives 0 for unused symbols.
void build_code_lengths(const uint32_t* freq, int m, int limit, uint8_t* lengths, SymFreq* work);
// Canonical codes (RFC 1951 3.2.2), bit-reversed.
void build_canonical_codes(const uint8_t* lengths, int m, Code* codes);
// Run-length codes lengths[0..count); returns the number of symbols written
// to sym/extra (each needs room for count entries).
int run_length_code(const uint8_t* lengths, int count, uint8_t* sym, uint8_t* extra);

// Symbol frequencies of a block (end-of-block counted once) and its match
// bytes, for the dynamic code and the block-type costs. False when some pair
// is invalid (as pairs_valid); the counts are then meaningless.
struct BlockStats {
  uint32_t lit_len[kLitLenSymbols];
  uint32_t dist[kDistSymbols];
  uint64_t match_bytes;
  uint64_t literals;
};
bool count_block(const LZ77Pair* pairs, int32_t n, BlockStats* stats);

// Builds the dynamic code for `stats` and its block header (BFINAL =
// final_block) behind the given pending bits (bit_count < 8): the whole bytes
// go to out->header, the last bits stay in out->bits/bit_count.
void prepare_dynamic_block(const BlockStats& stats, bool final_block, uint64_t bits, int bit_count,
                           SymFreq* lit_work, SymFreq* dist_work, DynamicCode* out);

// ---- shared helpers ----------------------------------------------------------

// Every pair a literal 0..255 or a match of length 3..258 and distance 1..32768.
bool pairs_valid(const LZ77Pair* pairs, int32_t n);

// Gives back the bit buffer saved before an unused prepared header.
void discard_prepared_header(EncoderState* st);

// Subtracts d (a multiple of 32768) from every head entry, clamping at the
// empty marker, and from the window start (chain links are distances).
void renumber_positions(EncoderState* st, int32_t d);

}  // namespace veks::deflate
