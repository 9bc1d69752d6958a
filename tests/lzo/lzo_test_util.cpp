/*
 * Runs LZO encoding and decoding in one call each for the tests, with liblzo2 beside them when it
 * is built in. Encoding follows the order the API needs, size query, Init, then the coding call,
 * on one state sized for that method and length. Failed encoder steps are reported through gtest
 * expectations, while decoding hands its status back for the caller to judge.
 */
#include "lzo_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/guarded.h"

#if defined(ZR_HAVE_LZO2)
#include <lzo/lzo1x.h>
#endif

namespace lzotest {

Bytes encode(const Bytes& src, LZOMethod method) {
  uint32_t state_bytes = 0;
  EXPECT_EQ(veksEncodeLZOGetSize(method, static_cast<uint32_t>(src.size()), &state_bytes), StatusOk);
  std::vector<uint8_t> state(state_bytes);
  auto* st = reinterpret_cast<LZOEncodeState*>(state.data());
  EXPECT_EQ(veksEncodeLZOInit_8u(method, static_cast<uint32_t>(src.size()), st), StatusOk);
  // Room for the largest container: one count byte, 32 four-byte fields (the total and up to 31
  // chunk lengths), and 67 bytes of overhead for each of 32 chunk streams.
  Bytes out(1 + 4 * 32 + stream_bound(src.size()) + 67 * 32);
  uint32_t out_bytes = 0xDEADBEEF;
  // data() of an empty vector may be null, so a real address is passed with length 0.
  static const uint8_t dummy = 0;
  EXPECT_EQ(veksEncodeLZO_8u(src.empty() ? &dummy : src.data(), static_cast<uint32_t>(src.size()), out.data(),
                             &out_bytes, st),
            StatusOk);
  out.resize(out_bytes);
  return out;
}

Decoded decode(const Bytes& src, size_t capacity, bool safe) {
  zrtest::GuardedBuffer in(src.data(), src.size());
  in.protect();
  zrtest::GuardedBuffer out(capacity);
  // Goes in as the capacity and comes back as the decoded length on success.
  uint32_t out_bytes = static_cast<uint32_t>(capacity);
  const Status s = safe ? veksDecodeLZOSafe_8u(in.data(), static_cast<uint32_t>(src.size()), out.data(), &out_bytes)
                        : veksDecodeLZO_8u(in.data(), static_cast<uint32_t>(src.size()), out.data(), &out_bytes);
  Decoded d{s, {}};
  if (s == StatusOk) {
    d.data.assign(out.data(), out.data() + out_bytes);
  } else {
    EXPECT_EQ(out_bytes, capacity) << "the length must stay unchanged on failure";
  }
  return d;
}

#if defined(ZR_HAVE_LZO2)
Bytes peer_compress(const Bytes& src, Peer which) {
  // The static runs lzo_init once, on the first call; later calls check the kept result.
  static const bool ready = lzo_init() == LZO_E_OK;
  EXPECT_TRUE(ready);
  std::vector<uint8_t> work(LZO1X_999_MEM_COMPRESS);
  Bytes out(stream_bound(src.size()) + 64);
  lzo_uint out_bytes = out.size();
  int r = LZO_E_ERROR;
  switch (which) {
    case Peer::kLzo1x1:
      r = lzo1x_1_compress(src.data(), src.size(), out.data(), &out_bytes, work.data());
      break;
    case Peer::kLzo1x1_15:
      r = lzo1x_1_15_compress(src.data(), src.size(), out.data(), &out_bytes, work.data());
      break;
    case Peer::kLzo1x999:
      r = lzo1x_999_compress(src.data(), src.size(), out.data(), &out_bytes, work.data());
      break;
    case Peer::kLzo1x999Optimized: {
      r = lzo1x_999_compress_level(src.data(), src.size(), out.data(), &out_bytes, work.data(), nullptr, 0, nullptr,
                                   9);
      Bytes scratch(src.size() + 1);
      // The optimiser decodes into scratch while it rewrites out in place, so scratch needs the
      // full source size. It is skipped after a failed compression, which keeps the first error in
      // r.
      lzo_uint scratch_bytes = src.size();
      if (r == LZO_E_OK) r = lzo1x_optimize(out.data(), out_bytes, scratch.data(), &scratch_bytes, nullptr);
      break;
    }
  }
  EXPECT_EQ(r, LZO_E_OK);
  out.resize(out_bytes);
  return out;
}

bool peer_decompress(const Bytes& stream, size_t expected_bytes, Bytes* out) {
  out->assign(expected_bytes + 1, 0);  // one spare byte: a longer output is reported as such
  lzo_uint out_bytes = out->size();
  const int r = lzo1x_decompress_safe(stream.data(), stream.size(), out->data(), &out_bytes, nullptr);
  out->resize(out_bytes);
  return r == LZO_E_OK && out_bytes == expected_bytes;
}
#endif

}  // namespace lzotest
