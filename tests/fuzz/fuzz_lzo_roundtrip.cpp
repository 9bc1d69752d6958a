// LZO encoder round trip: any input, coded as one stream and as a parallel
// container (thread count from the first byte), decodes to itself with both
// decoders.
#include <cstring>
#include <vector>

#include "support/test_data.h"
#include "frame/core_test_hooks.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

// Seeds are plain data, since the target does the encoding; the first byte of each also sets the
// thread count, so the 600 zeros run with one thread.
std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  return {zrtest::text_like(4000, 1), zrtest::runs(3000, 2), zrtest::random_bytes(1200, 3),
          zrtest::skewed_bytes(2500, 4, 4), std::vector<uint8_t>(600, 0)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const uint32_t len = static_cast<uint32_t>(size);
  static const uint8_t empty = 0;
  // An empty input still gets a pointer to a real byte, whatever data holds.
  const uint8_t* src = size ? data : &empty;
  // Gives 1 to 9 threads: a first byte of 10 gives 2. That byte stays part of the input.
  veks::test::ScopedThreadCount threads(size ? 1 + data[0] % 9 : 1);
  for (LZOMethod method : {LZOMethodSingle, LZOMethodParallel}) {
    uint32_t state_bytes = 0;
    if (veksEncodeLZOGetSize(method, len, &state_bytes) != StatusOk) __builtin_trap();
    std::vector<uint8_t> state(state_bytes);
    auto* st = reinterpret_cast<LZOEncodeState*>(state.data());
    if (veksEncodeLZOInit_8u(method, len, st) != StatusOk) __builtin_trap();
    // For 600 bytes this is 129 + 600 + 37 + 2144 = 2910.
    std::vector<uint8_t> coded(1 + 4 * 32 + size + size / 16 + 67 * 32);
    uint32_t coded_bytes = 0;
    if (veksEncodeLZO_8u(src, len, coded.data(), &coded_bytes, st) != StatusOk) __builtin_trap();
    for (auto decode : {veksDecodeLZOSafe_8u, veksDecodeLZO_8u}) {
      std::vector<uint8_t> back(size + 1);
      // Passed in as the room, one less than the buffer holds, and read back as the decoded
      // length.
      uint32_t n = len;
      if (decode(coded.data(), coded_bytes, back.data(), &n) != StatusOk || n != len ||
          (size && std::memcmp(back.data(), data, size) != 0)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
