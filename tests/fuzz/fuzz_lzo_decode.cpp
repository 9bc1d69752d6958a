// Safe LZO decoder on arbitrary input (streams and chunk containers): it
// must stay inside its buffers and answer Ok or StatusLZOCorrupt. Whatever
// it accepts is well formed, so the fast decoder must then give the same
// bytes into a destination of exactly the decoded size.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "frame/core_test_hooks.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& src, LZOMethod method) {
  uint32_t size = 0;
  veksEncodeLZOGetSize(method, static_cast<uint32_t>(src.size()), &size);
  std::vector<uint8_t> state(size);
  auto* st = reinterpret_cast<LZOEncodeState*>(state.data());
  veksEncodeLZOInit_8u(method, static_cast<uint32_t>(src.size()), st);
  std::vector<uint8_t> out(src.size() + src.size() / 16 + 67 * 33 + 129);
  uint32_t n = 0;
  veksEncodeLZO_8u(src.data(), static_cast<uint32_t>(src.size()), out.data(), &n, st);
  out.resize(n);
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  s.push_back(encode(zrtest::text_like(3000, 1), LZOMethodSingle));
  s.push_back(encode(zrtest::runs(2000, 2), LZOMethodSingle));
  s.push_back(encode(zrtest::random_bytes(300, 3), LZOMethodSingle));
  s.push_back(encode(zrtest::random_bytes(150, 4), LZOMethodSingle));  // one-run stream, first byte 167
  {
    veks::test::ScopedThreadCount four(4);
    s.push_back(encode(zrtest::text_like(2048, 5), LZOMethodParallel));
  }
  {
    veks::test::ScopedThreadCount two(2);
    s.push_back(encode(zrtest::skewed_bytes(1500, 6, 6), LZOMethodParallel));
  }
  // The short (M1) match forms other encoders write after literal runs.
  std::vector<uint8_t> m1 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 42};
  const auto lits = zrtest::random_bytes(2100, 7);
  m1.insert(m1.end(), lits.begin(), lits.end());
  m1.insert(m1.end(), {0x01, 0x00, 'x', 0x04, 0x00, 0x11, 0x00, 0x00});
  s.push_back(m1);
  s.push_back({0x11, 0x00, 0x00});
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  zrtest::GuardedBuffer in(data, size);
  in.protect();
  const size_t capacity = 64 * 1024;
  zrtest::GuardedBuffer out(capacity);
  uint32_t n = capacity;
  const Status s = veksDecodeLZOSafe_8u(in.data(), static_cast<uint32_t>(size), out.data(), &n);
  if (s != StatusOk) {
    if (s != StatusLZOCorrupt || n != capacity) __builtin_trap();
    return 0;
  }
  if (n > capacity) __builtin_trap();
  zrtest::GuardedBuffer exact(n);
  uint32_t m = n;
  if (veksDecodeLZO_8u(in.data(), static_cast<uint32_t>(size), exact.data(), &m) != StatusOk || m != n ||
      (n != 0 && std::memcmp(exact.data(), out.data(), n) != 0)) {
    __builtin_trap();
  }
  return 0;
}
