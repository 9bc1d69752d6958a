// The part both LZ77 state objects begin with: the caller's record of its
// pair buffer and the stage word. Both LZ77EncodeState and LZ77DecodeState
// start with an LZ77StateHeader, so one accessor serves either kind.
#pragma once

#include <cstdint>

#include "zeroro/lz77.h"

namespace veks::deflate {

struct LZ77StateHeader {
  LZ77Pair* pairs;   // the pair buffer (internal after Init, or set by SetPairs)
  int32_t pairPos;   // producing: pairs written; consuming: next pair index
  int32_t pairLen;   // producing: capacity; consuming: pairs available
  DeflateStatus status;
};

constexpr int32_t kEncoderPairCapacity = 65280;
constexpr int32_t kDecoderPairCapacity = 8192;

inline LZ77StateHeader* header_of(void* state) { return static_cast<LZ77StateHeader*>(state); }
inline const LZ77StateHeader* header_of(const void* state) {
  return static_cast<const LZ77StateHeader*>(state);
}

// Init of either state: internal buffer, position 0, full capacity, stage Init.
inline void init_header(LZ77StateHeader* h, LZ77Pair* internal, int32_t capacity) {
  h->pairs = internal;
  h->pairPos = 0;
  h->pairLen = capacity;
  h->status = DeflateStatusInit;
}

// Reset of either state: keeps `pairs` and the stage word.
inline void reset_header(LZ77StateHeader* h, int32_t capacity) {
  h->pairPos = 0;
  h->pairLen = capacity;
}

}  // namespace veks::deflate
