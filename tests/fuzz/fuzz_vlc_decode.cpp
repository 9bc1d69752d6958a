// Builds a plain or tuple decoder from fuzzed records and widths, then
// decodes the rest of the input. Anything may be refused; nothing may be
// read or written out of bounds, a failed decode must leave the position
// where it was, and the block decoders must agree with single calls.
//
// Input: [mode][n widths][widths...][n records][records: value16 len8 code32]...[bits]
//   mode bit 0: tuple decoder; bits 1..3: G - 1; bits 4..6: B - 1; bit 7:
//   widths and lengths taken as signed bytes, so bad ones come through.
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(size_t n, const uint8_t** out) {
    if (left < n) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

// Tables larger than this are valid but too slow to build per input.
constexpr int32_t kMaxSpecBytes = 1 << 20;
// Enough for the block decoders' long-block path (8,192 values and more).
constexpr int kMaxValues = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t* head;
  if (!in.take(2, &head)) return 0;
  const uint8_t mode = head[0];
  const bool tuple = mode & 1;
  const bool raw = mode & 0x80;
  const int32_t g = 1 + ((mode >> 1) & 7), b = 1 + ((mode >> 4) & 7);
  const int n_widths = head[1] & 15;
  const uint8_t* wbytes;
  if (!in.take(n_widths, &wbytes)) return 0;
  std::vector<int32_t> widths(n_widths + 1);  // never empty, so the pointer is real
  for (int i = 0; i < n_widths; ++i)
    widths[i] = raw ? static_cast<int8_t>(wbytes[i]) : 1 + (wbytes[i] & 15);
  const uint8_t* nrec;
  if (!in.take(1, &nrec)) return 0;
  std::vector<VLCCodeRecord> records(*nrec + 1);
  for (int i = 0; i < *nrec; ++i) {
    const uint8_t* r;
    if (!in.take(7, &r)) return 0;
    const int32_t len = raw ? static_cast<int8_t>(r[2]) : 1 + (r[2] & 31);
    const uint32_t code = uint32_t{r[3]} << 24 | uint32_t{r[4]} << 16 | uint32_t{r[5]} << 8 | r[6];
    records[i] = {static_cast<int16_t>(r[0] << 8 | r[1]), code, len};
  }

  int32_t spec_size = 0;
  const Status sized = tuple ? veksVLCDecodeUTupleGetSize_32s(records.data(), *nrec, widths.data(), n_widths, g, b,
                                                              &spec_size)
                             : veksVLCDecodeGetSize_32s(records.data(), *nrec, widths.data(), n_widths, &spec_size);
  if (sized != StatusOk) {
    if (sized != StatusVLCBadTable && sized != StatusBadArg) __builtin_trap();
    return 0;
  }
  if (spec_size < 88 || spec_size > kMaxSpecBytes) return 0;
  zrtest::GuardedBuffer block(static_cast<size_t>(spec_size));
  auto* spec = reinterpret_cast<VLCDecodeSpec*>(block.data());
  const Status built = tuple ? veksVLCDecodeUTupleInit_32s(records.data(), *nrec, widths.data(), n_widths, g, b, spec)
                             : veksVLCDecodeInit_32s(records.data(), *nrec, widths.data(), n_widths, spec);
  if (built != StatusOk) {
    if (built != StatusVLCBadTable) __builtin_trap();
    return 0;
  }
  int max_len = 0;
  for (int i = 0; i < *nrec; ++i) max_len = records[i].codeLength > max_len ? records[i].codeLength : max_len;
  const int max_step = max_len + (tuple ? g : 0);

  // The stream, then the 8 bytes a decoder may read past a code's last byte.
  const size_t stream_bytes = in.left;
  std::vector<uint8_t> padded(in.p, in.p + stream_bytes);
  padded.resize(stream_bytes + 8, 0);
  zrtest::GuardedBuffer src(padded.data(), padded.size());
  src.protect();

  // Single calls while the position is inside the stream.
  const int per = tuple ? g : 1;
  std::vector<int16_t> one;
  const uint8_t* p = src.data();
  int32_t off = 0;
  while (static_cast<size_t>(p - src.data()) < stream_bytes && static_cast<int>(one.size()) < kMaxValues) {
    int16_t out[8];
    const uint8_t* q = p;
    int32_t qoff = off;
    const Status s = tuple ? veksVLCDecodeUTupleOne_1u16s(&q, &qoff, out, spec)
                           : veksVLCDecodeOne_1u16s(&q, &qoff, out, spec);
    if (s == StatusVLCBadTable) {
      if (q != p || qoff != off) __builtin_trap();
      break;
    }
    if (s != StatusOk || qoff < 0 || qoff > 7) __builtin_trap();
    const int64_t step = (q - p) * 8 + qoff - off;
    if (step < 1 || step > max_step) __builtin_trap();
    one.insert(one.end(), out, out + per);
    p = q;
    off = qoff;
  }
  if (one.empty()) return 0;

  // The block decoder over the same values gives the same values and end.
  zrtest::GuardedBuffer dst(one.size() * sizeof(int16_t));
  auto* values = reinterpret_cast<int16_t*>(dst.data());
  const uint8_t* bp = src.data();
  int32_t boff = 0;
  const int32_t n = static_cast<int32_t>(one.size());
  const Status s = tuple ? veksVLCDecodeUTupleBlock_1u16s(&bp, &boff, values, n, spec)
                         : veksVLCDecodeBlock_1u16s(&bp, &boff, values, n, spec);
  if (s != StatusOk || bp != p || boff != off) __builtin_trap();
  if (std::memcmp(values, one.data(), one.size() * sizeof(int16_t)) != 0) __builtin_trap();
  return 0;
}

namespace zrfuzz {

std::vector<std::vector<uint8_t>> seeds() {
  struct Rec {
    int16_t value;
    uint8_t len;
    uint32_t code;
  };
  auto make = [](uint8_t mode, std::vector<uint8_t> widths, std::vector<Rec> recs, std::vector<uint8_t> bits) {
    std::vector<uint8_t> s = {mode, static_cast<uint8_t>(widths.size())};
    for (uint8_t w : widths) s.push_back(w);
    s.push_back(static_cast<uint8_t>(recs.size()));
    for (const Rec& r : recs) {
      const uint16_t v = static_cast<uint16_t>(r.value);
      for (uint8_t x : {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), static_cast<uint8_t>(r.len - 1),
                        static_cast<uint8_t>(r.code >> 24), static_cast<uint8_t>(r.code >> 16),
                        static_cast<uint8_t>(r.code >> 8), static_cast<uint8_t>(r.code)})
        s.push_back(x);
    }
    for (uint8_t x : bits) s.push_back(x);
    return s;
  };
  std::vector<std::vector<uint8_t>> out;
  // Three codes, one level, and the same with 1-bit levels.
  out.push_back(make(0, {1}, {{10, 1, 0}, {20, 2, 2}, {30, 2, 3}}, {0x71, 0xC5, 0x3A, 0x99}));
  out.push_back(make(0, {0, 0}, {{10, 1, 0}, {20, 2, 2}, {30, 2, 3}}, {0x71, 0xC5, 0x3A, 0x99}));
  // Codes 1, 01, 001, ... up to 20 bits over 4-bit levels; a 20-bit code of zeros ends it.
  std::vector<Rec> unary;
  for (int i = 0; i < 20; ++i) unary.push_back({static_cast<int16_t>(i * 1500 - 15000), static_cast<uint8_t>(i + 1), 1});
  unary.push_back({-32768, 20, 0});
  out.push_back(make(0, {3, 3, 3, 3, 3}, unary, {0x92, 0x49, 0x00, 0x01, 0x40, 0x00, 0x00, 0x81, 0xFF}));
  // Tuples: G = 4, B = 1 (mode bits G-1 = 3, B-1 = 0), two codes.
  out.push_back(make(0x07, {0}, {{0b1011, 1, 1}, {0, 1, 0}}, {0xB4, 0x5A, 0xD2, 0x00}));
  // Tuples: G = 2, B = 4, with 8-bit-ish codes.
  out.push_back(make(0x33, {4, 4}, {{0x35, 2, 0}, {0x01, 3, 2}, {0x70, 3, 3}, {0x00, 1, 1}}, {0x13, 0x57, 0x9B, 0xDF}));
  // A long stream of the three codes, so the block decoder takes its
  // long-block path (ten thousand values and more).
  std::vector<uint8_t> many;
  for (int i = 0; i < 2500; ++i) many.push_back(static_cast<uint8_t>(0x71 + 37 * i));
  out.push_back(make(0, {1}, {{10, 1, 0}, {20, 2, 2}, {30, 2, 3}}, many));
  // Raw widths and lengths: a 0 width and a negative length come through.
  out.push_back(make(0x80, {2, 0}, {{1, 2, 1}, {2, 0xFF, 0}}, {0x00}));
  return out;
}

}  // namespace zrfuzz
