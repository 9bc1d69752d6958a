// Shared helpers of the decoder tests: a decoder state on the heap, drivers
// that run a whole raw deflate stream through either path with given input,
// output and pair chunk sizes, and a bit writer for hand-made streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deflate/decoder_internal.h"
#include "zeroro.h"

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

// Least-significant-bit-first writer for hand-made deflate streams.
class Bits {
 public:
  Bits& put(uint32_t value, int n);
  // A Huffman code of n bits, given most significant bit first.
  Bits& code(uint32_t code, int n);
  Bits& align();
  Bits& byte(uint8_t b) { return align().put(b, 8); }
  Bytes bytes() const;
 private:
  Bytes out_;
  uint64_t acc_ = 0;
  int count_ = 0;
  mutable Bytes tmp_;
};

// Fixed-code symbols.
void fixed_literal(Bits& b, uint32_t lit);
void fixed_end(Bits& b);
// A match with length 3..258 and distance 1..32768 in the fixed code.
void fixed_match(Bits& b, uint32_t length, uint32_t dist);

#if defined(ZR_HAVE_ZLIB)
// Raw deflate from zlib; flush_every > 0 inserts `flush` every that many bytes.
Bytes zlib_raw(const Bytes& data, int level, int strategy = 0, int window_bits = 15, const Bytes& dict = {},
               size_t flush_every = 0, int flush = 0, int mem_level = 8);
#endif

}  // namespace zrdec
