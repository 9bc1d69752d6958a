// Multi-table Huffman encoder round trip. Byte 0 picks the alphabet size
// (2..258), byte 1 the output room and the decoder's input pieces; the rest,
// two bytes a symbol, is the block (symbols below the end-of-block symbol,
// which the target appends). The state has exactly its reported size and
// ends at a guard page (to the alignment it needs). The context and symbols
// go into a room that ends at a guard page: too small must say so and write
// nothing past it; once the room holds the most the block can take, it must
// fit, and it must decode to the same symbols.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_encode_util.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

constexpr size_t kMaxSymbols = 1 << 16;

// Code lengths reach 17 bits; the context holds at most six tables of
// 258 lengths (5 bits plus up to 2 bits per step of 1..20 from the last), the
// 3 + 15 bit counts and a unary selector of up to 6 bits per group.
int32_t most_bytes(int32_t symbols) {
  const int64_t groups = (symbols + 49) / 50;
  const int64_t bits = 17LL * symbols + 18 + 7 * groups + 6LL * (5 + 258 * 41) + 32;
  return static_cast<int32_t>(bits / 8 + 8);
}

struct Coded {
  Status status;
  zrtest::Bytes bytes;
};

Coded encode(MultiTableEncoderState* st, const std::vector<uint16_t>& syms, int32_t room0) {
  zrtest::GuardedBuffer out(static_cast<size_t>(room0));
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  int32_t room = room0;
  Status r = veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, out.data(), &room, st);
  FUZZ_CHECK(room >= 0 && room <= room0 && acc_bits >= 0 && acc_bits <= 32);
  if (r == StatusDstFull) return {r, {}};
  FUZZ_CHECK(r == StatusOk);
  int32_t used = room;
  const uint16_t* src = syms.data();
  int32_t left = static_cast<int32_t>(syms.size());
  room = room0 - used;
  if (room < 1) return {StatusDstFull, {}};
  r = veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &src, &left, out.data() + used, &room, st);
  FUZZ_CHECK(room >= 0 && room <= room0 - used && acc_bits >= 0 && acc_bits <= 32);
  FUZZ_CHECK(src - syms.data() == static_cast<ptrdiff_t>(syms.size()) - left);
  if (r == StatusDstFull) return {r, {}};
  FUZZ_CHECK(r == StatusOk && left == 0);
  used += room;
  Coded c{r, zrtest::Bytes(out.data(), out.data() + used)};
  for (; acc_bits > 0; acc_bits -= 8, acc <<= 8) c.bytes.push_back(static_cast<uint8_t>(acc >> 24));
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || (size - 2) / 2 + 1 > kMaxSymbols) return 0;
  const int32_t alphabet = 2 + data[0] % 257;
  const uint16_t eob = static_cast<uint16_t>(alphabet - 1);
  std::vector<uint16_t> syms;
  for (size_t i = 2; i + 1 < size; i += 2) {
    const uint32_t v = data[i] | (data[i + 1] << 8);
    // Mostly small values, as zero-run output has, with the whole alphabet reachable.
    syms.push_back(static_cast<uint16_t>((v & 0x8000 ? v : v % 8) % eob));
  }
  if (eob == 1) syms.assign(syms.size(), 0);
  syms.push_back(eob);
  const int32_t n = static_cast<int32_t>(syms.size());
  std::vector<uint32_t> freq(static_cast<size_t>(alphabet));
  for (uint16_t s : syms) ++freq[s];

  int32_t state_bytes = 0;
  FUZZ_CHECK(veksEncodeHuffGetSize_BZ2_16u8u(n, &state_bytes) == StatusOk);
  zrtest::GuardedBuffer block((static_cast<size_t>(state_bytes) + 7) / 8 * 8);
  auto* st = reinterpret_cast<MultiTableEncoderState*>(block.data());
  FUZZ_CHECK(veksEncodeHuffInit_BZ2_16u8u(alphabet, freq.data(), syms.data(), n, st) == StatusOk);

  const int32_t bound = most_bytes(n);
  const int32_t room = 1 + static_cast<int32_t>(static_cast<int64_t>(bound) * (data[1] & 0x1F) / 31);
  Coded c = encode(st, syms, room);
  if (c.status == StatusDstFull) {
    FUZZ_CHECK(room < bound);
    c = encode(st, syms, bound);
  }
  FUZZ_CHECK(c.status == StatusOk);

  int32_t dsize = 0;
  FUZZ_CHECK(veksDecodeHuffGetSize_BZ2_8u16u(n, &dsize) == StatusOk);
  std::vector<uint64_t> dblock(static_cast<size_t>(dsize) / 8 + 1);
  auto* ds = reinterpret_cast<MultiTableDecoderState*>(dblock.data());
  FUZZ_CHECK(veksDecodeHuffInit_BZ2_8u16u(alphabet, ds) == StatusOk);
  c.bytes.insert(c.bytes.end(), 4, 0);  // the decoder looks ahead
  zrtest::GuardedBuffer in(c.bytes.data(), c.bytes.size());
  in.protect();
  const int32_t piece = 1 + (data[1] >> 5) * 37;
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  size_t pos = 0;
  Status s = StatusSrcExhausted;
  while (s == StatusSrcExhausted && pos < c.bytes.size()) {
    const uint8_t* p = in.data() + pos;
    int32_t len = static_cast<int32_t>(std::min<size_t>(c.bytes.size() - pos, static_cast<size_t>(piece)));
    s = veksUnpackHuffContext_BZ2_8u16u(&acc, &acc_bits, &p, &len, ds);
    pos = static_cast<size_t>(p - in.data());
  }
  FUZZ_CHECK(s == StatusOk);
  std::vector<uint16_t> back(static_cast<size_t>(n) + 1);
  int32_t got = 0;
  for (int guard = 0; guard < 1 << 24; ++guard) {
    const uint8_t* p = in.data() + pos;
    int32_t len = static_cast<int32_t>(std::min<size_t>(c.bytes.size() - pos, static_cast<size_t>(piece)));
    int32_t dl = n - got;
    s = veksDecodeHuff_BZ2_8u16u(&acc, &acc_bits, &p, &len, back.data() + got, &dl, ds);
    pos = static_cast<size_t>(p - in.data());
    got += dl;
    if (s != StatusSrcExhausted) break;
    FUZZ_CHECK(pos < c.bytes.size());
  }
  FUZZ_CHECK(s == StatusOk && got == n - 1);
  back.resize(static_cast<size_t>(n - 1));
  syms.pop_back();
  FUZZ_CHECK(back == syms);
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> out;
  const int alphabets[] = {3, 20, 258, 60};
  const size_t symbols[] = {10, 300, 2000, 6000};
  zrtest::Rng rng(9);
  for (int i = 0; i < 4; ++i) {
    zrtest::Bytes s{static_cast<uint8_t>(alphabets[i] - 2), static_cast<uint8_t>(0x1F & (i * 9 + 4))};
    for (size_t k = 0; k < symbols[i]; ++k) {
      const uint32_t v = rng.below(5) ? rng.below(4) : 0x8000 | rng.below(0x8000);
      s.push_back(static_cast<uint8_t>(v));
      s.push_back(static_cast<uint8_t>(v >> 8));
    }
    out.push_back(s);
  }
  return out;
}
