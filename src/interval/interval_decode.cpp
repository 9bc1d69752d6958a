// Interval-transform decoder.
//
// Every active byte waits for w more right-of occurrences before it occurs
// again; the next byte is the one with the smallest w, the lowest position
// among equals (byte 0, at position 255, counts as w = 0). The keys
// w·256 + position are kept in 16 blocks of 16 positions, each with an add
// that applies to its whole block and its minimum (add included): "one more
// right-of occurrence for every lower position" adds -256 to the blocks
// below and to the few keys of the chosen position's own block, and the
// choice is the least of 16 block minima. Exact keys are signed 64-bit: no
// value a record can hold (below 2^32) can overflow them, and they never go
// negative (a byte is chosen only when no lower one waits for less).
//
// With an output limit D up to 2^23 the steps run on 32-bit keys (see
// decode_loop.h), 16 to a vector, in the best loop this CPU has (chosen
// once; none without SSE4.1); the 64-bit loop takes what they hand over, the
// stream's end at least, and all of larger limits. Every loop gives the same
// bytes and statuses.
// D bounds the output and so the number of steps.
#include <algorithm>
#include <climits>
#include <cstring>

#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "interval/decode_loop.h"
#include "interval/interval_internal.h"
#include "zeroro/interval.h"

namespace veks::interval {
namespace {

struct Decoder : RecordDecoder {
  // ---- keys in blocks of 16 positions ----
  static constexpr uint32_t kBlock = 16;
  // Least of 16 keys by halving, for a short dependency chain.
  static int64_t least16(const int64_t* v) {
    int64_t m[8];
    for (int i = 0; i < 8; ++i) m[i] = std::min(v[i], v[i + 8]);
    for (int i = 0; i < 4; ++i) m[i] = std::min(m[i], m[i + 4]);
    return std::min(std::min(m[0], m[2]), std::min(m[1], m[3]));
  }
  void refresh(uint32_t block) { s.block_min[block] = least16(s.leaf + block * kBlock) + s.block_add[block]; }
  int64_t key(uint32_t pos) const { return s.leaf[pos] + s.block_add[pos / kBlock]; }
  // Adds d to the keys of positions 0..end-1 and sets the key of position
  // end, refreshing its block once.
  void add_below_and_set(uint32_t end, int64_t d, int64_t key) {
    // Fixed trip counts with masks: the bounds change with every byte and
    // would be mispredicted as loop exits.
    const uint32_t block = end / kBlock;
    for (uint32_t b = 0; b < 256 / kBlock; ++b) {
      const int64_t add = b < block ? d : 0;
      s.block_add[b] += add;
      s.block_min[b] += add;
    }
    int64_t* l = s.leaf + block * kBlock;
    for (uint32_t i = 0; i < kBlock; ++i) l[i] += i < end % kBlock ? d : 0;
    s.leaf[end] = key - s.block_add[block];
    refresh(block);
  }
  int64_t least_key() const { return least16(s.block_min); }
  static_assert(256 / kBlock == 16);

  // Moves the byte just decoded (at j) past its neighbour at `other`; both
  // keep what they wait for, so their keys move with the position.
  void swap_with(uint32_t j, uint32_t other) {
    const int64_t kb = key(j), kc = key(other);
    const uint8_t b = s.byte_at[j], c = s.byte_at[other];
    const int64_t shift = int64_t{other} - int64_t{j};
    s.leaf[other] = (active(kb) ? kb + shift : kInactive) - s.block_add[other / kBlock];
    s.leaf[j] = (active(kc) ? kc - shift : kInactive) - s.block_add[j / kBlock];
    refresh(j / kBlock);
    if (other / kBlock != j / kBlock) refresh(other / kBlock);
    place(b, other);
    place(c, j);
  }

  // Parses the 256 records in place; false when one passes the source's end.
  bool read_records(uint32_t src_len) {
    uint64_t at = 0;
    for (int i = 0; i < kRecordCount; ++i) {
      if (at + kLengthBytes > src_len) return false;
      const uint32_t len = load_u32be(src + at);
      at += kLengthBytes;
      if (len > src_len - at) return false;
      s.reader[i] = {static_cast<uint32_t>(at), len, 0};
      at += len;
    }
    return true;
  }

  // The first key of every byte (exact, block adds zero) and the value
  // after it.
  void start() {
    for (int j = 0; j < 256; ++j) place(static_cast<uint8_t>(255 - j), j);
    std::memset(s.count, 0, sizeof s.count);
    std::memset(s.block_add, 0, sizeof s.block_add);
    for (int i = 0; i < kRecordCount; ++i) s.rice[i] = RiceStats{};
    for (uint32_t j = 0; j < 255; ++j) {
      uint32_t v;
      const uint8_t b = s.byte_at[j];
      s.leaf[j] = value(255 - b, &v) ? int64_t{v} * 256 + j : kInactive;
      s.ahead[b] = s.leaf[j] != kInactive && value(255 - b, &v) ? v : kNoValue;
    }
    uint32_t zeros = 0;
    s.zeros_left = value(255, &zeros) ? zeros : 0;
    s.leaf[255] = s.zeros_left ? 255 : kInactive;
  }

  Status run(uint8_t* dst, int32_t strategy, DecodeProgress* at) {
    for (uint32_t b = 0; b < 256 / kBlock; ++b) refresh(b);
    const Reorder reorder = reorder_of(strategy);
    const uint64_t skip = primes(strategy) ? 256 : 0;
    for (uint64_t element = at->element;; ++element) {
      const int64_t top = least_key();
      if (!active(top)) break;
      const uint32_t j = static_cast<uint32_t>(top & 255);
      const uint8_t b = s.byte_at[j];
      ++s.count[b];
      add_below_and_set(j, -256, next_key(b, j));
      if (element < skip) continue;
      const uint64_t index = element - skip;
      ZR_RETURN_IF(index >= static_cast<uint64_t>(s.max_dst), StatusBadSize);
      dst[index] = b;
      at->written = static_cast<int32_t>(index + 1);
      if (reorder == Reorder::kLeft && j >= 1 && j <= 254 && s.count[b] > s.count[s.byte_at[j - 1]])
        swap_with(j, j - 1);
      else if (reorder == Reorder::kRight && j <= 253 && s.count[b] > s.count[s.byte_at[j + 1]])
        swap_with(j, j + 1);
    }
    return StatusOk;
  }
};

// Narrow keys in plain loops: the reference for the ISA files.
struct Portable {
  static int32_t least16(const int32_t* v) {
    int32_t m[8];
    for (int i = 0; i < 8; ++i) m[i] = std::min(v[i], v[i + 8]);
    for (int i = 0; i < 4; ++i) m[i] = std::min(m[i], m[i + 4]);
    return std::min(std::min(m[0], m[2]), std::min(m[1], m[3]));
  }
  // The least of the block's other keys and of the other blocks do not
  // wait for the new key.
  static int32_t step(DecodeState& s, uint32_t j, int32_t key) {
    const uint32_t block = j / 16, at = j % 16;
    const int32_t add = s.add32[block];
    int32_t* l = s.leaf32 + block * 16;
    int32_t rest[16];
    for (uint32_t i = 0; i < 16; ++i) {
      l[i] += i < at ? -256 : 0;
      rest[i] = i == at ? INT32_MAX : l[i];
    }
    const int32_t block_least = std::min(least16(rest) + add, key);
    l[at] = key - add;
    for (uint32_t b = 0; b < 16; ++b) {
      const int32_t below = b < block ? -256 : 0;
      s.add32[b] += below;
      s.min32[b] += below;
      rest[b] = b == block ? INT32_MAX : s.min32[b];
    }
    s.min32[block] = block_least;
    return std::min(least16(rest), block_least);
  }
  static void set_key(DecodeState& s, uint32_t pos, int32_t key) {
    const uint32_t block = pos / 16;
    s.leaf32[pos] = key - s.add32[block];
    s.min32[block] = least16(s.leaf32 + block * 16) + s.add32[block];
  }
};

constexpr bool any_cpu(const CpuFeatures&) { return true; }
#if defined(ZERORO_SIMD)
constexpr bool has_sse41(const CpuFeatures& f) { return f.sse41; }
constexpr bool has_avx2(const CpuFeatures& f) { return f.avx2; }
#endif

constexpr NarrowVariant kNarrowVariants[] = {
#if defined(ZERORO_SIMD)
    {"avx2", narrow_loop_avx2, has_avx2},
    {"sse41", narrow_loop_sse41, has_sse41},
#endif
    {"portable", narrow_loop_portable, any_cpu},
};

}  // namespace

Status narrow_loop_portable(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy,
                            DecodeProgress* at) {
  return NarrowDecoder<Portable>{{s, src}}.run(dst, strategy, at);
}

NarrowVariantList narrow_variants() {
  return {kNarrowVariants, static_cast<int>(sizeof kNarrowVariants / sizeof kNarrowVariants[0])};
}

// In plain C++ the minima stay scalar and the narrow loop is slower than the
// 64-bit one, so without an ISA loop the decoder keeps 64-bit keys; the
// portable narrow loop is the reference the ISA loops are tested against.
NarrowLoop select_narrow_loop(const CpuFeatures& features) {
  const NarrowVariantList list = narrow_variants();
  for (int i = 0; i + 1 < list.count; ++i)
    if (list.items[i].supported(features)) return list.items[i].loop;
  return nullptr;
}

Status decode_with(NarrowLoop loop, const uint8_t* src, int32_t src_len, uint8_t* dst, int32_t* dst_len,
                   int32_t strategy, DecodeState& s) {
  Decoder decoder{{s, src}};
  ZR_RETURN_IF(!decoder.read_records(static_cast<uint32_t>(src_len)), StatusBadSize);
  decoder.start();
  DecodeProgress at;
  if (loop != nullptr && s.max_dst <= kMaxNarrowDst) ZR_RETURN_IF_ERROR(loop(s, src, dst, strategy, &at));
  ZR_RETURN_IF_ERROR(decoder.run(dst, strategy, &at));
  *dst_len = at.written;
  return StatusOk;
}

}  // namespace veks::interval

struct GITDecodeState : veks::interval::DecodeState {};

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::interval;

namespace {

Status decode_size(int32_t max_src, int32_t* size) {
  ZR_RETURN_IF(max_src < 1, StatusBadSize);
  ZR_RETURN_IF(!veks::fits_i32(256 * record_budget_bytes(max_src) + kDecodeFixedBytes, size), StatusBadSize);
  return StatusOk;
}

Status init_decoder(int32_t max_dst, GITDecodeState* state) {
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(max_dst < 1, StatusBadSize);
  state->max_dst = max_dst;
  return StatusOk;
}

}  // namespace

ZR_EXPORT Status veksDecodeGITGetSize_8u(int32_t maxSrcLen, int32_t* size) noexcept {
  ZR_CHECK_NULL(size);
  return decode_size(maxSrcLen, size);
}

ZR_EXPORT Status veksDecodeGITInit_8u(int32_t maxDstLen, GITDecodeState* state) noexcept {
  return init_decoder(maxDstLen, state);
}

ZR_EXPORT Status veksDecodeGITInitAlloc_8u(int32_t maxSrcLen, int32_t maxDstLen,
                                           GITDecodeState** state) noexcept {
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(maxSrcLen < 1 || maxDstLen < 1, StatusBadSize);
  int32_t bytes;
  ZR_RETURN_IF_ERROR(decode_size(maxSrcLen, &bytes));
  return veks::init_alloc_second_form(state, bytes,
                                      [&](GITDecodeState* s) { return init_decoder(maxDstLen, s); });
}

ZR_EXPORT Status veksDecodeGIT_8u(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t* dstLen,
                                  GITStrategy strategy, GITDecodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(dstLen);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(srcLen < 0, StatusBadSize);
  static const NarrowLoop loop = select_narrow_loop(veks::cpu_features());
  return decode_with(loop, src, srcLen, dst, dstLen, strategy, *state);
}
