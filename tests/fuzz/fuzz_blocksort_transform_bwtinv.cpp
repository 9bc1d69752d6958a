// Inverse BWT (both widths) on arbitrary bytes with a hostile primary index,
// and forward/inverse round trips of the same bytes. Bytes 0..3 give the
// index as any 32-bit value; source, destination and work buffer sit
// against guard pages.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

void check_inverse(const uint8_t* last, int32_t n, int32_t index, bool small) {
  int32_t work_bytes = 0;
  if (small) {
    if (veksBWTGetSize_SmallBlock_8u(n, &work_bytes) != StatusOk) __builtin_trap();
  } else if (veksBWTInvGetSize_8u(n, &work_bytes) != StatusOk) {
    __builtin_trap();
  }
  zrtest::GuardedBuffer src(last, static_cast<size_t>(n));
  src.protect();
  zrtest::GuardedBuffer dst(static_cast<size_t>(n)), work(static_cast<size_t>(work_bytes));
  const Status s = small ? veksBWTInv_SmallBlock_8u(src.data(), dst.data(), n, index, work.data())
                         : veksBWTInv_8u(src.data(), dst.data(), n, index, work.data());
  const bool index_ok = n < 2 || (index >= 0 && index < n);
  // Arbitrary bytes need not be a transform (the walk may cycle early), so
  // only the status and the buffer bounds are checked here.
  if (s != (index_ok ? StatusOk : StatusBadSize)) __builtin_trap();
}

void check_round_trip(const uint8_t* block, int32_t n, bool small) {
  int32_t size = 0, index = -1;
  std::vector<uint8_t> last(static_cast<size_t>(n)), back(static_cast<size_t>(n));
  Status s;
  if (small) {
    veksBWTGetSize_SmallBlock_8u(n, &size);
    std::vector<uint8_t> work(static_cast<size_t>(size));
    s = veksBWTFwd_SmallBlock_8u(block, last.data(), n, &index, work.data());
  } else {
    veksBWTFwdGetSize_8u(n, &size);
    std::vector<uint8_t> work(static_cast<size_t>(size));
    s = veksBWTFwd_8u(block, last.data(), n, &index, work.data());
  }
  if (s != StatusOk || index < 0 || index >= n) __builtin_trap();
  veksBWTInvGetSize_8u(n, &size);
  std::vector<uint8_t> inv_work(static_cast<size_t>(size));
  if (veksBWTInv_8u(last.data(), back.data(), n, index, inv_work.data()) != StatusOk) __builtin_trap();
  if (std::memcmp(back.data(), block, static_cast<size_t>(n)) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 4 + 32768) return 0;
  int32_t index;
  std::memcpy(&index, data, 4);
  const uint8_t* body = data + 4;
  const int32_t n = static_cast<int32_t>(size - 4);
  // Mostly in range, so the walk itself gets exercised.
  const int32_t near = static_cast<int32_t>(static_cast<uint32_t>(index) % static_cast<uint32_t>(n + 2)) - 1;
  for (int32_t idx : {index, near}) {
    check_inverse(body, n, idx, false);
    check_inverse(body, n, idx, true);
  }
  check_round_trip(body, n, false);
  check_round_trip(body, n, true);
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  s.push_back({3, 0, 0, 0, 'n', 'n', 'b', 'a', 'a', 'a'});
  s.push_back({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});
  s.push_back({0, 0, 0, 0x80, 'x'});
  std::vector<uint8_t> periodic{7, 0, 0, 0};
  for (int i = 0; i < 999; ++i) periodic.push_back("abcab"[i % 5]);
  s.push_back(periodic);
  std::vector<uint8_t> text{100, 1, 0, 0};
  const char* words = "the quick brown fox jumps over the lazy dog and the dog sleeps ";
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>(words[i % 63]));
  s.push_back(text);
  return s;
}
