// First-stage RLE decoder on arbitrary bytes, and the encoder/decoder round
// trip of the same bytes split at an arbitrary point. Byte 0 sets the
// decoder's room; source and destination sit against guard pages, and the
// source is read-only.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t room = 1 + data[0] * 8;
  const int32_t body = static_cast<int32_t>(size - 1);
  zrtest::GuardedBuffer src(data + 1, static_cast<size_t>(body));
  src.protect();
  zrtest::GuardedBuffer out(static_cast<size_t>(room));
  const uint8_t* p = src.data();
  int32_t len = body, cap = room;
  const Status s = veksDecodeRLE_BZ2_8u(&p, &len, out.data(), &cap);
  if (s != StatusOk && s != StatusDstFull) __builtin_trap();
  if (cap < 0 || cap > room || len < 0 || p != src.data() + (body - len)) __builtin_trap();
  if (s == StatusOk && len != 0) __builtin_trap();

  // Round trip: any bytes, encoded in two calls (a run may straddle them).
  alignas(8) uint8_t state_bytes[264];
  auto* st = reinterpret_cast<FirstStageRLEState*>(state_bytes);
  if (veksEncodeRLEInit_BZ2_8u(st) != StatusOk) __builtin_trap();
  std::vector<uint8_t> coded(static_cast<size_t>(body) * 5 / 4 + 8);
  size_t used = 0;
  const int32_t split = data[0] % (body + 1);
  const uint8_t* in = data + 1;
  for (int32_t part : {split, body - split}) {
    if (part == 0) continue;
    int32_t in_len = part, n = static_cast<int32_t>(coded.size() - used);
    if (veksEncodeRLE_BZ2_8u(&in, &in_len, coded.data() + used, &n, st) != StatusOk || in_len != 0) __builtin_trap();
    used += static_cast<size_t>(n);
  }
  int32_t tail = 1;
  if (veksEncodeRLEFlush_BZ2_8u(coded.data() + used, &tail, st) != StatusOk) __builtin_trap();
  used += static_cast<size_t>(tail);
  const uint8_t* c = coded.data();
  int32_t c_len = static_cast<int32_t>(used);
  zrtest::GuardedBuffer back(static_cast<size_t>(body) + 1);  // one spare: exactly full reports 33
  int32_t b_len = body + 1;
  if (veksDecodeRLE_BZ2_8u(&c, &c_len, back.data(), &b_len) != StatusOk) __builtin_trap();
  if (b_len != body || std::memcmp(back.data(), data + 1, static_cast<size_t>(body)) != 0) __builtin_trap();
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  s.push_back({0, 'A', 'A', 'A', 'A', 3, 'B'});
  s.push_back({1, 'A', 'A', 'A', 'A', 255, 'A', 'A', 'A', 'A'});
  std::vector<uint8_t> runs{40};
  for (int i = 0; i < 600; ++i) runs.push_back(static_cast<uint8_t>(i / 37 % 3));
  s.push_back(runs);
  std::vector<uint8_t> counts{255};
  for (int i = 0; i < 50; ++i) counts.insert(counts.end(), {7, 7, 7, 7, static_cast<uint8_t>(250 + i % 6)});
  s.push_back(counts);
  return s;
}
