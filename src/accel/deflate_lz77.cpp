// Match search for a caller-side deflate: the caller owns the window, the
// hash tables, the frequency tables and the symbol buffers; this file only
// parses.
//
// Positions are the caller's numbering. The input holds positions s..e-1;
// earlier positions are read from the window, which the caller may keep
// apart from the input. A match whose candidate lies before s can run on
// past s: that part is compared against the input, never the window, so the
// window is never read at or after the current position.
//
// One loop serves the bulk stage and the final stage: the match limit
// min(e - 2 - p, 258) is 258 for every position of the bulk stage
// (p < e - 260), and only the final stage (flush >= 2) goes on to e - 2.
#include "accel/accel_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "frame/string_hash.h"
#include "zeroro/accel.h"

namespace veks::accel {
namespace {

constexpr int64_t kBulkReserve = 260;
constexpr int kGreedyChain = 16;
constexpr int kLazyChain = 512;
constexpr int64_t kFarLength3 = 4096;  // a length-3 match further back than this is not worth it
constexpr int kRollShift = 5;

// Equal leading bytes of a and b, at most n; reads nothing past n.
ZR_FORCE_INLINE uint32_t common_prefix(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  while (i + 8 <= n) {
    const uint64_t x = load_u64le(a + i) ^ load_u64le(b + i);
    if (x != 0) return i + (static_cast<uint32_t>(__builtin_ctzll(x)) >> 3);
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

struct Result {
  int32_t length = 2;  // 2: no usable match
  int32_t distance = 0;
};

// Unified: the window pointer equals the input pointer, so every position's
// byte is at in[q - s] and compares need no split.
template <bool Unified>
struct Parser {
  const uint8_t* in;   // byte of position s at in[0]
  const uint8_t* win;  // byte of position s at win[0]; earlier ones before it
  int64_t s, e;
  int64_t wsize;
  uint32_t wmask, hmask;
  int32_t* head;
  int32_t* chain;
  DeflateTreeEntry* lit_freq;
  DeflateTreeEntry* dist_freq;
  uint8_t* lit_buf;
  uint16_t* dist_buf;
  int64_t room;
  int64_t symbols = 0;

  ZR_FORCE_INLINE uint8_t byte_at(int64_t q) const {
    if (Unified || q >= s) return in[q - s];
    return win[q - s];
  }

  // Equal bytes from positions c and p (c < p, p >= s), at most limit.
  ZR_FORCE_INLINE uint32_t match_length(int64_t p, int64_t c, uint32_t limit) const {
    const uint8_t* cur = in + (p - s);
    if (Unified || c >= s) return common_prefix(in + (c - s), cur, limit);
    const int64_t before = s - c;
    const uint32_t head_part = before < limit ? static_cast<uint32_t>(before) : limit;
    const uint32_t n = common_prefix(win + (c - s), cur, head_part);
    if (n < head_part || head_part == limit) return n;
    return n + common_prefix(in, cur + n, limit - n);
  }

  ZR_FORCE_INLINE bool qualifies(int64_t p, int64_t c) const {
    const int64_t d = p - c;
    return d >= 1 && d < wsize;
  }

  ZR_FORCE_INLINE uint32_t table_hash(int64_t q) const { return table_hash3(in + (q - s)) & hmask; }

  // Inserts q into head and chain; returns the previous head (the first candidate).
  ZR_FORCE_INLINE int64_t insert_chained(int64_t q) {
    const uint32_t h = table_hash(q);
    const int32_t prev = head[h];
    chain[static_cast<uint32_t>(q) & wmask] = prev;
    head[h] = static_cast<int32_t>(q);
    return prev;
  }

  ZR_FORCE_INLINE void literal(int64_t q) {
    const uint8_t b = in[q - s];
    lit_buf[symbols] = b;
    dist_buf[symbols] = 0;
    ++lit_freq[b].freqCode;
    ++symbols;
    --room;
  }

  ZR_FORCE_INLINE void match(int32_t length, int32_t distance) {
    lit_buf[symbols] = static_cast<uint8_t>(length - kMinMatch);
    dist_buf[symbols] = static_cast<uint16_t>(distance);
    ++lit_freq[257 + kLengthCode[length - kMinMatch]].freqCode;
    ++dist_freq[dist_code(static_cast<uint32_t>(distance))].freqCode;
    ++symbols;
    --room;
  }

  ZR_FORCE_INLINE uint32_t limit_at(int64_t p) const {
    const int64_t l = e - 2 - p;
    return l < kMaxMatch ? static_cast<uint32_t>(l) : kMaxMatch;
  }

  // Both bytes of a candidate's at offsets i and i+1 agree with those of p.
  ZR_FORCE_INLINE bool pair_agrees(int64_t cand, const uint8_t* cur, uint32_t i) const {
    if (Unified || cand >= s) return load_u16le(in + (cand - s) + i) == load_u16le(cur + i);
    return byte_at(cand + i) == cur[i] && byte_at(cand + i + 1) == cur[i + 1];
  }

  // Chain walk from cand: best starts at `floor` (2 for a plain search); a
  // candidate is measured only when its bytes at best-1 and best agree (a
  // test that cannot reject a longer match); the first of equal length, the
  // nearest, wins. A floor above 2 finds the same match whenever one longer
  // than the floor exists, and reports "nothing longer" (distance 0)
  // otherwise, with far fewer measurements.
  Result search(int64_t p, int64_t cand, uint32_t limit, int max_chain, uint32_t floor = 2) const {
    // Locals, not members, so the walk keeps everything in registers: it is
    // a pointer chase through the chain and every spilled counter adds to it.
    const uint8_t* const cur = in + (p - s);
    const int32_t* const links = chain;
    const uint32_t mask = wmask;
    const int64_t reach = wsize;
    uint32_t best = floor;
    int64_t best_dist = 0;
    for (int n = max_chain; n > 0 && best < limit; --n) {
      const int64_t d = p - cand;
      if (d < 1 || d >= reach) break;
      if (pair_agrees(cand, cur, best - 1)) {
        const uint32_t len = match_length(p, cand, limit);
        if (len > best) {
          best = len;
          best_dist = d;
        }
      }
      cand = links[static_cast<uint32_t>(cand) & mask];
    }
    Result r;
    r.length = static_cast<int32_t>(best);
    r.distance = static_cast<int32_t>(best_dist);
    if (r.length == 3 && r.distance > kFarLength3) r.length = 2;
    return r;
  }

  int64_t parse_fast(int64_t end_p) {
    int64_t p = s;
    if (e - s <= 2) return p;
    uint32_t h = ((static_cast<uint32_t>(in[0]) << kRollShift) ^ in[1]) & hmask;
    while (p < end_p && room > 0) {
      h = ((h << kRollShift) ^ in[p + 2 - s]) & hmask;
      const int64_t cand = head[h];
      head[h] = static_cast<int32_t>(p);
      uint32_t len = 0;
      if (qualifies(p, cand) && byte_at(cand) == in[p - s] && byte_at(cand + 1) == in[p + 1 - s])
        len = match_length(p, cand, limit_at(p));
      if (len >= kMinMatch) {
        match(static_cast<int32_t>(len), static_cast<int32_t>(p - cand));
        for (int64_t q = p + 1; q < p + len; ++q) {
          h = ((h << kRollShift) ^ in[q + 2 - s]) & hmask;
          head[h] = static_cast<int32_t>(q);
        }
        p += len;
      } else {
        literal(p);
        ++p;
      }
    }
    return p;
  }

  int64_t parse_greedy(int64_t end_p, int max_chain) {
    int64_t p = s;
    while (p < end_p && room > 0) {
      const int64_t cand = insert_chained(p);
      const Result r = search(p, cand, limit_at(p), max_chain);
      if (r.length >= kMinMatch) {
        match(r.length, r.distance);
        for (int64_t q = p + 1; q < p + r.length; ++q) insert_chained(q);
        p += r.length;
      } else {
        literal(p);
        ++p;
      }
    }
    return p;
  }

  // Each position's result waits one position: the match at p-1 is taken
  // unless p finds a longer one. One symbol of room stays reserved for the
  // waiting result, which is always recorded before returning.
  int64_t parse_lazy(int64_t end_p) {
    int64_t p = s;
    bool pending = false;
    Result held;
    while (p < end_p && room >= (pending ? 2 : 1)) {
      const int64_t cand = insert_chained(p);
      // A waiting match is displaced only by a longer one, so only a longer
      // one is searched for.
      const bool held_match = pending && held.length >= kMinMatch;
      const Result r = search(p, cand, limit_at(p), kLazyChain, held_match ? static_cast<uint32_t>(held.length) : 2);
      if (held_match && r.distance == 0) {
        match(held.length, held.distance);
        const int64_t end = p - 1 + held.length;
        for (int64_t q = p + 1; q < end; ++q) insert_chained(q);
        p = end;
        pending = false;
        continue;
      }
      if (pending) literal(p - 1);
      held = r;
      pending = true;
      ++p;
    }
    if (pending) {
      const int64_t q = p - 1;
      if (held.length < kMinMatch) {
        literal(q);
      } else {
        match(held.length, held.distance);
        for (int64_t x = q + 1; x < q + held.length; ++x) insert_chained(x);
        p = q + held.length;
      }
    }
    return p;
  }

  int64_t run(int32_t level, int32_t flush) {
    const int64_t end_p = flush >= 2 ? e - 2 : e - kBulkReserve;
    int64_t p;
    if (level < 4) p = parse_fast(end_p);
    else if (level < 8) p = parse_greedy(end_p, kGreedyChain);
    else if (room < 2) p = parse_greedy(end_p, kLazyChain);
    else p = parse_lazy(end_p);
    if (flush >= 2) {
      if (p < s) p = s;
      while (p < e && room > 0) literal(p++);
    }
    return p;
  }
};

bool size_ok(int32_t window_size, int32_t hash_size) {
  return window_size >= 256 && window_size <= 32768 && hash_size >= 256 && hash_size <= 65536;
}

}  // namespace
}  // namespace veks::accel

// ---- exported entry points --------------------------------------------------

using namespace veks;
using namespace veks::accel;

ZR_EXPORT Status veksDeflateLZ77_8u(const uint8_t** src, uint32_t* srcLen, int32_t* position, const uint8_t* window,
                                    int32_t windowSize, int32_t* head, int32_t* chain, int32_t hashSize,
                                    DeflateTreeEntry* litLenFreq, DeflateTreeEntry* distFreq, uint8_t* litLenBuf,
                                    uint16_t* distBuf, int32_t* symbolRoom, int32_t level,
                                    int32_t flush) noexcept {
  ZR_RETURN_IF(src == nullptr || srcLen == nullptr || position == nullptr || window == nullptr, StatusNullPtr);
  ZR_RETURN_IF(head == nullptr || chain == nullptr || litLenFreq == nullptr || distFreq == nullptr, StatusNullPtr);
  ZR_RETURN_IF(litLenBuf == nullptr || distBuf == nullptr || symbolRoom == nullptr, StatusNullPtr);
  ZR_CHECK_NULL(*src);
  ZR_RETURN_IF(!size_ok(windowSize, hashSize), StatusBadSize);

  const int64_t room = *symbolRoom > 0 ? *symbolRoom : 0;
  const int64_t s = *position;
  const int64_t e = s + *srcLen;
  int64_t consumed, symbols;
  auto go = [&](auto parser) {
    parser.in = *src;
    parser.win = window;
    parser.s = s;
    parser.e = e;
    parser.wsize = windowSize;
    parser.wmask = static_cast<uint32_t>(windowSize - 1);
    parser.hmask = static_cast<uint32_t>(hashSize - 1);
    parser.head = head;
    parser.chain = chain;
    parser.lit_freq = litLenFreq;
    parser.dist_freq = distFreq;
    parser.lit_buf = litLenBuf;
    parser.dist_buf = distBuf;
    parser.room = room;
    consumed = parser.run(level, flush) - s;
    symbols = parser.symbols;
  };
  if (window == *src) go(Parser<true>{});
  else go(Parser<false>{});

  *src += consumed;
  *srcLen -= static_cast<uint32_t>(consumed);
  *position = static_cast<int32_t>(s + consumed);
  *symbolRoom = static_cast<int32_t>(*symbolRoom - symbols);
  return StatusOk;
}

ZR_EXPORT Status veksDeflateDictionarySet_8u(const uint8_t* dict, uint32_t dictLen, int32_t* head, int32_t hashSize,
                                             int32_t* chain, uint8_t* window, int32_t windowSize,
                                             int32_t level) noexcept {
  ZR_RETURN_IF(dictLen < 3, StatusOk);
  ZR_RETURN_IF(dict == nullptr || head == nullptr || chain == nullptr || window == nullptr, StatusNullPtr);
  ZR_RETURN_IF(!size_ok(windowSize, hashSize), StatusBadSize);

  const uint32_t n = dictLen < static_cast<uint32_t>(windowSize) ? dictLen : static_cast<uint32_t>(windowSize);
  std::memmove(window, dict + (dictLen - n), n);
  if (n < static_cast<uint32_t>(kMaxMatch)) return StatusOk;
  const uint32_t hmask = static_cast<uint32_t>(hashSize - 1);
  const uint32_t wmask = static_cast<uint32_t>(windowSize - 1);
  const uint32_t last = n - kMaxMatch;
  if (level < 4) {
    uint32_t h = ((static_cast<uint32_t>(window[0]) << kRollShift) ^ window[1]) & hmask;
    for (uint32_t q = 0; q <= last; ++q) {
      h = ((h << kRollShift) ^ window[q + 2]) & hmask;
      head[h] = static_cast<int32_t>(q);
    }
  } else {
    for (uint32_t q = 0; q <= last; ++q) {
      const uint32_t h = table_hash3(window + q) & hmask;
      chain[q & wmask] = head[h];
      head[h] = static_cast<int32_t>(q);
    }
  }
  return StatusOk;
}
