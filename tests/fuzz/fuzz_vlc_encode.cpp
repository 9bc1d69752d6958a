// Variable-length encoder round trip. Byte 0 gives the record count and the
// start bit offset, byte 1 the decoder's level widths; then come the records
// (value: two bytes, length: one byte) and the values to code, as record
// indices. The code words are the canonical code of the lengths, so they can
// be decoded whenever the lengths fit a prefix code. The block and the
// single-value writer must give the same bits, filling exactly the counted
// bits in a buffer that ends at a guard page, keeping the bits before the
// start and setting the rest of the last byte to ones; a value without a
// record must be refused with nothing written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_encode_util.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

constexpr int32_t kMaxValues = 1 << 15;

// Canonical codes for the lengths (shorter first); false when they
// over-subscribe (the codes are then still distinct, but not prefix-free).
bool assign_codes(std::vector<VLCCodeRecord>& recs) {
  std::vector<size_t> order(recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return recs[a].codeLength < recs[b].codeLength; });
  uint64_t code = 0;
  int32_t len = recs[order[0]].codeLength;
  bool prefix_free = true;
  for (size_t k = 0; k < order.size(); ++k) {
    VLCCodeRecord& r = recs[order[k]];
    if (k) {
      ++code;
      code <<= (r.codeLength - len);
      len = r.codeLength;
    }
    if (code >> len) prefix_free = false;
    r.code = static_cast<uint32_t>(code);
  }
  return prefix_free;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t count = 1 + (data[0] & 0x3F);
  const int32_t offset0 = (data[0] >> 6) * 2 + (data[1] & 1);  // 0..7
  if (size < 2 + 3 * static_cast<size_t>(count)) return 0;
  std::vector<VLCCodeRecord> recs(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* r = data + 2 + 3 * i;
    recs[i].value = static_cast<int16_t>(r[0] | (r[1] << 8));
    recs[i].codeLength = 1 + r[2] % 32;
  }
  const bool decodable = assign_codes(recs);
  const uint8_t* vals = data + 2 + 3 * count;
  const int32_t n = static_cast<int32_t>(std::min<size_t>(size - 2 - 3 * count, kMaxValues));
  std::vector<int16_t> values(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) values[i] = static_cast<int16_t>(recs[vals[i] % count].value);

  int32_t spec_size = 0;
  const Status gs = veksVLCEncodeGetSize_32s(recs.data(), count, &spec_size);
  if (gs != StatusOk) {
    FUZZ_CHECK(gs == StatusVLCBadArg);  // a value range too wide for int32 sizes
    return 0;
  }
  std::vector<uint8_t> spec_block(static_cast<size_t>(spec_size));
  auto* spec = reinterpret_cast<VLCEncodeSpec*>(spec_block.data());
  FUZZ_CHECK(veksVLCEncodeInit_32s(recs.data(), count, spec) == StatusOk);
  if (n == 0) return 0;

  int32_t bits = 0;
  FUZZ_CHECK(veksVLCCountBits_16s32s(values.data(), n, &bits, spec) == StatusOk && bits >= n);
  const size_t bytes = (static_cast<size_t>(offset0) + static_cast<size_t>(bits) + 7) / 8;
  zrtest::GuardedBuffer block(bytes), single(bytes);
  const uint8_t fill = static_cast<uint8_t>(data[1] | 0x11);
  std::memset(block.data(), fill, bytes);
  std::memset(single.data(), fill, bytes);

  uint8_t* p = block.data();
  int32_t off = offset0;
  FUZZ_CHECK(veksVLCEncodeBlock_16s1u(values.data(), n, &p, &off, spec) == StatusOk);
  FUZZ_CHECK((p - block.data()) * 8 + off == offset0 + bits);
  uint8_t* q = single.data();
  int32_t qoff = offset0;
  for (int32_t i = 0; i < n; ++i) FUZZ_CHECK(veksVLCEncodeOne_16s1u(values[i], &q, &qoff, spec) == StatusOk);
  FUZZ_CHECK(q - single.data() == p - block.data() && qoff == off);
  FUZZ_CHECK(std::memcmp(block.data(), single.data(), bytes) == 0);
  // Bits before the start kept; the tail of the last byte all ones.
  if (offset0) FUZZ_CHECK((block.data()[0] >> (8 - offset0)) == (fill >> (8 - offset0)));
  if (off) FUZZ_CHECK((*p & (0xFFu >> off)) == (0xFFu >> off));

  // A value no record names: refused, nothing written.
  {
    int16_t missing = 0;
    bool found = true;
    for (int32_t v = -32768; found && v <= 32767; ++v) {
      found = std::any_of(recs.begin(), recs.end(), [&](const VLCCodeRecord& r) { return r.value == v; });
      if (!found) missing = static_cast<int16_t>(v);
    }
    std::vector<int16_t> bad(values);
    bad[static_cast<size_t>(vals[0]) % bad.size()] = missing;
    zrtest::Bytes before(block.data(), block.data() + bytes);
    uint8_t* b = block.data();
    int32_t boff = offset0;
    FUZZ_CHECK(veksVLCEncodeBlock_16s1u(bad.data(), n, &b, &boff, spec) == StatusVLCBadArg);
    FUZZ_CHECK(b == block.data() && boff == offset0 && std::memcmp(before.data(), block.data(), bytes) == 0);
    FUZZ_CHECK(veksVLCEncodeOne_16s1u(missing, &b, &boff, spec) == StatusVLCBadArg && b == block.data());
  }

  if (!decodable) return 0;
  // Back through the decoder; it reads up to 8 bytes past the last code.
  static const int32_t kWidths[4][4] = {{32, 0, 0, 0}, {8, 8, 8, 8}, {5, 11, 16, 0}, {1, 3, 12, 16}};
  const int32_t* widths = kWidths[(data[1] >> 1) & 3];
  const int32_t n_widths = widths[3] ? 4 : widths[2] ? 3 : 1;
  int32_t dsize = 0;
  // (A single wide level for long codes asks for gigabytes: not here.)
  if (veksVLCDecodeGetSize_32s(recs.data(), count, widths, n_widths, &dsize) != StatusOk || dsize > (1 << 24)) return 0;
  std::vector<uint8_t> dblock(static_cast<size_t>(dsize));
  auto* dspec = reinterpret_cast<VLCDecodeSpec*>(dblock.data());
  FUZZ_CHECK(veksVLCDecodeInit_32s(recs.data(), count, widths, n_widths, dspec) == StatusOk);
  zrtest::Bytes stream(block.data(), block.data() + bytes);
  stream.resize(bytes + 8, 0xFF);
  const uint8_t* s = stream.data();
  int32_t soff = offset0;
  std::vector<int16_t> back(static_cast<size_t>(n));
  FUZZ_CHECK(veksVLCDecodeBlock_1u16s(&s, &soff, back.data(), n, dspec) == StatusOk);
  FUZZ_CHECK(s == stream.data() + (p - block.data()) && soff == off);
  // Records naming the same value: the encoder uses the first, so values agree.
  FUZZ_CHECK(back == values);
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> out;
  zrtest::Rng rng(5);
  const int counts[] = {1, 4, 20, 64};
  const uint8_t len_caps[] = {1, 3, 8, 32};
  for (int c = 0; c < 4; ++c) {
    zrtest::Bytes s{static_cast<uint8_t>((counts[c] - 1) | (c << 6)), static_cast<uint8_t>(c * 3)};
    for (int i = 0; i < counts[c]; ++i) {
      const int v = i * 37 - 500;
      s.push_back(static_cast<uint8_t>(v));
      s.push_back(static_cast<uint8_t>(v >> 8));
      s.push_back(static_cast<uint8_t>(1 + (i % len_caps[c]) + (counts[c] > 8 ? 5 : 1)));
    }
    for (int i = 0; i < 500; ++i) s.push_back(static_cast<uint8_t>(rng.below(256)));
    out.push_back(s);
  }
  return out;
}
