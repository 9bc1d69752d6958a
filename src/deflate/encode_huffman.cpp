// Huffman codes for deflate blocks: the RFC 1951 symbol tables, the fixed
// code, and the dynamic code with its block header.
//
// Code lengths come from a Huffman tree over the symbols sorted by frequency
// (ties keep list order: an existing entry of equal weight stays in front of
// a new inner node), so a given block always gets the same code. Trees deeper
// than the limit (15 for literal/length and distance, 7 for the code-length
// code) are repaired by moving leaves up from the levels beyond the limit and
// pushing the deepest short leaf down, which keeps the Kraft sum at exactly 1;
// the repaired counts are then handed out least frequent symbol first.
#include <cstring>
#include <utility>

#include "deflate/encoder_internal.h"
#include "frame/bit_io.h"

#if defined(ZERORO_SIMD) && defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define ZR_COUNT_SSE2 1
#endif

namespace veks::deflate {

namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLenOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t reverse_bits(uint32_t code, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
  return r;
}

// Length and near-distance tables: each entry is the symbol's code with the
// extra bits placed above it.
void fill_derived(const DeflateTables& t, const Code* lit_len, const Code* dist, Code* length, Code* dist_near) {
  for (uint32_t len = 3; len <= 258; ++len) {
    const uint32_t ls = t.length_symbol[len - 3];
    const Code c = lit_len[257 + ls];
    length[len - 3] = {c.code | ((len - t.length_base[ls]) << c.bits), c.bits + t.length_extra[ls]};
  }
  for (uint32_t d = 1; d <= 256; ++d) {
    const uint32_t ds = t.dist_symbol[d - 1];
    const Code c = dist[ds];
    dist_near[d - 1] = {c.code | ((d - t.dist_base[ds]) << c.bits), c.bits + t.dist_extra[ds]};
  }
}

DeflateTables make_tables() {
  DeflateTables t{};
  for (int s = 0; s < 29; ++s) {
    t.length_base[s] = kLengthBase[s];
    t.length_extra[s] = kLengthExtra[s];
    if (s < 28)
      for (uint32_t len = kLengthBase[s]; len < kLengthBase[s] + (1u << kLengthExtra[s]) && len <= 258; ++len)
        t.length_symbol[len - 3] = static_cast<uint8_t>(s);
  }
  t.length_symbol[258 - 3] = 28;  // 258 has its own code, not the top of 284's range
  for (int s = 0; s < 30; ++s) {
    t.dist_base[s] = kDistBase[s];
    t.dist_extra[s] = kDistExtra[s];
    for (uint32_t d = kDistBase[s]; d < kDistBase[s] + (1u << kDistExtra[s]); ++d) {
      if (d <= 256)
        t.dist_symbol[d - 1] = static_cast<uint8_t>(s);
      else
        t.dist_symbol[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(s);
    }
  }
  uint8_t lens[288];
  for (int i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  std::memcpy(t.fixed_lit_len_bits, lens, sizeof lens);
  Code fixed[288];
  build_canonical_codes(lens, 288, fixed);
  std::memcpy(t.fixed_lit_len, fixed, sizeof t.fixed_lit_len);
  for (int s = 0; s < kDistSymbols; ++s) t.fixed_dist[s] = {reverse_bits(static_cast<uint32_t>(s), 5), 5};
  fill_derived(t, t.fixed_lit_len, t.fixed_dist, t.fixed_length, t.fixed_dist_near);
  return t;
}

bool freq_less(const SymFreq& a, const SymFreq& b) { return a.freq < b.freq; }

// Quicksort by frequency: median of three, ranges of at most 9 finished by
// moving the first-found largest entry to the end.
void sort_by_freq(SymFreq* a, int lo, int hi) {
  while (hi - lo + 1 > 9) {
    const int mid = lo + (hi - lo) / 2;
    if (freq_less(a[mid], a[lo])) std::swap(a[mid], a[lo]);
    if (freq_less(a[hi], a[lo])) std::swap(a[hi], a[lo]);
    if (freq_less(a[hi], a[mid])) std::swap(a[hi], a[mid]);
    const uint32_t pivot = a[mid].freq;
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i].freq < pivot) ++i;
      while (a[j].freq > pivot) --j;
      if (i <= j) std::swap(a[i++], a[j--]);
    }
    if (j - lo < hi - i) {
      sort_by_freq(a, lo, j);
      lo = i;
    } else {
      sort_by_freq(a, i, hi);
      hi = j;
    }
  }
  for (int end = hi; end > lo; --end) {
    int top = lo;
    for (int k = lo + 1; k <= end; ++k)
      if (a[k].freq > a[top].freq) top = k;
    std::swap(a[top], a[end]);
  }
}

// Tree depths of n >= 3 leaves sorted by ascending weight (two-queue build).
void tree_depths(const SymFreq* leaves, int n, uint8_t* depth_out) {
  uint64_t inner_weight[kLitLenSymbols];
  int parent[2 * kLitLenSymbols];
  uint8_t depth[2 * kLitLenSymbols];
  int next_leaf = 0, next_inner = 0;
  auto pick = [&](int made) -> int {
    if (next_leaf < n && (next_inner >= made || leaves[next_leaf].freq <= inner_weight[next_inner])) return next_leaf++;
    return n + next_inner++;
  };
  auto weight = [&](int node) -> uint64_t { return node < n ? leaves[node].freq : inner_weight[node - n]; };
  for (int k = 0; k < n - 1; ++k) {
    const int a = pick(k);
    const int b = pick(k);
    inner_weight[k] = weight(a) + weight(b);
    parent[a] = n + k;
    parent[b] = n + k;
  }
  const int root = 2 * n - 2;
  depth[root] = 0;
  for (int node = root - 1; node >= 0; --node) {
    const int d = depth[parent[node]] + 1;
    depth[node] = static_cast<uint8_t>(d > 255 ? 255 : d);
  }
  for (int i = 0; i < n; ++i) depth_out[i] = depth[i];
}

// Header bits go to out[0..kHeaderBytes), whole bytes as soon as they form.
struct HeaderWriter {
  LsbBitWriter w;
  uint8_t* out;
  int32_t len;
  void put(uint32_t value, uint32_t bits) {
    w.put(value, bits);
    len += static_cast<int32_t>(w.flush(out + len, kHeaderBytes - len));
  }
};

}  // namespace

const DeflateTables& deflate_tables() {
  static const DeflateTables tables = make_tables();
  return tables;
}

CodeSet fixed_code_set() {
  const DeflateTables& t = deflate_tables();
  return {t.fixed_lit_len, t.fixed_length, t.fixed_dist_near, t.fixed_dist};
}

CodeSet dynamic_code_set(const DynamicCode& code) {
  return {code.lit_len_codes, code.length_codes, code.dist_codes_near, code.dist_codes};
}

void build_canonical_codes(const uint8_t* lengths, int m, Code* codes) {
  uint32_t count[16] = {};
  for (int i = 0; i < m; ++i) ++count[lengths[i]];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < m; ++i) {
    const uint32_t len = lengths[i];
    codes[i] = {len ? reverse_bits(next[len]++, len) : 0u, len};
  }
}

void build_code_lengths(const uint32_t* freq, int m, int limit, uint8_t* lengths, SymFreq* work) {
  for (int i = 0; i < m; ++i) {
    work[i] = {static_cast<uint32_t>(i), freq[i]};
    lengths[i] = 0;
  }
  // Used symbols to the front, exchanging from both ends.
  int lo = 0, hi = m - 1;
  for (;;) {
    while (lo <= hi && work[lo].freq != 0) ++lo;
    while (hi > lo && work[hi].freq == 0) --hi;
    if (lo >= hi) break;
    std::swap(work[lo++], work[hi--]);
  }
  int used = 0;
  while (used < m && work[used].freq != 0) ++used;

  if (used < 2) {
    // A code needs two symbols: pair the used one (if any) with 1, or with 0
    // when the used one is 1.
    const uint32_t only = used == 1 ? work[0].symbol : 0u;
    const uint32_t other = used == 1 ? (only == 1 ? 0u : 1u) : 1u;
    lengths[only] = 1;
    lengths[other] = 1;
    return;
  }
  if (used == 2) {
    lengths[work[0].symbol] = 1;
    lengths[work[1].symbol] = 1;
    return;
  }
  sort_by_freq(work, 0, used - 1);
  uint8_t depth[kLitLenSymbols];
  tree_depths(work, used, depth);
  int max_depth = 0;
  for (int i = 0; i < used; ++i) max_depth = depth[i] > max_depth ? depth[i] : max_depth;
  if (max_depth <= limit) {
    for (int i = 0; i < used; ++i) lengths[work[i].symbol] = depth[i];
    return;
  }
  uint32_t bl_count[256] = {};
  for (int i = 0; i < used; ++i) ++bl_count[depth[i]];
  for (int level = max_depth; level > limit; --level) {
    for (uint32_t times = (bl_count[level] + 1) / 2; times > 0; --times) {
      int j = limit - 1;
      while (j > 1 && bl_count[j] == 0) --j;
      --bl_count[j];
      bl_count[j + 1] += 2;
      ++bl_count[level - 1];
    }
    bl_count[level] = 0;
  }
  int next = 0;
  for (int len = limit; len >= 1; --len)
    for (uint32_t c = 0; c < bl_count[len] && next < used; ++c) lengths[work[next++].symbol] = static_cast<uint8_t>(len);
}

int run_length_code(const uint8_t* lengths, int count, uint8_t* sym, uint8_t* extra) {
  int out = 0;
  int prev = -1;
  int i = 0;
  auto emit = [&](int s, int x) {
    sym[out] = static_cast<uint8_t>(s);
    extra[out] = static_cast<uint8_t>(x);
    ++out;
  };
  while (i < count) {
    const int len = lengths[i];
    if (len == 0) {
      int run = 1;
      while (i + run < count && run < 138 && lengths[i + run] == 0) ++run;
      if (run < 3)
        for (int k = 0; k < run; ++k) emit(0, 0);
      else if (run <= 10)
        emit(17, run - 3);
      else
        emit(18, run - 11);
      i += run;
      prev = 0;
    } else if (len == prev) {
      int run = 1;
      while (i + run < count && run < 6 && lengths[i + run] == len) ++run;
      if (run < 3)
        for (int k = 0; k < run; ++k) emit(len, 0);
      else
        emit(16, run - 3);
      i += run;
    } else {
      emit(len, 0);
      prev = len;
      ++i;
    }
  }
  return out;
}

bool count_block(const LZ77Pair* pairs, int32_t n, BlockStats* stats) {
  const DeflateTables& t = deflate_tables();
  std::memset(stats, 0, sizeof *stats);
  // The pass counts raw values, not symbols, and maps them to symbols once
  // at the end: per pair that leaves two increments and no table lookup.
  //   value slot: a literal's byte 0..255, a match's length - 3 at 256..511;
  //   distance slot: off - 1 below 256, 256 + ((off - 1) >> 7) above, and
  //   the spare slot 512 for a literal.
  // Selections are masks, not conditions (the compiler would branch, and
  // literals and matches mix unpredictably). Four partial histograms break
  // the store-to-load chain on runs of one value. Validity is gathered by
  // OR: every valid length part is below 256 and every offset - 1 below 32768.
  constexpr int kValueSlots = 512;
  constexpr int kDistSlots = 513;
  uint32_t lit[4][kValueSlots] = {};
  uint32_t dist[4][kDistSlots] = {};
  uint32_t len_or = 0, off_or = 0;
  auto one = [&](int k, LZ77Pair pr) __attribute__((always_inline)) {
    const uint32_t len = pr.length, off = pr.offset;
    const uint32_t m = 0u - static_cast<uint32_t>(off != 0);  // all ones for a match
    const uint32_t len_part = len - (3 & m);
    const uint32_t d = off - 1;
    len_or |= len_part;
    off_or |= d & m;
    const uint32_t far = 0u - static_cast<uint32_t>(d >= 256);
    const uint32_t di = (d & 0xFF & ~far) | ((256 + ((d >> 7) & 0xFF)) & far);
    ++lit[k][(len_part & 0xFF) | (m & 256)];
    ++dist[k][(di & m) | (512 & ~m)];
  };
  int32_t i = 0;
#if defined(ZR_COUNT_SSE2)
  // The same slots for four pairs at once, one per 32-bit lane (lane k
  // counts into partial histogram k).
  {
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i three = _mm_set1_epi32(3);
    const __m128i one_ = _mm_set1_epi32(1);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i far_base = _mm_set1_epi32(256);
    const __m128i spare = _mm_set1_epi32(512);
    const __m128i near_top = _mm_set1_epi32(255);
    __m128i len_acc = _mm_setzero_si128(), off_acc = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + i));
      const __m128i len = _mm_and_si128(x, low16);
      const __m128i off = _mm_srli_epi32(x, 16);
      // All ones for a match.
      const __m128i m = _mm_andnot_si128(_mm_cmpeq_epi32(off, _mm_setzero_si128()), _mm_set1_epi32(-1));
      const __m128i len_part = _mm_sub_epi32(len, _mm_and_si128(three, m));
      const __m128i d = _mm_sub_epi32(off, one_);
      len_acc = _mm_or_si128(len_acc, len_part);
      off_acc = _mm_or_si128(off_acc, _mm_and_si128(d, m));
      // A literal's d is -1, below 255 as signed, so it takes the near form;
      // the match mask sends it to the spare slot either way.
      const __m128i far = _mm_cmpgt_epi32(d, near_top);
      const __m128i di = _mm_or_si128(_mm_andnot_si128(far, _mm_and_si128(d, byte)),
                                      _mm_and_si128(far, _mm_add_epi32(far_base, _mm_and_si128(_mm_srli_epi32(d, 7), byte))));
      const __m128i lslot = _mm_or_si128(_mm_and_si128(len_part, byte), _mm_and_si128(m, far_base));
      const __m128i dslot = _mm_or_si128(_mm_and_si128(di, m), _mm_andnot_si128(m, spare));
      // Both slots below 1024: a lane's pair of slots fits one 32-bit lane.
      const __m128i both = _mm_or_si128(lslot, _mm_slli_epi32(dslot, 16));
      const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(both));
      const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
      ++lit[0][lo & 0x3FF];
      ++dist[0][(lo >> 16) & 0x3FF];
      ++lit[1][(lo >> 32) & 0x3FF];
      ++dist[1][(lo >> 48) & 0x3FF];
      ++lit[2][hi & 0x3FF];
      ++dist[2][(hi >> 16) & 0x3FF];
      ++lit[3][(hi >> 32) & 0x3FF];
      ++dist[3][(hi >> 48) & 0x3FF];
    }
    alignas(16) uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), len_acc);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), off_acc);
    for (int k = 0; k < 4; ++k) {
      len_or |= lanes[k];
      off_or |= lanes[4 + k];
    }
  }
#endif
  for (; i + 4 <= n; i += 4) {
    one(0, pairs[i]);
    one(1, pairs[i + 1]);
    one(2, pairs[i + 2]);
    one(3, pairs[i + 3]);
  }
  for (; i < n; ++i) one(0, pairs[i]);
  uint64_t match_bytes = 0;
  for (int v = 0; v < 256; ++v) {
    const uint32_t literals = lit[0][v] + lit[1][v] + lit[2][v] + lit[3][v];
    stats->lit_len[v] = literals;
    stats->literals += literals;
    const uint32_t matches = lit[0][256 + v] + lit[1][256 + v] + lit[2][256 + v] + lit[3][256 + v];
    stats->lit_len[257 + t.length_symbol[v]] += matches;
    match_bytes += uint64_t{matches} * static_cast<uint32_t>(v + 3);
  }
  for (int slot = 0; slot < 512; ++slot) {
    const uint32_t c = dist[0][slot] + dist[1][slot] + dist[2][slot] + dist[3][slot];
    stats->dist[t.dist_symbol[slot]] += c;
  }
  stats->match_bytes = match_bytes;
  stats->lit_len[kEndOfBlock] = 1;
  return len_or <= 255 && off_or <= 32767;
}

void prepare_dynamic_block(const BlockStats& stats, bool final_block, uint64_t bits, int bit_count,
                           SymFreq* lit_work, SymFreq* dist_work, DynamicCode* out) {
  const DeflateTables& t = deflate_tables();

  uint8_t lengths[kLitLenSymbols + kDistSymbols];
  uint8_t* lit_lengths = lengths;
  uint8_t dist_lengths[kDistSymbols];
  build_code_lengths(stats.lit_len, kLitLenSymbols, 15, lit_lengths, lit_work);
  build_code_lengths(stats.dist, kDistSymbols, 15, dist_lengths, dist_work);
  int nlit = kLitLenSymbols;
  while (nlit > 257 && lit_lengths[nlit - 1] == 0) --nlit;
  int ndist = kDistSymbols;
  while (ndist > 1 && dist_lengths[ndist - 1] == 0) --ndist;

  uint8_t rle_sym[kLitLenSymbols + kDistSymbols], rle_extra[kLitLenSymbols + kDistSymbols];
  int nrle = run_length_code(lit_lengths, nlit, rle_sym, rle_extra);
  nrle += run_length_code(dist_lengths, ndist, rle_sym + nrle, rle_extra + nrle);

  uint32_t cl_freq[kCodeLenSymbols] = {};
  for (int i = 0; i < nrle; ++i) ++cl_freq[rle_sym[i]];
  uint8_t cl_lengths[kCodeLenSymbols];
  SymFreq cl_work[kCodeLenSymbols];
  build_code_lengths(cl_freq, kCodeLenSymbols, 7, cl_lengths, cl_work);
  Code cl_codes[kCodeLenSymbols];
  build_canonical_codes(cl_lengths, kCodeLenSymbols, cl_codes);
  int ncl = kCodeLenSymbols;
  while (ncl > 4 && cl_lengths[kCodeLenOrder[ncl - 1]] == 0) --ncl;

  build_canonical_codes(lit_lengths, kLitLenSymbols, out->lit_len_codes);
  build_canonical_codes(dist_lengths, kDistSymbols, out->dist_codes);
  fill_derived(t, out->lit_len_codes, out->dist_codes, out->length_codes, out->dist_codes_near);

  HeaderWriter w{{bits, static_cast<uint32_t>(bit_count)}, out->header, 0};
  w.put((final_block ? 1u : 0u) | (2u << 1), 3);
  w.put(static_cast<uint32_t>(nlit - 257), 5);
  w.put(static_cast<uint32_t>(ndist - 1), 5);
  w.put(static_cast<uint32_t>(ncl - 4), 4);
  for (int i = 0; i < ncl; ++i) w.put(cl_lengths[kCodeLenOrder[i]], 3);
  static constexpr uint8_t kExtraBits[3] = {2, 3, 7};
  for (int i = 0; i < nrle; ++i) {
    const Code c = cl_codes[rle_sym[i]];
    w.put(c.code, c.bits);
    if (rle_sym[i] >= 16) w.put(rle_extra[i], kExtraBits[rle_sym[i] - 16]);
  }
  out->bits = w.w.bits;
  out->bit_count = static_cast<int32_t>(w.w.count);
  out->header_len = w.len;
}

bool pairs_valid(const LZ77Pair* pairs, int32_t n) {
  // Literal: length <= 255. Match: 3 <= length <= 258, 1 <= offset <= 32768.
  // As in count_block, by OR: each length part below 256, each offset - 1
  // of a match below 32768.
  uint32_t len_or = 0, off_or = 0;
  int32_t i = 0;
#if defined(ZR_COUNT_SSE2)
  {
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i three = _mm_set1_epi32(3);
    const __m128i one = _mm_set1_epi32(1);
    __m128i len_acc = _mm_setzero_si128(), off_acc = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + i));
      const __m128i off = _mm_srli_epi32(x, 16);
      const __m128i m = _mm_andnot_si128(_mm_cmpeq_epi32(off, _mm_setzero_si128()), _mm_set1_epi32(-1));
      len_acc = _mm_or_si128(len_acc, _mm_sub_epi32(_mm_and_si128(x, low16), _mm_and_si128(three, m)));
      off_acc = _mm_or_si128(off_acc, _mm_and_si128(_mm_sub_epi32(off, one), m));
    }
    alignas(16) uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), len_acc);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), off_acc);
    for (int k = 0; k < 4; ++k) {
      len_or |= lanes[k];
      off_or |= lanes[4 + k];
    }
  }
#endif
  for (; i < n; ++i) {
    const uint32_t len = pairs[i].length, off = pairs[i].offset;
    const uint32_t m = 0u - static_cast<uint32_t>(off != 0);
    len_or |= len - (3 & m);
    off_or |= (off - 1) & m;
  }
  return len_or <= 255 && off_or <= 32767;
}

}  // namespace veks::deflate
