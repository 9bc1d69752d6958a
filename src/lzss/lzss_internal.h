// State layouts of the LZSS encoder and decoder. Both live in a caller block
// of kStateBytes and hold no pointers (everything is addressed from the
// state's own base), so a state may be moved or copied between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veks::lzss {

constexpr int32_t kStateBytes = 327724;
constexpr uint32_t kWindowBytes = 32768;     // reach of a distance, plus one
constexpr uint32_t kMaxDistance = 32767;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kHashSlots = 32768;
constexpr int kMaxChainTries = 16;
constexpr int kLiteralBits = 9;
constexpr int kMatchBits = 24;

// Encoder block:
//   [ fields | chain: 32768 x u32 | head: 32768 x u32 | window: 65536 bytes ]
// Stream positions are kept modulo 2^32 and compared only by unsigned
// difference, so a long stream never overflows them; every table entry
// starts 32768 behind position 0 and so ends a search.
struct EncodeState {
  uint32_t stream_pos;    // input bytes consumed since Init (mod 2^32)
  uint32_t window_start;  // stream position of window[0]
  int32_t bit_count;      // owed bits in `bits`; < 8 between calls unless the destination filled
  uint64_t bits;          // owed bits, right-aligned (the oldest is bit bit_count-1)
  uint32_t chain[kHashSlots];  // at p mod 32768: the previous position with p's hash
  uint32_t head[kHashSlots];   // per hash value: the newest position
  // window[q - window_start] is the byte of stream position q, for the last
  // 32768 positions consumed and (during a call) the call's first 258 bytes.
  // Invariant between calls: stream_pos - window_start <= kWindowRoom.
  uint8_t window[2 * kWindowBytes];
};
constexpr uint32_t kWindowRoom = 2 * kWindowBytes - kMaxMatch;

// Decoder block (uses a fraction of the reported size):
// the output history as a ring: the byte of output index t is at
// ring[t mod 32768].
struct DecodeState {
  uint32_t ring_pos;          // total bytes output, mod 32768
  uint32_t history;           // total bytes output, saturated at 32768
  int32_t bit_count;          // valid bits in `bits`, < 32
  uint32_t bits;              // unread bits, right-aligned
  uint32_t pending_distance;  // distance of a match cut short by a full destination
  uint32_t pending_length;    // bytes of it still to copy; 0 when none
  uint8_t ring[kWindowBytes];
};

static_assert(sizeof(EncodeState) <= static_cast<size_t>(kStateBytes));
static_assert(sizeof(DecodeState) <= static_cast<size_t>(kStateBytes));

}  // namespace veks::lzss
