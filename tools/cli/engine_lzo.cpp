// LZO1X blocks for the lzop format: one single-stream coding call per block,
// checked decoding of whatever the file holds.
#include <zeroro.h>

#include <vector>

#include "cli/engines.h"

namespace zt {

size_t lzo_compress_bound(size_t n) { return n + n / 16 + 67; }

size_t lzo_compress(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  if (n > 0xFFFFFFFFu || cap < lzo_compress_bound(n)) throw Failure("LZO block too large");
  uint32_t state_size = 0;
  if (veksEncodeLZOGetSize(LZOMethodSingle, static_cast<uint32_t>(n), &state_size) != StatusOk)
    throw Failure("LZO encoder: no state size");
  // The position table is the whole state; keeping one per thread saves the
  // 64 KiB allocation per block.
  thread_local std::vector<uint8_t> state;
  if (state.size() < state_size) state.resize(state_size);
  auto* st = reinterpret_cast<LZOEncodeState*>(state.data());
  if (veksEncodeLZOInit_8u(LZOMethodSingle, static_cast<uint32_t>(n), st) != StatusOk)
    throw Failure("LZO encoder: init failed");
  uint32_t out_len = 0;
  if (veksEncodeLZO_8u(in, static_cast<uint32_t>(n), out, &out_len, st) != StatusOk)
    throw Failure("LZO encoder failed");
  return out_len;
}

void lzo_decompress(const uint8_t* in, size_t n, uint8_t* out, size_t expected) {
  if (n > 0xFFFFFFFFu || expected > 0xFFFFFFFFu) throw Failure("LZO block too large");
  uint32_t len = static_cast<uint32_t>(expected);
  Status s = veksDecodeLZOSafe_8u(in, static_cast<uint32_t>(n), out, &len);
  if (s != StatusOk || len != expected) throw Failure("corrupt LZO block");
}

}  // namespace zt
