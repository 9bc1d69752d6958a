// LZO1X blocks for .lzo files: one single-stream coding call per block,
// checked decoding of whatever the file holds.
#include <zeroro.h>

#include "formats_internal.h"

namespace zrf {

size_t lzo_block_bound(size_t n) { return n + n / 16 + 67; }

size_t lzo_compress_block(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
  if (n > 0xFFFFFFFFu || cap < lzo_block_bound(n)) fail(ZR_E_STATE, "LZO block too large");
  uint32_t state_size = 0;
  if (veksEncodeLZOGetSize(LZOMethodSingle, static_cast<uint32_t>(n), &state_size) != StatusOk)
    fail(ZR_E_STATE, "LZO encoder: no state size");
  // The position table is the whole state; one per thread saves an
  // allocation per block.
  thread_local std::vector<uint64_t> state;
  if (state.size() * 8 < state_size) state.resize((state_size + 7) / 8);
  auto* st = reinterpret_cast<LZOEncodeState*>(state.data());
  if (veksEncodeLZOInit_8u(LZOMethodSingle, static_cast<uint32_t>(n), st) != StatusOk)
    fail(ZR_E_STATE, "LZO encoder: init failed");
  uint32_t out_len = 0;
  if (veksEncodeLZO_8u(in, static_cast<uint32_t>(n), out, &out_len, st) != StatusOk)
    fail(ZR_E_STATE, "LZO encoder failed");
  return out_len;
}

void lzo_decompress_block(const uint8_t* in, size_t n, uint8_t* out, size_t expected) {
  if (n > 0xFFFFFFFFu || expected > 0xFFFFFFFFu) corrupt("LZO block too large");
  uint32_t len = static_cast<uint32_t>(expected);
  Status s = veksDecodeLZOSafe_8u(in, static_cast<uint32_t>(n), out, &len);
  if (s != StatusOk || len != expected) corrupt("corrupt LZO block");
}

}  // namespace zrf
