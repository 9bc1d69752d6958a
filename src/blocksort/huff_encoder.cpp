// Multi-table Huffman encoder of the .bz2 block format.
//
// A block's symbol stream is cut into groups of 50 symbols; each group is
// coded with one of 2..6 tables, named by its selector. Init starts from a
// partition of the alphabet by frequency (each table gets a slice of symbols
// for free), then refines in five rounds: every group picks its cheapest
// table, and every table is rebuilt from the groups that picked it.
//
// Group costs are summed for all six tables at once in one 64-bit word:
// table t's code length occupies bits 10t..10t+9, and a group costs at most
// 50 * 17 = 850 < 1024 per table, so the lanes never carry into each other.
//
// Code lengths are limited to 17 bits by moving leaves up the tree while
// keeping the Kraft sum at exactly 1, so every table is a complete code.
//
// Bit accumulator shared with the caller: pending bits left-aligned in a
// 32-bit word, count 0..32. Internally the frame's MSB-first writer keeps
// them, and at most 32 go back.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "blocksort/entropy_internal.h"
#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "frame/size.h"

namespace veks::blocksort {
namespace {

// The selector count field has 15 bits.
constexpr int64_t kMaxEncodeSymbols = int64_t{kMaxSelectors} * kGroupSymbols;
constexpr int kCostLaneBits = 10;

int table_count_for(int32_t symbol_count) {
  if (symbol_count < 200) return 2;
  if (symbol_count < 600) return 3;
  if (symbol_count < 1200) return 4;
  if (symbol_count < 2400) return 5;
  return 6;
}

// Huffman code lengths for weights[0..n-1] (n >= 2), limited to 17 bits.
// Ties between equal weights are broken by symbol number, so the result is
// a pure function of the weights.
void build_code_lengths(const uint32_t* counts, int n, uint8_t* lengths) {
  struct Node {
    uint64_t weight;
    uint16_t rep;
  };
  // Sorted order S (least frequent first), ties by symbol.
  uint64_t keys[kMaxAlphabet];
  for (int s = 0; s < n; ++s) {
    const uint64_t w = counts[s] == 0 ? 1 : counts[s];
    keys[s] = (w << 16) | static_cast<uint64_t>(s);
  }
  std::sort(keys, keys + n);
  uint16_t order[kMaxAlphabet];
  Node live[kMaxAlphabet];
  for (int i = 0; i < n; ++i) {
    order[i] = static_cast<uint16_t>(keys[i] & 0xFFFF);
    live[i] = {keys[i] >> 16, order[i]};
  }

  // In-place merging: positions k..n-1 are the live nodes, ascending by
  // weight; a merged node goes after every live node of weight <= its own.
  uint16_t pair_leaf[kMaxAlphabet], pair_rep[kMaxAlphabet];
  for (int k = 0; k + 1 < n; ++k) {
    const Node merged{live[k].weight + live[k + 1].weight, live[k + 1].rep};
    pair_leaf[k] = live[k].rep;
    pair_rep[k] = merged.rep;
    int j = k + 2;
    while (j < n && live[j].weight <= merged.weight) {
      live[j - 1] = live[j];
      ++j;
    }
    live[j - 1] = merged;
  }

  // Depths, root first: a node's representative carries the node's depth
  // until the node is split into its two children.
  int depth[kMaxAlphabet] = {};
  int count[64] = {};
  for (int k = n - 2; k >= 0; --k) {
    const int d = depth[pair_rep[k]] + 1;
    depth[pair_rep[k]] = d;
    depth[pair_leaf[k]] = d;
    count[d] += 2;
    count[d - 1] -= 1;
  }
  int longest = 0;
  for (int s = 0; s < n; ++s) longest = std::max(longest, depth[s]);

  if (longest > kMaxEncodeLength) {
    // Each step takes two leaves off `level`: one moves up a level, the other
    // joins a leaf at depth d (<= 16) as its sibling, which moves it to d + 1.
    // The Kraft sum stays 1.
    for (int level = longest; level > kMaxEncodeLength; --level) {
      for (int rep = (count[level] + 1) / 2; rep > 0; --rep) {
        int d = kMaxEncodeLength - 1;
        while (count[d] == 0) --d;
        count[d] -= 1;
        count[d + 1] += 2;
        count[level - 1] += 1;
      }
      count[level] = 0;
    }
    // Longest codes to the least frequent symbols.
    int i = 0;
    for (int len = kMaxEncodeLength; len >= 1; --len)
      for (int c = count[len]; c > 0 && i < n; --c) depth[order[i++]] = len;
  }
  for (int s = 0; s < n; ++s) lengths[s] = static_cast<uint8_t>(depth[s]);
}

void build_canonical_codes(const uint8_t* lengths, int n, uint32_t* codes) {
  int count[kMaxEncodeLength + 2] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  uint32_t next[kMaxEncodeLength + 2] = {};
  for (int len = 1; len <= kMaxEncodeLength; ++len) next[len + 1] = 2 * (next[len] + count[len]);
  for (int s = 0; s < n; ++s) codes[s] = next[lengths[s]]++;
}

Status encoder_init(int32_t alphabet_size, const uint32_t* freq, const uint16_t* src, int32_t src_symbols,
                    EncoderState* st) {
  for (int32_t i = 0; i < src_symbols; ++i) ZR_RETURN_IF(src[i] >= alphabet_size, StatusBadSize);

  const int n = alphabet_size;
  const int tables = table_count_for(src_symbols);
  const int32_t groups = (src_symbols + kGroupSymbols - 1) / kGroupSymbols;
  st->alphabet_size = n;
  st->table_count = tables;
  st->selector_count = groups;
  st->codes_offset = static_cast<int32_t>(offsetof(EncoderState, codes));
  st->lengths_offset = static_cast<int32_t>(offsetof(EncoderState, lengths));
  st->selectors_offset = kEncoderFixedBytes;
  uint8_t* selectors = encoder_selectors(st);

  // Initial partition: consecutive slices of the alphabet of about equal
  // total frequency, each free (length 0) in its own table.
  std::memset(st->lengths, 15, sizeof(st->lengths));
  {
    const int64_t step = (static_cast<int64_t>(src_symbols) + 4024) / tables;
    int64_t boundary = step, sum = 0;
    int t = 0;
    for (int s = 0; s < n; ++s) {
      st->lengths[t][s] = 0;
      sum += freq[s];
      if (sum > boundary) {
        if (t < tables - 1) ++t;
        boundary += step;
      }
    }
  }

  // Symbols repeat back to back after move-to-front, so one count table
  // would chain every increment through memory; even and odd positions
  // count into two, summed before the lengths are built. The cost sum is
  // split the same way.
  uint32_t counts[kMaxTables][kMaxAlphabet], counts_odd[kMaxTables][kMaxAlphabet];
  uint64_t cost_row[kMaxAlphabet];
  for (int round = 0; round < 5; ++round) {
    for (int s = 0; s < n; ++s) {
      uint64_t row = 0;
      for (int t = 0; t < tables; ++t) row |= static_cast<uint64_t>(st->lengths[t][s]) << (kCostLaneBits * t);
      cost_row[s] = row;
    }
    std::memset(counts, 0, sizeof(counts));
    std::memset(counts_odd, 0, sizeof(counts_odd));
    for (int32_t g = 0; g < groups; ++g) {
      const uint16_t* group = src + static_cast<int64_t>(g) * kGroupSymbols;
      const int size = std::min<int32_t>(kGroupSymbols, src_symbols - g * kGroupSymbols);
      uint64_t cost_even = 0, cost_odd = 0;
      int i = 0;
      for (; i + 1 < size; i += 2) {
        cost_even += cost_row[group[i]];
        cost_odd += cost_row[group[i + 1]];
      }
      if (i < size) cost_even += cost_row[group[i]];
      const uint64_t cost = cost_even + cost_odd;
      int best = 0;
      uint32_t best_cost = static_cast<uint32_t>(cost & 1023);
      for (int t = 1; t < tables; ++t) {
        const uint32_t c = static_cast<uint32_t>((cost >> (kCostLaneBits * t)) & 1023);
        if (c < best_cost) {
          best_cost = c;
          best = t;
        }
      }
      selectors[g] = static_cast<uint8_t>(best);
      uint32_t* even = counts[best];
      uint32_t* odd = counts_odd[best];
      for (i = 0; i + 1 < size; i += 2) {
        ++even[group[i]];
        ++odd[group[i + 1]];
      }
      if (i < size) ++even[group[i]];
    }
    for (int t = 0; t < tables; ++t) {
      for (int s = 0; s < n; ++s) counts[t][s] += counts_odd[t][s];
      build_code_lengths(counts[t], n, st->lengths[t]);
    }
  }
  for (int t = 0; t < tables; ++t) build_canonical_codes(st->lengths[t], n, st->codes[t]);
  return StatusOk;
}

// The writer over the caller's destination, holding at most 32 pending bits
// whenever the destination is full, so they fit back into the caller's
// accumulator: a code is taken only while that holds.
struct PendingBits {
  MsbBitWriter w;
  uint8_t* out;
  int64_t room;

  // Whole bytes out while room remains.
  void drain() {
    const int64_t k = w.flush(out, room);
    out += k;
    room -= k;
  }
  // Appends value < 2^n (n <= 32); false when the bits cannot be held once
  // the destination is full (nothing appended then).
  bool put(uint32_t value, int n) {
    if (w.count + n > 32) {
      drain();
      if (w.count + n > 32) return false;
    }
    w.put(value, static_cast<uint32_t>(n));
    return true;
  }
};

PendingBits load_pending(uint32_t bit_buf, int32_t bit_count, uint8_t* dst, int32_t room_bytes) {
  const uint64_t bits = bit_count == 0 ? 0 : bit_buf >> (32 - bit_count);
  return {{bits, static_cast<uint32_t>(bit_count)}, dst, room_bytes};
}

// Precondition: p.w.count <= 32.
void store_pending(const PendingBits& p, uint32_t* bit_buf, int32_t* bit_count) {
  *bit_buf = p.w.count == 0 ? 0 : static_cast<uint32_t>(p.w.bits << (32 - p.w.count));
  *bit_count = static_cast<int32_t>(p.w.count);
}

Status pack_context(uint32_t* bit_buf, int32_t* bit_count, uint8_t* dst, int32_t* dst_len, EncoderState* st) {
  PendingBits p = load_pending(*bit_buf, *bit_count, dst, *dst_len);
  const int32_t groups = st->selector_count;
  const uint8_t* selectors = encoder_selectors(st);
  uint8_t* mtf_values = encoder_selectors(st) + groups;
  uint8_t list[256];
  for (int i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
  mtf_forward_list(list, selectors, mtf_values, groups);

  bool ok = p.put(static_cast<uint32_t>(st->table_count), 3) && p.put(static_cast<uint32_t>(groups), 15);
  for (int32_t g = 0; ok && g < groups; ++g) {
    const int j = mtf_values[g];
    ok = p.put(((1u << j) - 1) << 1, j + 1);
  }
  for (int t = 0; ok && t < st->table_count; ++t) {
    int current = st->lengths[t][0];
    ok = p.put(static_cast<uint32_t>(current), 5);
    for (int s = 0; ok && s < st->alphabet_size; ++s) {
      const int len = st->lengths[t][s];
      for (; ok && current < len; ++current) ok = p.put(2, 2);
      for (; ok && current > len; --current) ok = p.put(3, 2);
      if (ok) ok = p.put(0, 1);
    }
  }
  p.drain();
  store_pending(p, bit_buf, bit_count);
  *dst_len = static_cast<int32_t>(p.out - dst);
  return ok ? StatusOk : StatusDstFull;
}

Status encode_symbols(uint32_t* bit_buf, int32_t* bit_count, const uint16_t** pp_src, int32_t* p_src_len, uint8_t* dst,
                      int32_t* dst_len, const EncoderState* st) {
  const uint16_t* src = *pp_src;
  const int32_t src_symbols = *p_src_len;
  for (int32_t i = 0; i < src_symbols; ++i) ZR_RETURN_IF(src[i] >= st->alphabet_size, StatusBadSize);

  const uint8_t* selectors = encoder_selectors(st);
  PendingBits p = load_pending(*bit_buf, *bit_count, dst, *dst_len);
  int32_t i = 0;
  bool ok = true;
  while (ok && i < src_symbols) {
    const int t = selectors[i / kGroupSymbols];
    const uint32_t* codes = st->codes[t];
    const uint8_t* lengths = st->lengths[t];
    const int32_t group_end = std::min<int32_t>(src_symbols, (i / kGroupSymbols + 1) * kGroupSymbols);
    // Fast path while 8 bytes of room are left: codes go into the word
    // until the next might not fit, then a whole word goes out (the bits
    // short of a byte stay). A code is taken with at most 47 bits owed and
    // 8 bytes of room, so put() would take it too, and a final drain always
    // brings the count back to 32 or fewer.
    for (; i < group_end && p.room >= 8; ++i) {
      if (p.w.count > 64 - kMaxEncodeLength) {
        uint8_t* const at = p.w.flush_fast(p.out);
        p.room -= at - p.out;
        p.out = at;
      }
      const uint16_t s = src[i];
      p.w.put(codes[s], lengths[s]);
    }
    for (; i < group_end; ++i) {
      const uint16_t s = src[i];
      if (!p.put(codes[s], lengths[s])) {
        ok = false;
        break;
      }
    }
  }
  p.drain();
  store_pending(p, bit_buf, bit_count);
  *dst_len = static_cast<int32_t>(p.out - dst);
  *pp_src = src + i;
  *p_src_len = src_symbols - i;
  return ok ? StatusOk : StatusDstFull;
}

Status encoder_get_size(int32_t max_src_len, int32_t* size) {
  ZR_CHECK_NULL(size);
  ZR_RETURN_IF(max_src_len < 1, StatusBadSize);
  const int64_t bytes = 2 * ((static_cast<int64_t>(max_src_len) + 49) / 50) + kEncoderFixedBytes;
  ZR_RETURN_IF(!fits_i32(bytes, size), StatusBadSize);
  return StatusOk;
}

Status encoder_init_checked(int32_t alphabet_size, const uint32_t* freq, const uint16_t* src, int32_t src_len,
                            MultiTableEncoderState* state) {
  ZR_CHECK_NULL(freq);
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(alphabet_size < 2 || alphabet_size > kMaxAlphabet, StatusBadSize);
  ZR_RETURN_IF(src_len < 1 || src_len > kMaxEncodeSymbols, StatusBadSize);
  return encoder_init(alphabet_size, freq, src, src_len, state);
}

}  // namespace
}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksEncodeHuffGetSize_BZ2_16u8u(int32_t maxSrcLen, int32_t* pSize) noexcept {
  return encoder_get_size(maxSrcLen, pSize);
}

ZR_EXPORT Status veksEncodeHuffInit_BZ2_16u8u(int32_t alphabetSize, const uint32_t* pFreq, const uint16_t* pSrc,
                                              int32_t srcLen, MultiTableEncoderState* pState) noexcept {
  return encoder_init_checked(alphabetSize, pFreq, pSrc, srcLen, pState);
}

ZR_EXPORT Status veksEncodeHuffInitAlloc_BZ2_16u8u(int32_t maxSrcLen, int32_t alphabetSize, const uint32_t* pFreq,
                                                   const uint16_t* pSrc, int32_t srcLen,
                                                   MultiTableEncoderState** ppState) noexcept {
  ZR_CHECK_NULL(ppState);
  int32_t bytes = 0;
  ZR_RETURN_IF_ERROR(encoder_get_size(maxSrcLen, &bytes));
  // Init cannot know the block's capacity; here it is known.
  ZR_RETURN_IF(srcLen > maxSrcLen, StatusBadSize);
  return veks::init_alloc_second_form(ppState, bytes, [&](MultiTableEncoderState* s) {
    return encoder_init_checked(alphabetSize, pFreq, pSrc, srcLen, s);
  });
}

ZR_EXPORT Status veksPackHuffContext_BZ2_16u8u(uint32_t* pBitBuf, int32_t* pBitCount, uint8_t* pDst,
                                               int32_t* pDstLen, MultiTableEncoderState* pState) noexcept {
  ZR_CHECK_NULL(pBitBuf);
  ZR_CHECK_NULL(pBitCount);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pBitCount < 0 || *pBitCount > 32, StatusBadSize);
  return pack_context(pBitBuf, pBitCount, pDst, pDstLen, pState);
}

ZR_EXPORT Status veksEncodeHuff_BZ2_16u8u(uint32_t* pBitBuf, int32_t* pBitCount, const uint16_t** ppSrc,
                                          int32_t* pSrcLen, uint8_t* pDst, int32_t* pDstLen,
                                          const MultiTableEncoderState* pState) noexcept {
  ZR_CHECK_NULL(pBitBuf);
  ZR_CHECK_NULL(pBitCount);
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pBitCount < 0 || *pBitCount > 32, StatusBadSize);
  ZR_RETURN_IF(*pSrcLen < 0, StatusBadSize);
  ZR_RETURN_IF(static_cast<int64_t>(*pSrcLen) > int64_t{kGroupSymbols} * pState->selector_count, StatusBadSize);
  return encode_symbols(pBitBuf, pBitCount, ppSrc, pSrcLen, pDst, pDstLen, pState);
}
