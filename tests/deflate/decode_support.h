// Shared helpers of the decoder tests: a decoder state on the heap, drivers
// that run a whole raw deflate stream through either path with given input,
// output and pair chunk sizes, and fixed-code symbols for hand-made streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deflate/decoder_internal.h"
#include "support/bit_writer.h"
#include "zeroro.h"
#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif

namespace zrdec {

using Bytes = std::vector<uint8_t>;

struct StateFree {
  void operator()(LZ77DecodeState* s) const { veksLZ77Free_8u(s); }
};
using StatePtr = std::unique_ptr<LZ77DecodeState, StateFree>;
StatePtr make_state();
inline veks::deflate::LZ77DecoderState& fields(LZ77DecodeState* s) { return *veks::deflate::decoder_of(s); }

struct Chunking {
  int32_t in_bytes;    // input handed to each call (at most)
  int32_t out_bytes;   // output room given to each call
  int32_t pair_room;   // two-stage: pairs per block-decoder call
};

struct DecodeResult {
  bool ok = false;
  std::string error;   // what went wrong, for the failure message
  Bytes out;
  size_t consumed = 0; // input bytes consumed at the stream end (trailer starts here)
};

// Decodes `stream` (raw deflate, possibly followed by other bytes) to its end,
// dispatching each block by the block-type query. `dict` may be empty.
DecodeResult decode_one_pass(const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict = {});
DecodeResult decode_two_stage(const Bytes& stream, size_t expect_size, Chunking c, const Bytes& dict = {});

// Hand-made deflate streams: least significant bit first.
using Bits = zrtest::LsbBitWriter;

// Fixed-code symbols.
void fixed_literal(Bits& b, uint32_t lit);
void fixed_end(Bits& b);
// A match with length 3..258 and distance 1..32768 in the fixed code.
void fixed_match(Bits& b, uint32_t length, uint32_t dist);


}  // namespace zrdec
