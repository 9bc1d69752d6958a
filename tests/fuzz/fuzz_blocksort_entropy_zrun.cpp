// Zero-run decoder on arbitrary symbols, and the zero-run round trip on
// arbitrary positions. Byte 0 sets the decoder's room. Symbols come from
// byte pairs, mostly digits so that long and hostile runs are common; the
// destination sits against a guard page.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t room = 1 + data[0] * 4;
  std::vector<uint16_t> syms;
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint16_t v = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
    syms.push_back(v & 0x8000 ? static_cast<uint16_t>(v & 0x1FF) : static_cast<uint16_t>(v & 1));
  }
  zrtest::GuardedBuffer out(static_cast<size_t>(room));
  size_t pos = 0;
  while (pos < syms.size()) {
    const uint16_t* src = syms.data() + pos;
    int32_t len = static_cast<int32_t>(syms.size() - pos);
    int32_t cap = room;
    const Status s = veksDecodeZ1Z2_BZ2_16u8u(&src, &len, out.data(), &cap);
    if (cap < 0 || cap > room || src < syms.data() + pos) __builtin_trap();
    if (s != StatusOk && s != StatusDstFull) __builtin_trap();
    if (src == syms.data() + pos) break;  // a run bigger than the room
    pos = static_cast<size_t>(src - syms.data());
  }

  // Round trip of the input as move-to-front positions.
  const uint8_t* p = data + 1;
  int32_t plen = static_cast<int32_t>(size - 1);
  std::vector<uint16_t> coded(size);
  int32_t coded_len = static_cast<int32_t>(coded.size());
  uint32_t freq[257] = {};
  if (veksEncodeZ1Z2_BZ2_8u16u(&p, &plen, coded.data(), &coded_len, freq) != StatusOk) __builtin_trap();
  const uint16_t* cs = coded.data();
  int32_t clen = coded_len;
  zrtest::GuardedBuffer back(size - 1);
  int32_t blen = static_cast<int32_t>(size - 1);
  if (veksDecodeZ1Z2_BZ2_16u8u(&cs, &clen, back.data(), &blen) != StatusOk) __builtin_trap();
  if (blen != static_cast<int32_t>(size - 1) || std::memcmp(back.data(), data + 1, size - 1) != 0) __builtin_trap();
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  s.push_back({3, 1, 0, 1, 0, 0x05, 0x80, 0, 0, 0, 0});
  std::vector<uint8_t> many(1 + 2 * 45, 1);  // 45 digits of weight 2
  many[0] = 255;
  s.push_back(many);
  std::vector<uint8_t> mixed{16};
  for (int i = 0; i < 300; ++i) {
    mixed.push_back(static_cast<uint8_t>(i % 7 == 0 ? i : 0));
    mixed.push_back(static_cast<uint8_t>(i % 11 == 0 ? 0x80 : 0));
  }
  s.push_back(mixed);
  return s;
}
