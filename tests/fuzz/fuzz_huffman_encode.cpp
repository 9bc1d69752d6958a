// Byte Huffman encoder round trip. Byte 0 adds weights that stretch the code
// (up to the 32-bit limit) and picks the piece sizes, byte 1 the packing
// room; the rest is the input. The length table must pack and unpack to
// itself; the input coded in one call, and in pieces, must fill no more than
// the size query's bound (each output sits right against a guard page) and
// decode back to the input; single-value coding must agree with the stream.
#include <cstring>
#include <vector>

#include "fuzz_encode_util.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

constexpr size_t kMaxInput = 1 << 17;

// Encoder (0) and decoder (1) states.
ByteHuffmanState* state(int which) {
  static std::vector<uint64_t> blocks[2] = {std::vector<uint64_t>(2596 / 8 + 1), std::vector<uint64_t>(2596 / 8 + 1)};
  return reinterpret_cast<ByteHuffmanState*>(blocks[which].data());
}

int32_t enc_bound(const int32_t* lens, int32_t n) {
  int32_t enc = 0;
  FUZZ_CHECK(veksHuffGetDstBuffSize_8u(lens, n, &enc, nullptr) == StatusOk);
  return enc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size - 2 > kMaxInput) return 0;
  const uint8_t sel = data[0];
  const uint8_t* const src = data + 2;
  const int32_t n = static_cast<int32_t>(size - 2);
  int32_t freq[256] = {};
  for (int32_t i = 0; i < n; ++i) ++freq[src[i]];
  if (sel & 0x80) {
    // Fibonacci-like weights on a few values give the longest codes.
    int32_t a = 1, b = 1;
    for (int v = sel & 0x1F, k = 0; k < 34 && b < (1 << 29); ++k, v = (v + 7) & 0xFF) {
      freq[v] += a;
      const int32_t c = a + b;
      a = b;
      b = c;
    }
  }
  ByteHuffmanState* st = state(0);
  const Status is = veksEncodeHuffInit_8u(freq, st);
  if (is == StatusCodeTooLong) return 0;
  FUZZ_CHECK(is == StatusOk);
  int32_t lens[256];
  FUZZ_CHECK(veksHuffGetLenCodeTable_8u(lens, st) == StatusOk);

  // Length table: packed into the room byte 1 picks (too small must say so).
  {
    const int32_t room = 1 + data[1] % 160;
    zrtest::GuardedBuffer packed(static_cast<size_t>(room));
    int32_t got = room;
    const Status ps = veksHuffLenCodeTablePack_8u(lens, packed.data(), &got);
    FUZZ_CHECK((ps == StatusOk || ps == StatusBadSize) && got >= 0 && got <= room);
    if (ps == StatusOk) {
      packed.protect();
      int32_t used = got;
      int32_t back[256];
      FUZZ_CHECK(veksHuffLenCodeTableUnpack_8u(packed.data(), &used, back) == StatusOk && used == got);
      FUZZ_CHECK(std::memcmp(back, lens, sizeof lens) == 0);
    }
  }

  // One call plus the final bits, into exactly the bound.
  const int32_t bound = enc_bound(lens, n);
  zrtest::Bytes whole;
  {
    zrtest::GuardedBuffer out(static_cast<size_t>(bound));
    int32_t w = 0, f = 0;
    FUZZ_CHECK(veksEncodeHuff_8u(src, n, out.data(), &w, st) == StatusOk);
    FUZZ_CHECK(w >= 0 && w % 4 == 0 && w <= bound);
    FUZZ_CHECK(veksEncodeHuffFinal_8u(out.data() + w, &f, st) == StatusOk);
    FUZZ_CHECK(f >= 0 && f <= 4 && w + f <= bound);
    whole.assign(out.data(), out.data() + w + f);
  }

  // In pieces, each into its own bound plus the 4 bytes of a continued stream.
  FUZZ_CHECK(veksEncodeHuffInit_8u(freq, st) == StatusOk);
  {
    zrfuzz::Pieces pieces(sel >> 5, sel * 17u + data[1]);
    static zrfuzz::Slot* slot = new zrfuzz::Slot(kMaxInput * 4 + 64);
    zrtest::Bytes cut;
    for (int32_t at = 0; at < n;) {
      const int32_t len = pieces.next(n - at);
      const int32_t room = enc_bound(lens, len) + 4;
      uint8_t* const out = slot->room(static_cast<size_t>(room));
      int32_t w = 0;
      FUZZ_CHECK(veksEncodeHuff_8u(src + at, len, out, &w, st) == StatusOk && w >= 0 && w <= room);
      cut.insert(cut.end(), out, out + w);
      at += len;
    }
    uint8_t* const fin = slot->room(4);
    int32_t f = 0;
    FUZZ_CHECK(veksEncodeHuffFinal_8u(fin, &f, st) == StatusOk && f >= 0 && f <= 4);
    cut.insert(cut.end(), fin, fin + f);
    FUZZ_CHECK(cut == whole);
  }

  // Back through the decoder.
  {
    ByteHuffmanState* ds = state(1);
    FUZZ_CHECK(veksDecodeHuffInit_8u(lens, ds) == StatusOk);
    zrtest::GuardedBuffer back(static_cast<size_t>(n));
    int32_t got = n;
    FUZZ_CHECK(veksDecodeHuff_8u(whole.data(), static_cast<int32_t>(whole.size()), back.data(), &got, ds) == StatusOk);
    FUZZ_CHECK(got == n && std::memcmp(back.data(), src, static_cast<size_t>(n)) == 0);
  }

  // Single values at bit offsets: the code of src[i] written at offset o
  // reads back as src[i], and the bits before it are kept.
  ByteHuffmanState* ds = state(1);
  for (int32_t i = 0; i < n && i < 16; ++i) {
    const int32_t off = (sel + i) & 7;
    uint8_t buf[8];
    std::memset(buf, 0xA5, sizeof buf);
    FUZZ_CHECK(veksEncodeHuffOne_8u(src[i], buf, off, st) == StatusOk);
    FUZZ_CHECK(off == 0 || (buf[0] >> (8 - off)) == (0xA5 >> (8 - off)));
    const int32_t end_byte = (off + lens[src[i]] + 7) / 8;
    for (int32_t k = end_byte; k < 8; ++k) FUZZ_CHECK(buf[k] == 0xA5);
    uint8_t v = 0;
    FUZZ_CHECK(veksDecodeHuffOne_8u(buf, off, &v, ds) == StatusOk && v == src[i]);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes inputs[] = {zrtest::text_like(3000, 1), zrtest::skewed_bytes(2000, 3, 2),
                                  zrtest::random_bytes(1000, 3), zrtest::Bytes(50, 'a')};
  const uint8_t selectors[][2] = {{0x03, 150}, {0x95, 20}, {0x60, 80}, {0xE1, 3}};
  for (size_t i = 0; i < 4; ++i) {
    zrtest::Bytes s(selectors[i], selectors[i] + 2);
    s.insert(s.end(), inputs[i].begin(), inputs[i].end());
    out.push_back(s);
  }
  return out;
}
