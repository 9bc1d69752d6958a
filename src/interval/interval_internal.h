// What the interval-transform encoder and decoder share: the adaptive
// Golomb-Rice statistics, the reordering rule and the size formulas.
//
// Rice code of x with parameter k: q = x >> k ones (q < 8), a 0, the low k
// bits. q >= 8 escapes: eight 1s, then x -= 8·2^k and k doubles while x >> k
// stays >= 8 (a 1 bit each time), a 0, then (x >> k) ones, a 0 and the low k
// bits, with the record's statistics left alone. Shift amounts are taken
// modulo 32 and k is unsigned 32-bit, wrapping, on both sides: these rules
// define stored streams.
#pragma once

#include <cstdint>

#include "frame/cpu.h"
#include "frame/size.h"
#include "zeroro/base.h"

// Always inlined: the decoder's ISA files use these, and an out-of-line copy
// built with their flags must never be what generic code links to.
#define ZR_STATS_INLINE inline __attribute__((always_inline))

namespace veks::interval {

constexpr int32_t kMinSrcBytes = 4096;
constexpr int32_t kRaisedDstBytes = 8192;
constexpr int64_t kEncodeFixedBytes = 33912;
constexpr int64_t kDecodeFixedBytes = 28824;
constexpr uint32_t kInitialK = 10;
constexpr uint32_t kEscapeQuotient = 8;
constexpr int kRecordCount = 256;
constexpr int kLengthBytes = 4;

// Hints: 0 and 1 move a byte toward position 0, 2 toward 254, 3 neither and
// skips priming; every other value primes and never reorders.
enum class Reorder { kLeft, kRight, kNone };
constexpr Reorder reorder_of(int32_t strategy) {
  return strategy == 0 || strategy == 1 ? Reorder::kLeft : strategy == 2 ? Reorder::kRight : Reorder::kNone;
}
constexpr bool primes(int32_t strategy) { return strategy != 3; }

constexpr uint32_t shift_of(uint32_t k) { return k & 31; }

struct RiceStats {
  uint32_t sum = 0, cnt = 0, n = 0, k = kInitialK;

  ZR_STATS_INLINE void before_value() {
    if (n >= 8) {
      sum >>= 1;
      cnt >>= 1;
      n = 0;
    }
  }
  // k becomes the smallest j >= 1 with cnt·2^j >= sum.
  ZR_STATS_INLINE void after_value(uint32_t x) {
    ++n;
    sum += x;
    ++cnt;
    // With a, b the top bit indices of sum and cnt, the answer is a - b or
    // a - b + 1 (at least 1): one comparison settles it, no loop.
    const int diff = (31 - __builtin_clz(sum | 1)) - (31 - __builtin_clz(cnt));
    uint32_t j = diff < 1 ? 1 : static_cast<uint32_t>(diff);
    j += (static_cast<uint64_t>(cnt) << j) < sum;
    k = j;
  }
};

// The reported sizes budget 8⌊S/8⌋ bytes for each of the 256 records.
inline int64_t record_budget_bytes(int32_t max_src) { return int64_t{max_src} / 8 * 8; }

// ---- decoder state ----

constexpr int64_t kInactive = int64_t{1} << 62;
constexpr int64_t kNoValue = -1;

// Keys narrowed to 32 bits: a key at or above kClampKey is kept as
// kClampKey + position, the rest of it in `excess`. The narrow keys are
// used while the output limit is at most kMaxNarrowDst.
constexpr int32_t kClampKey = int32_t{1} << 30;
constexpr int32_t kMaxNarrowDst = int32_t{1} << 23;

struct RecordReader {
  uint32_t offset;  // record data within the source
  uint32_t bytes;
  uint64_t bit;     // next bit to read, from the record's start
};

// Every key is w·256 + position (kInactive and below for a byte whose
// record ran out). Keys live in 16 blocks of 16 positions: a leaf holds
// the key less its block's add, a block minimum holds the least key of the
// block, add included.
struct DecodeState {
  int32_t max_dst;
  uint32_t zeros_left;       // occurrences of byte 0 still to come
  // 64-bit keys.
  int64_t leaf[256];
  int64_t block_add[16];
  int64_t block_min[16];
  // 32-bit keys: key = leaf32 + add32 of the block; the exact key is that
  // plus excess (0 for every key below kClampKey). Every narrow key keeps
  // its position in its low byte; adds stay above -2^29 (folded in before).
  int32_t leaf32[256];
  int32_t add32[16];
  int32_t min32[16];
  int64_t excess[256];
  uint32_t count[256];       // per byte, priming included
  uint8_t byte_at[256];
  uint8_t pos_of[256];
  RiceStats rice[kRecordCount];
  RecordReader reader[kRecordCount];
  // Per byte, its value after the pending one, read ahead so that reading
  // it is off the path from one choice to the next; kNoValue when its record
  // has no more.
  int64_t ahead[256];
};
static_assert(sizeof(DecodeState) <= kDecodeFixedBytes);

// Where a decoding loop stopped.
struct DecodeProgress {
  uint64_t element = 0;  // the next step (priming steps included)
  int32_t written = 0;   // output bytes so far
};

// A loop over 32-bit keys: from the exact keys in `leaf` (block adds zero)
// and `ahead`, runs until the output limit is passed (StatusBadSize) or a
// step needs the exact keys (the stream's end among them), which it then
// leaves in `leaf` with zero block adds for the 64-bit loop to go on from
// `at`.
using NarrowLoop = Status (*)(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy,
                              DecodeProgress* at);

Status narrow_loop_portable(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy,
                            DecodeProgress* at);
Status narrow_loop_sse41(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy,
                         DecodeProgress* at);
Status narrow_loop_avx2(DecodeState& s, const uint8_t* src, uint8_t* dst, int32_t strategy,
                        DecodeProgress* at);

struct NarrowVariant {
  const char* name;
  NarrowLoop loop;
  bool (*supported)(const CpuFeatures&);
};
struct NarrowVariantList {
  const NarrowVariant* items;  // best first; the last is the portable loop
  int count;
};
NarrowVariantList narrow_variants();
// The best ISA loop `features` allow; nullptr (64-bit keys) when none does.
NarrowLoop select_narrow_loop(const CpuFeatures& features);

// One decode call with the given loop; nullptr keeps 64-bit keys throughout.
Status decode_with(NarrowLoop loop, const uint8_t* src, int32_t src_len, uint8_t* dst, int32_t* dst_len,
                   int32_t strategy, DecodeState& s);

}  // namespace veks::interval
