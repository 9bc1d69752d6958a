// Bytes -> LZ77 pairs for the deflate-compatible encoder.
//
// Every input byte has a window position. The call's input covers positions
// s..e-1 (s = position); the history, at most 32,768 positions back, lives in
// window[p - window_start]. Before parsing, the first min(e - s, 258) input
// bytes are also copied behind the history so that a match starting in the
// history can run on into the new input: a candidate c < s is read from the
// window throughout, a candidate c >= s from the input throughout.
//
// Matches are capped at lim - p (lim = e - 2 at levels 0 and 1, e - 3 at
// level 2) and at 258; the bytes from lim on are always literals and are not
// hashed. The exact pairs follow from these rules and the hash tables, so
// every level produces the same pairs on every machine.
//
// Positions are signed 32-bit in the tables. The loop works in 64 bits and
// renumbers (subtracts a multiple of 32,768 everywhere) before a position
// could pass 2^31 - 2^17, so a call of any length parses as if positions
// were unbounded.
#include <cstdint>
#include <cstring>

#include "deflate/encoder_internal.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "frame/string_hash.h"
#include "zeroro/checksum.h"

#if defined(ZERORO_SIMD) && defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace veks::deflate {

namespace {

constexpr int64_t kRenumberAt = (int64_t{1} << 31) - (int64_t{1} << 17);

// Equal bytes of a and b, at most limit. Reads only a[0..limit) and b[0..limit).
ZR_FORCE_INLINE uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = load_u64le(a + n) ^ load_u64le(b + n);
    if (x != 0) return n + (static_cast<uint32_t>(__builtin_ctzll(x)) >> 3);
    n += 8;
  }
  if (n + 4 <= limit) {
    const uint32_t x = load_u32le(a + n) ^ load_u32le(b + n);
    if (x != 0) return n + (static_cast<uint32_t>(__builtin_ctz(x)) >> 3);
    n += 4;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Parser {
  EncoderBody& b;
  const uint8_t* in;  // byte of position p >= s is in[p - s]
  int64_t s, e, lim;
  LZ77Pair* out;
  int64_t room;

  const uint8_t* at(int64_t p) const { return in + (p - s); }
  // Where a candidate's bytes are read: window before s, input from s.
  const uint8_t* cand(int64_t c) const { return c < s ? b.window + (c - b.window_start) : in + (c - s); }
  int64_t limit_at(int64_t p) const {
    const int64_t l = lim - p;
    return l < kMaxMatch ? l : kMaxMatch;
  }
  static bool qualifies(int64_t p, int64_t c) {
    const int64_t d = p - c;
    return d >= 1 && d <= kMaxParseDistance;
  }
  void literal(int64_t p) {
    out->length = *at(p);
    out->offset = 0;
    ++out;
    --room;
  }
  void match(int64_t len, int64_t dist) {
    out->length = static_cast<uint16_t>(len);
    out->offset = static_cast<uint16_t>(dist);
    ++out;
    --room;
  }

  // Keeps every position below kRenumberAt; p and the call's bounds move
  // with the tables, so distances and window reads do not change.
  // Returns the amount subtracted (0 almost always).
  int64_t maybe_renumber(EncoderState* st, int64_t& p) {
    if (ZR_LIKELY(p < kRenumberAt)) return 0;
    const int32_t d = static_cast<int32_t>(p & ~int64_t{kHashMask});
    renumber_positions(st, d);
    p -= d;
    s -= d;
    e -= d;
    lim -= d;
    return d;
  }

  ZR_FORCE_INLINE void insert_table(int64_t p) {
    const uint32_t h = table_hash3(at(p));
    b.prev[p & kHashMask] = chain_link(p, b.head[h]);
    b.head[h] = static_cast<int32_t>(p);
  }

  // Walks the chain from c for the longest match at p (nearest on ties),
  // examining at most max_chain candidates. Returns the length (2: none).
  // With floor > 2 only matches longer than floor are looked for: the
  // result is the same whenever the longest match exceeds floor, and floor
  // otherwise (the quick test then rejects most candidates at once).
  //
  // The quick test compares the four bytes ending at offset len in one
  // load; a candidate failing it cannot be longer than len. The walk keeps
  // the candidate, the count and the test word in registers (nothing in
  // the loop has its address taken); the next link is loaded, and the next
  // candidate's tested bytes prefetched, before the current candidate is
  // tested, so the walk waits on neither the comparison nor the bytes.
  // len >= limit is checked only when len grows.
  ZR_FORCE_INLINE int64_t search(int64_t p, int64_t c, int32_t max_chain, int64_t* best, int64_t floor = 2) const {
    const int64_t limit = limit_at(p);
    int64_t len = floor;
    if (len >= limit) return len;
    const uint8_t* const pp = at(p);
    const uint16_t* const prev = b.prev;
    // Offset of the 4 tested bytes: they end at len, or cover 0..2 while
    // len is 2 (a longer match must agree there; byte 3 is read, unused).
    int64_t t = len >= 3 ? len - 3 : 0;
    uint32_t mask = len >= 3 ? 0xffffffffu : 0x00ffffffu;
    uint32_t tail = load_u32le(pp + t);
    int64_t found = 0;
    bool any = false;
    uint32_t k = static_cast<uint32_t>(max_chain);
    // Candidates from the input (c >= s) and from the window (c < s) walk
    // in separate loops, each with one bounds test: chains run to lower
    // positions, so a walk normally leaves the input once, into the window.
    const uint64_t in_span = static_cast<uint64_t>(p - s < kMaxParseDistance ? p - s : kMaxParseDistance);
    const uint8_t* const in_base = in - s;                      // byte of position c >= s
    // Position c < s is byte c - window_start of the window (subtracted
    // first: a pointer below the window's start would be out of its bounds).
    const uint8_t* const window = b.window;
    const int64_t window_start = b.window_start;
    // One candidate at cp: a longer match moves len, and true once no
    // longer one can be.
    auto better = [&](const uint8_t* cp, int64_t c_at) __attribute__((always_inline)) {
      const int64_t m = match_length(cp, pp, static_cast<uint32_t>(limit));
      if (m <= len) return false;
      len = m;
      found = c_at;
      any = true;
      if (len >= limit) return true;
      t = len - 3;
      mask = 0xffffffffu;
      tail = load_u32le(pp + t);
      return false;
    };
    // Every candidate is below p (a bucket holds earlier positions, and a
    // link is at least 1), and chains only fall, so each range is one
    // lower bound: the input part from in_lo, then the window part down to
    // p - 32,767, after which nothing qualifies.
    const int64_t in_lo = p - static_cast<int64_t>(in_span);
    while (c >= in_lo) {
      const int64_t next = c - prev[c & kHashMask];
      __builtin_prefetch(in_base + next + t);
      const uint8_t* const cp = in_base + c;
      if (ZR_UNLIKELY(((load_u32le(cp + t) ^ tail) & mask) == 0) && better(cp, c)) goto done;
      if (--k == 0) goto done;
      c = next;
    }
    if (p - s < kMaxParseDistance) {
      const int64_t win_lo = p - kMaxParseDistance;
      while (c >= win_lo) {
        const int64_t next = c - prev[c & kHashMask];
        __builtin_prefetch(window + (next - window_start) + t);
        const uint8_t* const cp = window + (c - window_start);
        if (ZR_UNLIKELY(((load_u32le(cp + t) ^ tail) & mask) == 0) && better(cp, c)) goto done;
        if (--k == 0) goto done;
        c = next;
      }
    }
  done:
    if (any) *best = found;
    return len;
  }

  // One chain walk as a value, for two walks stepped in turn: each waits
  // on its own chain links, so the two sets of loads overlap. The same
  // candidates in the same order as search() with floor 2, one loop over
  // both ranges (a candidate's bytes from the window below s).
  struct Walk {
    const uint8_t* pp;
    int64_t limit, len, t, found, c, lo;
    uint32_t mask, tail, k;
    bool any;
  };
  ZR_FORCE_INLINE const uint8_t* cand_bytes(int64_t c) const {
    return c < s ? b.window + (c - b.window_start) : in + (c - s);
  }
  // Byte `off` of candidate c as a prefetch hint, for any c: the next link
  // may lead far below the window (where the walk stops), so the address is
  // made in integers.
  ZR_FORCE_INLINE const void* cand_hint(int64_t c, int64_t off) const {
    const uintptr_t base = c < s ? reinterpret_cast<uintptr_t>(b.window) - static_cast<uintptr_t>(b.window_start)
                                 : reinterpret_cast<uintptr_t>(in) - static_cast<uintptr_t>(s);
    return reinterpret_cast<const void*>(base + static_cast<uintptr_t>(c + off));
  }
  // False when the walk has nothing to do.
  ZR_FORCE_INLINE bool start_walk(Walk& w, int64_t p, int64_t c, int32_t max_chain) const {
    w.pp = at(p);
    w.limit = limit_at(p);
    w.len = 2;
    w.t = 0;
    w.mask = 0x00ffffffu;
    w.tail = load_u32le(w.pp);
    w.found = 0;
    w.any = false;
    w.k = static_cast<uint32_t>(max_chain);
    w.c = c;
    w.lo = p - kMaxParseDistance;
    return w.len < w.limit && c >= w.lo;
  }
  // One candidate; false once the walk is over.
  ZR_FORCE_INLINE bool step(Walk& w) const {
    const int64_t next = w.c - b.prev[w.c & kHashMask];
    __builtin_prefetch(cand_hint(next, w.t));
    const uint8_t* const cp = cand_bytes(w.c);
    if (ZR_UNLIKELY(((load_u32le(cp + w.t) ^ w.tail) & w.mask) == 0)) {
      const int64_t m = match_length(cp, w.pp, static_cast<uint32_t>(w.limit));
      if (m > w.len) {
        w.len = m;
        w.found = w.c;
        w.any = true;
        if (m >= w.limit) return false;
        w.t = m - 3;
        w.mask = 0xffffffffu;
        w.tail = load_u32le(w.pp + w.t);
      }
    }
    if (--w.k == 0) return false;
    w.c = next;
    return next >= w.lo;
  }
  // search(p, c, ..., floor 2) and search(q, cq, ..., floor 2) at once.
  ZR_FORCE_INLINE void search_two(int64_t p, int64_t c, int64_t q, int64_t cq, int32_t max_chain, int64_t* len_p,
                                  int64_t* best_p, int64_t* len_q, int64_t* best_q) const {
    Walk x, y;
    bool rx = start_walk(x, p, c, max_chain);
    bool ry = start_walk(y, q, cq, max_chain);
    while (rx && ry) {
      rx = step(x);
      ry = step(y);
    }
    while (rx) rx = step(x);
    while (ry) ry = step(y);
    *len_p = x.len;
    if (x.any) *best_p = x.found;
    *len_q = y.len;
    if (y.any) *best_q = y.found;
  }

  // Level 0: one candidate per position, the bucket's last position. The
  // bucket of the next position is read right after this one's is updated
  // (so a shared bucket reads p, as in position order) and its candidate's
  // bytes are prefetched, so neither load waits behind the current match test.
  int64_t parse_fast(EncoderState* st) {
    int64_t p = s;
    if (p >= lim) return p;
    int32_t* const head = b.head;
    auto hash_at = [&](int64_t q) {
      const uint8_t* x = at(q);
      return ((static_cast<uint32_t>(x[0]) << 10) ^ (static_cast<uint32_t>(x[1]) << 5) ^ x[2]) & kHashMask;
    };
    auto prefetch_cand = [&](int64_t c) {
      if (qualifies(p + 1, c)) __builtin_prefetch(cand(c));
    };
    uint32_t h = hash_at(p);
    int64_t c = head[h];
    while (p < lim && room > 0) {
      if (ZR_UNLIKELY(maybe_renumber(st, p) != 0)) c = head[h];
      head[h] = static_cast<int32_t>(p);
      // p + 3 < e whenever p + 1 < lim, so the next hash reads only input.
      uint32_t hn = 0;
      int64_t cn = 0;
      const bool next_in_range = p + 1 < lim;
      if (ZR_LIKELY(next_in_range)) {
        hn = ((h << 5) ^ *at(p + 3)) & kHashMask;
        cn = head[hn];
        prefetch_cand(cn);
      }
      int64_t len = 0;
      if (qualifies(p, c)) len = match_length(cand(c), at(p), static_cast<uint32_t>(limit_at(p)));
      if (len >= kMinMatch) {
        match(len, p - c);
        // Each inserted position's hash is computed on its own: no chain of
        // dependent steps through the match.
        const int64_t end = p + len;
        ++p;
#if defined(ZERORO_SIMD) && defined(__SSE2__) && defined(__x86_64__)
        // Eight positions' hashes at once in 16-bit lanes while the 16-byte
        // load stays inside the input; the stores stay in position order.
        for (; p + 8 <= end && p + 16 <= e; p += 8) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(p)));
          const __m128i zero = _mm_setzero_si128();
          const __m128i b0 = _mm_unpacklo_epi8(x, zero);
          const __m128i b1 = _mm_unpacklo_epi8(_mm_srli_si128(x, 1), zero);
          const __m128i b2 = _mm_unpacklo_epi8(_mm_srli_si128(x, 2), zero);
          const __m128i hv = _mm_and_si128(
              _mm_xor_si128(_mm_xor_si128(_mm_slli_epi16(b0, 10), _mm_slli_epi16(b1, 5)), b2),
              _mm_set1_epi16(kHashMask));
          const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(hv));
          const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(hv, hv)));
          const int32_t q = static_cast<int32_t>(p);
          head[lo & 0xFFFF] = q;
          head[(lo >> 16) & 0xFFFF] = q + 1;
          head[(lo >> 32) & 0xFFFF] = q + 2;
          head[lo >> 48] = q + 3;
          head[hi & 0xFFFF] = q + 4;
          head[(hi >> 16) & 0xFFFF] = q + 5;
          head[(hi >> 32) & 0xFFFF] = q + 6;
          head[hi >> 48] = q + 7;
        }
#endif
        // Two positions per 4-byte load while the load stays inside the
        // input (p + 3 < e); stores stay in position order.
        for (; p + 1 < end && p + 4 <= e; p += 2) {
          const uint32_t w = load_u32le(at(p));
          const uint32_t h0 = ((w & 0xFF) << 10) ^ (((w >> 8) & 0xFF) << 5) ^ ((w >> 16) & 0xFF);
          const uint32_t h1 = (((w >> 8) & 0xFF) << 10) ^ (((w >> 16) & 0xFF) << 5) ^ (w >> 24);
          head[h0 & kHashMask] = static_cast<int32_t>(p);
          head[h1 & kHashMask] = static_cast<int32_t>(p + 1);
        }
        for (; p < end; ++p) head[hash_at(p)] = static_cast<int32_t>(p);
        if (p >= lim) break;
        h = hash_at(p);
        c = head[h];
      } else {
        literal(p);
        ++p;
        if (!next_in_range) break;
        h = hn;
        c = cn;
      }
    }
    return p;
  }

  int64_t parse_greedy(EncoderState* st) {
    int64_t p = s;
    while (p < lim && room > 0) {
      maybe_renumber(st, p);
      const uint32_t h = table_hash3(at(p));
      const int64_t c = b.head[h];
      b.prev[p & kHashMask] = chain_link(p, c);
      b.head[h] = static_cast<int32_t>(p);
      int64_t best = 0;
      const int64_t len = search(p, c, 16, &best);
      if (len >= kMinMatch) {
        match(len, p - best);
        const int64_t end = p + len;
        ++p;
        for (; p + 1 < end; p += 2) {
          insert_table(p);
          insert_table(p + 1);
        }
        if (p < end) insert_table(p++);
      } else {
        literal(p);
        ++p;
      }
    }
    return p;
  }

  int64_t parse_lazy(EncoderState* st) {
    int64_t p = s;
    bool carried = false;
    int64_t len = 2, best = 0;
    while (p < lim && room > 0) {
      best -= maybe_renumber(st, p);
      const uint32_t h = table_hash3(at(p));
      const int64_t c = b.head[h];
      b.prev[p & kHashMask] = chain_link(p, c);
      b.head[h] = static_cast<int32_t>(p);
      // The lookahead at p-1 searched this very chain with this limit.
      int64_t next_best = 0, next_len = 2;
      bool looked_ahead = false;
      if (!carried) {
        best = 0;
        if (limit_at(p + 1) > 2) {
          // Both walks at once. The lookahead's floor of 2 changes only
          // results of at most the match at p, which lose to it anyway.
          search_two(p, c, p + 1, b.head[table_hash3(at(p + 1))], 512, &len, &best, &next_len, &next_best);
          looked_ahead = true;
        } else {
          len = search(p, c, 512, &best);
        }
      }
      // When the match at p would be taken, the lookahead matters only if
      // it finds something longer.
      const bool usable = len > 3 || (len == 3 && p - best <= 4096);
      if (!looked_ahead && limit_at(p + 1) > 2)
        next_len = search(p + 1, b.head[table_hash3(at(p + 1))], 512, &next_best, usable ? len : 2);
      if (next_len > len) {
        literal(p);
      } else if (usable) {
        match(len, p - best);
        const int64_t end = p + len;
        ++p;
        for (; p + 1 < end; p += 2) {
          insert_table(p);
          insert_table(p + 1);
        }
        if (p < end) insert_table(p++);
        carried = false;
        continue;
      } else {
        literal(p);
      }
      len = next_len;
      best = next_best;
      carried = true;
      ++p;
    }
    return p;
  }
};

void update_checksum(EncoderBody& b, const uint8_t* src, int64_t bytes) {
  if (bytes <= 0) return;
  if (b.checksum_mode == LZ77ChecksumAdler32)
    veksAdler32_8u(src, static_cast<int32_t>(bytes), &b.checksum);
  else if (b.checksum_mode == LZ77ChecksumCrc32)
    veksCRC32_8u(src, static_cast<int32_t>(bytes), &b.checksum);
}

// Keeps the 32,768 positions before q addressable and room for the next
// call's 258-byte copy behind them.
void update_window(EncoderBody& b, const uint8_t* in, int64_t s, int64_t q, int64_t copied) {
  const int64_t consumed = q - s;
  if (consumed >= kHistoryBytes) {
    std::memcpy(b.window, in + (consumed - kHistoryBytes), kHistoryBytes);
    b.window_start = static_cast<int32_t>(q - kHistoryBytes);
    return;
  }
  if (q - b.window_start > kSlideAt) {
    const int64_t from = q - kHistoryBytes;
    const int64_t upto = s + (consumed < copied ? consumed : copied);
    std::memmove(b.window, b.window + (from - b.window_start), static_cast<size_t>(upto - from));
    b.window_start = static_cast<int32_t>(from);
  }
  if (consumed > kMaxMatch)
    std::memcpy(b.window + (s + kMaxMatch - b.window_start), in + kMaxMatch,
                static_cast<size_t>(consumed - kMaxMatch));
}

Status parse(const uint8_t** src, int32_t* src_len, LZ77Pair** pairs, int32_t* pair_room, LZ77Flush flush,
             EncoderState* st) {
  EncoderBody& b = st->b;
  const int32_t len = *src_len;
  if (b.position > INT32_MAX - len) {
    renumber_positions(st, b.position & ~kHashMask);
    b.position &= kHashMask;
  }
  b.src_remaining = len;
  b.last_flush = flush;
  if (*pair_room == 0) return StatusDstFull;
  if (len == 0) return StatusOk;
  // A header prepared for the old pairs must not reach the stream.
  discard_prepared_header(st);
  b.choice = Choice::kNone;

  Parser ps{b, *src, b.position, int64_t{b.position} + len, 0, *pairs, *pair_room};
  ps.lim = ps.e - (b.level == LZ77LevelBest ? 3 : 2);
  const int64_t copied = len < kMaxMatch ? len : kMaxMatch;
  std::memcpy(b.window + (ps.s - b.window_start), ps.in, static_cast<size_t>(copied));

  int64_t p;
  switch (b.level) {
    case LZ77LevelFast: p = ps.parse_fast(st); break;
    case LZ77LevelBest: p = ps.parse_lazy(st); break;
    default: p = ps.parse_greedy(st); break;
  }
  while (p < ps.e && ps.room > 0) ps.literal(p++);

  const int64_t consumed = p - ps.s;
  update_checksum(b, ps.in, consumed);
  b.input_bytes += static_cast<uint32_t>(consumed);
  if (flush == FlushFull) {
    for (int32_t i = 0; i < kHashSize; ++i) b.head[i] = kEmptyPos;
    b.position = 0;
    b.window_start = 0;
  } else {
    update_window(b, ps.in, ps.s, p, copied);
    b.position = static_cast<int32_t>(p);
  }

  *src += consumed;
  *src_len -= static_cast<int32_t>(consumed);
  b.src_remaining = *src_len;
  *pairs = ps.out;
  *pair_room = static_cast<int32_t>(ps.room);
  return *src_len == 0 ? StatusOk : StatusDstFull;
}

}  // namespace

}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry point --------------------------------------------------

ZR_EXPORT Status veksEncodeLZ77_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs, int32_t* pairRoom,
                                   LZ77Flush flush, LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(srcLen);
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(pairRoom);
  ZR_CHECK_NULL(*pairs);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*pairRoom < 0 || *srcLen < 0, StatusBadSize);
  ZR_RETURN_IF(*src == nullptr && *srcLen > 0, StatusNullPtr);
  return parse(src, srcLen, pairs, pairRoom, flush, state_of(state));
}
