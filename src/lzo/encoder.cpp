// LZO1X encoder: greedy single-probe matcher over a 16,384-entry position
// table, writing the LZO1X instruction forms (no entropy coding).
//
// Scan rules that fix the output bytes: positions B+4 .. B+N-14 are hashed
// from their four bytes; a table entry is a candidate when it lies in the
// block and 1..49,151 bytes back. Beyond 2,048 bytes the fourth byte must
// agree, otherwise a second slot (h & 0x7FF) ^ 0x201F is tried once. Matches
// need three bytes and may run to the block's last byte; positions inside a
// match are not entered. The table is emptied at the start of each stream,
// so the output depends on the input alone.
//
// Output bound: a stream for n bytes never exceeds n + n/16 + 67 bytes. The
// literal copier relies on the caller providing that much and may write up
// to 15 bytes past a run while it stays under the bound; the match writer
// stores four bytes for a two- or three-byte instruction under the same rule.
//
// Speed: on incompressible data the time goes to mispredicted branches whose
// inputs arrive late (hash -> table load -> candidate bytes), so the probe
// keeps one early exit on the table entry alone, then decides the rest from
// one 32-bit xor of the candidate and current bytes. Inside matches the
// output pointer is a chain from one instruction to the next, so the
// instruction forms stay branches (a branch-free form choice was slower).
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cstring>

#include "frame/check.h"
#include "frame/core.h"
#include "frame/platform.h"
#include "lzo/lzo_internal.h"

namespace veks::lzo {
namespace {

EncodeStateHeader* header_of(LZOEncodeState* state) {
  return reinterpret_cast<EncodeStateHeader*>(align_up(reinterpret_cast<uint8_t*>(state), 4));
}
WorkerRecord* record_of(EncodeStateHeader* h, uint32_t w) {
  return reinterpret_cast<WorkerRecord*>(reinterpret_cast<uint8_t*>(h) + sizeof(EncodeStateHeader)) + w;
}
uint8_t* worker_buffer(EncodeStateHeader* h, uint32_t w) {
  return reinterpret_cast<uint8_t*>(record_of(h, h->recordCount)) + static_cast<size_t>(w) * h->workerCapacity;
}

int32_t thread_count() {
  const int32_t n = ownGetNumThreads();
  return std::clamp<int32_t>(n, 1, kMaxWorkers);
}

// Parallel state size for n workers and sources of up to max_bytes; 0 when
// it passes 32 bits.
uint64_t parallel_state_bytes(uint32_t max_bytes, uint32_t n) {
  const uint64_t bytes = (static_cast<uint64_t>(max_bytes) + max_bytes / 16 + kParallelPerWorkerBytes) * n +
                         kParallelHeaderBytes;
  return bytes > 0xFFFFFFFFull ? 0 : bytes;
}

// The four hash blocks pre-masked to the table's 14 bits and widened, so
// that a hash is four loads and three xors (masking each value first gives
// the same result as masking their xor).
struct MaskedHashTables {
  uint32_t t[1024];
};
constexpr MaskedHashTables make_masked_hash_tables() {
  MaskedHashTables m{};
  for (int i = 0; i < 1024; ++i) m.t[i] = kLZOHashTables.t[i] & kHashMask;
  return m;
}
constexpr MaskedHashTables kMaskedHash = make_masked_hash_tables();

ZR_FORCE_INLINE uint32_t hash4(const uint8_t* p) {
  const uint32_t* t = kMaskedHash.t;
  return t[p[0]] ^ t[256 + p[1]] ^ t[512 + p[2]] ^ t[768 + p[3]];
}

// Writes e (>= 1) as a run of zero bytes worth 255 each and a final nonzero byte.
ZR_FORCE_INLINE uint8_t* put_extension(uint8_t* op, uint64_t e) {
  while (e > 255) {
    *op++ = 0;
    e -= 255;
  }
  *op++ = static_cast<uint8_t>(e);
  return op;
}

// Copies t bytes; when both the source (in_end) and the output bound allow,
// in 16-byte pieces that may pass the run by up to 15 bytes.
ZR_FORCE_INLINE uint8_t* copy_literals(uint8_t* op, const uint8_t* lit, size_t t, const uint8_t* in_end,
                                       const uint8_t* out_limit) {
  if (static_cast<size_t>(in_end - lit) >= t + 16 && static_cast<size_t>(out_limit - op) >= t + 16) {
    uint8_t* const end = op + t;
    do {
      std::memcpy(op, lit, 16);
      op += 16;
      lit += 16;
    } while (op < end);
    return end;
  }
  std::memcpy(op, lit, t);
  return op + t;
}

// Literal run of t >= 1 bytes in a position where a match instruction would
// carry its state bits at op[-2] (not the stream's first instruction).
ZR_FORCE_INLINE uint8_t* put_run(uint8_t* op, const uint8_t* lit, size_t t, const uint8_t* in_end,
                                 const uint8_t* out_limit) {
  if (t <= 3) {
    op[-2] = static_cast<uint8_t>(op[-2] | t);
  } else if (t <= 18) {
    *op++ = static_cast<uint8_t>(t - 3);
  } else {
    *op++ = 0;
    op = put_extension(op, t - 18);
  }
  return copy_literals(op, lit, t, in_end, out_limit);
}

ZR_FORCE_INLINE uint8_t* put_far_distance(uint8_t* op, uint32_t v) {
  *op++ = static_cast<uint8_t>((v & 63) << 2);
  *op++ = static_cast<uint8_t>((v >> 6) & 0xFF);
  return op;
}

ZR_FORCE_INLINE uint8_t* put_match(uint8_t* op, size_t len, uint32_t dist) {
  if (len <= 8 && dist <= kNearDistance) {
    const uint32_t d = dist - 1;
    *op++ = static_cast<uint8_t>(((len - 1) << 5) | ((d & 7) << 2));
    *op++ = static_cast<uint8_t>(d >> 3);
    return op;
  }
  if (dist <= kMidDistance) {
    if (len <= 33) {
      *op++ = static_cast<uint8_t>(32 + (len - 2));
    } else {
      *op++ = 32;
      op = put_extension(op, len - 33);
    }
    return put_far_distance(op, dist - 1);
  }
  const uint32_t e = dist - kMidDistance;
  const uint8_t high = static_cast<uint8_t>(16 + ((e & 0x4000) >> 11));
  if (len <= 9) {
    *op++ = static_cast<uint8_t>(high + (len - 2));
  } else {
    *op++ = high;
    op = put_extension(op, len - 9);
  }
  return put_far_distance(op, e);
}

// put_match for the forms without a length extension, as one 4-byte store
// (op must have 4 bytes of room); the others go to put_match.
ZR_FORCE_INLINE uint8_t* put_short_match(uint8_t* op, size_t len, uint32_t dist) {
  const bool mid = dist <= kMidDistance;
  if (len > (mid ? 33u : 9u)) return put_match(op, len, dist);
  const uint32_t l = static_cast<uint32_t>(len);
  const uint32_t d = dist - 1;
  const uint32_t e = dist - kMidDistance;
  const uint32_t near_code = ((l - 1) << 5) | ((d & 7) << 2) | ((d >> 3) << 8);
  const uint32_t mid_code = (32 + (l - 2)) | ((d & 63) << 10) | ((d >> 6) << 16);
  const uint32_t far_code = (16 + ((e & 0x4000) >> 11) + (l - 2)) | ((e & 63) << 10) | (((e >> 6) & 0xFF) << 16);
  const bool near = l <= 8 && dist <= kNearDistance;
  store_u32le(op, near ? near_code : (mid ? mid_code : far_code));
  return op + (near ? 2 : 3);
}

// Length of the common prefix of a and b (a < b), at least `known` bytes
// long, counted up to end.
ZR_FORCE_INLINE size_t match_length(const uint8_t* a, const uint8_t* b, const uint8_t* end, size_t known) {
  size_t len = known;
  const size_t room = static_cast<size_t>(end - b);
  // Sixteen bytes a step: most matches that pass eight bytes go on far.
  while (len + 16 <= room) {
    const uint64_t x = load_u64le(a + len) ^ load_u64le(b + len);
    if (x != 0) return len + (static_cast<unsigned>(__builtin_ctzll(x)) >> 3);
    const uint64_t y = load_u64le(a + len + 8) ^ load_u64le(b + len + 8);
    if (y != 0) return len + 8 + (static_cast<unsigned>(__builtin_ctzll(y)) >> 3);
    len += 16;
  }
  while (len + 8 <= room) {
    const uint64_t x = load_u64le(a + len) ^ load_u64le(b + len);
    if (x != 0) return len + (static_cast<unsigned>(__builtin_ctzll(x)) >> 3);
    len += 8;
  }
  while (len < room && a[len] == b[len]) ++len;
  return len;
}

// Codes in[0..n-1] as one LZO1X stream at out and returns its length; the
// end marker is written only when `end_marker` is set. `table` is emptied here.
size_t code_stream(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t* table, bool end_marker) {
  const uint8_t* const in_end = in + n;
  const uint8_t* const out_limit = out + stream_bound(n);
  uint8_t* op = out;
  uint32_t lit = 0;
  if (n > 17) {
    std::memset(table, 0xFF, kTableEntries * sizeof(uint32_t));
    const uint32_t limit = n - 13;  // scan positions p < limit; candidates q <= limit
    uint32_t p = 4;
    // Hashes run two positions ahead and the slot two ahead is prefetched,
    // so that a table load rarely waits on the cache behind a mispredicted
    // branch (the output does not change).
    uint32_t next_h = hash4(in + p);
    uint32_t next_h2 = hash4(in + p + 1);
    // The scan in two runs: an empty entry (kEmptyEntry) is p + 1 back, so
    // from p = kMaxDistance on the distance test alone rejects it.
    auto scan = [&]<bool kEarly>(uint32_t end) __attribute__((always_inline)) {
      while (p < end) {
        const uint8_t* const cur = in + p;
        const uint32_t h = next_h;
        next_h = next_h2;
        next_h2 = hash4(cur + 2);
        __builtin_prefetch(table + next_h2);
        uint32_t slot = h;
        uint32_t q = table[slot];
        uint32_t dist = p - q;
        if ((kEarly && q > limit) || dist - 1 >= kMaxDistance) {
          table[slot] = p++;
          continue;
        }
        // Bytes 0..3 of candidate xor current: the low three decide the match,
        // the top one the fourth-byte rule beyond kNearDistance.
        const uint32_t w = load_u32le(cur);
        uint32_t x = load_u32le(in + q) ^ w;
        if (dist > kNearDistance && x > 0xFFFFFFu) {
          slot = (h & 0x7FF) ^ 0x201F;
          q = table[slot];
          dist = p - q;
          table[slot] = p;
          // All of the second slot's checks in one branch; a rejected entry
          // (it may be empty) reads the block's first bytes instead.
          const uint32_t bad =
              static_cast<uint32_t>(kEarly && q > limit) | static_cast<uint32_t>(dist - 1 >= kMaxDistance);
          const bool in_block = kEarly ? q <= limit : dist - 1 < kMaxDistance;
          x = load_u32le(in + (in_block ? q : 0)) ^ w;
          const uint32_t need = dist > kNearDistance ? 0xFFFFFFFFu : 0x00FFFFFFu;
          if (((x & need) | bad) != 0) {
            ++p;
            continue;
          }
        } else {
          table[slot] = p;
          if ((x & 0xFFFFFFu) != 0) {
            ++p;
            continue;
          }
        }
        const size_t len = match_length(in + q, cur, in_end, 3);
        const uint32_t t = p - lit;
        if (t <= 3 && static_cast<size_t>(out_limit - op) >= 8) {
          // Short run and match: 4-byte stores that may pass their ends by up
          // to 4 bytes, within the 8 just tested (also t = 0, whose state bits
          // are 0 and whose copy moves nothing).
          op[-2] = static_cast<uint8_t>(op[-2] | t);
          std::memcpy(op, in + lit, 4);
          op = put_short_match(op + t, len, dist);
        } else {
          op = put_run(op, in + lit, t, in_end, out_limit);
          op = put_match(op, len, dist);
        }
        p += static_cast<uint32_t>(len);
        lit = p;
        if (p < limit) {
          next_h = hash4(in + p);
          next_h2 = hash4(in + p + 1);
          __builtin_prefetch(table + next_h2);
        }
      }
    };
    scan.template operator()<true>(std::min(limit, kMaxDistance));
    scan.template operator()<false>(limit);
  }
  const size_t t = n - lit;
  if (t > 0) {
    if (op == out) {
      if (t <= 238) {
        *op++ = static_cast<uint8_t>(t + 17);
      } else {
        *op++ = 0;
        op = put_extension(op, t - 18);
      }
      op = copy_literals(op, in + lit, t, in_end, out_limit);
    } else {
      op = put_run(op, in + lit, t, in_end, out_limit);
    }
  }
  if (end_marker) {
    std::memcpy(op, kEndMarker, 3);
    op += 3;
  }
  return static_cast<size_t>(op - out);
}

// Parallel method: one chunk per worker into the worker buffers, then the
// container is joined on the calling thread. Returns the destination length.
uint32_t code_parallel(const uint8_t* src, uint32_t src_bytes, uint8_t* dst, EncodeStateHeader* h,
                       int32_t threads) {
  int32_t team = 1;
#ifdef _OPENMP
#pragma omp parallel num_threads(threads) default(none) shared(team, src, src_bytes, h)
  {
#pragma omp single
    {
      team = omp_get_num_threads();
      h->workerCount = team;
    }
    const uint32_t w = static_cast<uint32_t>(omp_get_thread_num());
#else
  // Without OpenMP the same team's shares, one after another.
  team = threads;
  h->workerCount = team;
  for (int32_t wi = 0; wi < team; ++wi) {
    const uint32_t w = static_cast<uint32_t>(wi);
#endif
    const uint32_t m = static_cast<uint32_t>(team);
    uint32_t start = 0, bytes = src_bytes;
    if (m > 1) {
      const uint32_t share = src_bytes / m;
      start = w * share;
      bytes = (w == m - 1) ? src_bytes - (m - 1) * share : share;
    }
    WorkerRecord* rec = record_of(h, w);
    rec->streamLength =
        static_cast<uint32_t>(code_stream(src + start, bytes, worker_buffer(h, w), rec->positionTable, false));
  }
  const uint32_t m = static_cast<uint32_t>(team);
  uint8_t* op = dst;
  *op++ = static_cast<uint8_t>(0x80 + m);
  store_u32le(op, src_bytes);
  op += 4;
  uint8_t* slots = op;
  op += 4 * (m - 1);
  for (uint32_t w = 0; w < m; ++w) {
    const WorkerRecord* rec = record_of(h, w);
    std::memcpy(op, worker_buffer(h, w), rec->streamLength);
    op += rec->streamLength;
    std::memcpy(op, kEndMarker, 3);
    op += 3;
    if (w + 1 < m) store_u32le(slots + 4 * w, rec->streamLength + 3);
  }
  // The decoders read input that is exactly one LZO1X stream as a stream (so
  // that standard blocks opening with a long literal run stay readable). A
  // container that happens to be one, e.g. one exactly (first byte - 13)
  // long, is replaced by a single stream of the whole source.
  if (!may_be_container(dst, static_cast<size_t>(op - dst))) {
    return static_cast<uint32_t>(code_stream(src, src_bytes, dst, record_of(h, 0)->positionTable, true));
  }
  return static_cast<uint32_t>(op - dst);
}

}  // namespace
}  // namespace veks::lzo

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::lzo;

ZR_EXPORT Status veksEncodeLZOGetSize(LZOMethod method, uint32_t maxSrcLen, uint32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  if (method == LZOMethodSingle) {
    *pSize = kSingleStateBytes;
    return StatusOk;
  }
  if (method == LZOMethodParallel) {
    const int32_t n = thread_count();
    if (n == 1) {
      *pSize = kSingleStateBytes;
      return StatusOk;
    }
    const uint64_t bytes = parallel_state_bytes(maxSrcLen, static_cast<uint32_t>(n));
    ZR_RETURN_IF(bytes == 0, StatusBadSize);
    *pSize = static_cast<uint32_t>(bytes);
    return StatusOk;
  }
  *pSize = 0;
  return StatusBadArg;
}

ZR_EXPORT Status veksEncodeLZOInit_8u(LZOMethod method, uint32_t maxSrcLen, LZOEncodeState* pState) noexcept {
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(method != LZOMethodSingle && method != LZOMethodParallel, StatusBadArg);
  EncodeStateHeader* h = header_of(pState);
  const int32_t n = method == LZOMethodParallel ? thread_count() : 1;
  if (n == 1) {
    h->method = LZOMethodSingle;
    h->workerCount = 1;
    h->workerCapacity = 0;
    h->recordCount = 1;
    return StatusOk;
  }
  ZR_RETURN_IF(parallel_state_bytes(maxSrcLen, static_cast<uint32_t>(n)) == 0, StatusBadSize);
  h->method = LZOMethodParallel;
  h->workerCount = n;
  h->workerCapacity = static_cast<uint32_t>(stream_bound(maxSrcLen));
  h->recordCount = static_cast<uint32_t>(n);
  return StatusOk;
}

ZR_EXPORT Status veksEncodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen,
                                  LZOEncodeState* pState) noexcept {
  ZR_CHECK_NULL(pState);
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  if (srcLen == 0) {
    *pDstLen = 0;
    return StatusOk;
  }
  EncodeStateHeader* h = header_of(pState);
  ZR_RETURN_IF(h->method != LZOMethodSingle && h->method != LZOMethodParallel, StatusBadArg);
  if (h->method == LZOMethodParallel) {
    // The worker buffers hold stream_bound(L of Init) bytes each.
    ZR_RETURN_IF(stream_bound(srcLen) > h->workerCapacity, StatusBadSize);
    const int32_t threads = std::min<int32_t>(thread_count(), static_cast<int32_t>(h->recordCount));
    if (srcLen / static_cast<uint32_t>(threads) >= kMinChunkBytes) {
      *pDstLen = code_parallel(pSrc, srcLen, pDst, h, threads);
      return StatusOk;
    }
  }
  *pDstLen = static_cast<uint32_t>(code_stream(pSrc, srcLen, pDst, record_of(h, 0)->positionTable, true));
  return StatusOk;
}
