// Helpers for the LZO tests: our encoder in one call, our decoders into
// exact-size guarded buffers, and the liblzo2 peer when it is installed.
#pragma once

#include <cstdint>
#include <vector>

#include "support/test_data.h"
#include "zeroro.h"

namespace lzotest {

using zrtest::Bytes;

// Worst-case output of one stream for n input bytes.
inline size_t stream_bound(size_t n) { return n + n / 16 + 67; }

// Encodes with a freshly sized and initialised state; the thread count for
// the parallel method is whatever the core layer reports at the call.
Bytes encode(const Bytes& src, LZOMethod method);

struct Decoded {
  Status status;
  Bytes data;
};
// Decodes with the safe (or fast) decoder into a guarded buffer of exactly
// `capacity` bytes, so a write past it faults; the source is guarded too.
Decoded decode(const Bytes& src, size_t capacity, bool safe = true);

#if defined(ZR_HAVE_LZO2)
// kLzo1x999Optimized is what lzop -7..-9 write: the optimal parse at level
// 9, then the peer's in-place stream optimiser.
enum class Peer { kLzo1x1, kLzo1x1_15, kLzo1x999, kLzo1x999Optimized };
Bytes peer_compress(const Bytes& src, Peer which);
// liblzo2's checked decoder; false when it reports an error or the length
// differs from `expected_bytes`.
bool peer_decompress(const Bytes& stream, size_t expected_bytes, Bytes* out);
#endif

}  // namespace lzotest
