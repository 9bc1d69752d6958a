// Move-to-front over a 256-entry list.
//
// The forward table is kept as position-by-value between calls, but the
// kernels work on the value-by-position list: after a BWT most positions are
// 0 or small, so a front-to-back search touches only a few entries per byte,
// where the position table needs all 256 per byte. Each call converts the
// table in and out once.
//
// Both directions share one move step. Positions below 16 (most of them
// after a BWT) shift the list head as two 64-bit words merged under a mask;
// deeper ones shift the head the same way and move the rest as one block.
// Runs of position 0 are taken eight bytes at a time.
#include <cstring>

#include "blocksort/entropy_internal.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"

namespace veks::blocksort {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Masks of list bytes 0..k for k = 0..15 over the head's two words.
struct HeadMasks {
  uint64_t lo[16], hi[16];
  constexpr HeadMasks() : lo(), hi() {
    for (int k = 0; k < 16; ++k) {
      lo[k] = k >= 7 ? ~uint64_t{0} : (uint64_t{1} << (8 * (k + 1))) - 1;
      hi[k] = k < 8 ? 0 : k == 15 ? ~uint64_t{0} : (uint64_t{1} << (8 * (k - 7))) - 1;
    }
  }
};
constexpr HeadMasks kHeadMasks{};

// The list head (positions 0..15) lives in two 64-bit registers, list byte
// i in byte i % 8 of word i / 8; positions 16..255 stay in memory.
struct Head {
  uint64_t lo, hi;
};

// Pairing the two head words into one vector register sends the head
// through memory each step (a split store-to-load round trip); keep them
// scalar.
#if defined(__GNUC__) && !defined(__clang__)
#define ZR_SCALAR_HEAD __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define ZR_SCALAR_HEAD
#endif

// Shifts bytes 0..j of the 16 in (lo, hi) one place up, `in` entering at 0;
// bytes above j are kept.
ZR_FORCE_INLINE void shift_in(uint64_t& lo, uint64_t& hi, int j, uint8_t in) {
  const uint64_t lo_shifted = (lo << 8) | in, hi_shifted = (hi << 8) | (lo >> 56);
  const uint64_t mlo = kHeadMasks.lo[j], mhi = kHeadMasks.hi[j];
  lo = (lo_shifted & mlo) | (lo & ~mlo);
  hi = (hi_shifted & mhi) | (hi & ~mhi);
}

ZR_FORCE_INLINE uint8_t head_at(const Head& h, int k) {
  return static_cast<uint8_t>((k < 8 ? h.lo : h.hi) >> ((k & 7) * 8));
}

struct Block16 {
  uint8_t b[16];
};
ZR_FORCE_INLINE Block16 load16(const uint8_t* p) {
  Block16 x;
  std::memcpy(x.b, p, 16);
  return x;
}
ZR_FORCE_INLINE void store16(uint8_t* p, const Block16& x) { std::memcpy(p, x.b, 16); }

// Moves position k (16..255) to the front: memory positions 16..k take
// 15..k-1 (15 being the head's last byte), and the head shifts in `v`.
ZR_NOINLINE ZR_SCALAR_HEAD Head move_deep(Head h, uint8_t* list, int k, uint8_t v) {
  const uint8_t carried = static_cast<uint8_t>(h.hi >> 56);
  const int n = k - 16;  // bytes moving within memory
  if (n < 16) {
    uint64_t lo = load_u64le(list + 16), hi = load_u64le(list + 24);
    shift_in(lo, hi, n, carried);
    store_u64le(list + 16, lo);
    store_u64le(list + 24, hi);
  } else {
    // From the top down in 16-byte pieces, each loaded before any store
    // reaches it; the lowest piece, loaded first, overlaps the last one
    // with the same values.
    const Block16 lowest = load16(list + 16);
    for (int top = 16 + n - 16; top > 16; top -= 16) store16(list + top + 1, load16(list + top));
    store16(list + 17, lowest);
    list[16] = carried;
  }
  shift_in(h.lo, h.hi, 15, v);
  return h;
}

ZR_FORCE_INLINE uint64_t zero_bytes(uint64_t x) { return (x - kOnes) & ~x & kHighs; }

// Position of b; 255 when it is missing (a forward table that is not a
// permutation, a caller error: the value then replaces the last entry).
// The lowest flagged byte of a word is exactly its first zero byte.
ZR_FORCE_INLINE int find_in_list(const Head& h, const uint8_t* list, uint8_t b) {
  const uint64_t pattern = kOnes * b;
  const uint64_t z0 = zero_bytes(h.lo ^ pattern), z1 = zero_bytes(h.hi ^ pattern);
  if (ZR_LIKELY(z0 | z1)) return z0 ? __builtin_ctzll(z0) >> 3 : 8 + (__builtin_ctzll(z1) >> 3);
  for (int off = 16; off < 256; off += 16) {
    const uint64_t za = zero_bytes(load_u64le(list + off) ^ pattern);
    const uint64_t zb = zero_bytes(load_u64le(list + off + 8) ^ pattern);
    if (za | zb) return off + (za ? __builtin_ctzll(za) >> 3 : 8 + (__builtin_ctzll(zb) >> 3));
  }
  return 255;
}

}  // namespace

ZR_SCALAR_HEAD void mtf_forward_list(uint8_t* list, const uint8_t* src, uint8_t* dst, int64_t len_bytes) {
  Head h{load_u64le(list), load_u64le(list + 8)};
  int64_t i = 0;
  while (i < len_bytes) {
    const uint8_t front = static_cast<uint8_t>(h.lo);
    if (i + 8 <= len_bytes && load_u64le(src + i) == kOnes * front) {
      store_u64le(dst + i, 0);
      i += 8;
      continue;
    }
    const uint8_t b = src[i];
    const int k = find_in_list(h, list, b);
    if (ZR_LIKELY(k < 16)) {
      shift_in(h.lo, h.hi, k, b);
    } else {
      h = move_deep(h, list, k, b);
    }
    dst[i++] = static_cast<uint8_t>(k);
  }
  store_u64le(list, h.lo);
  store_u64le(list + 8, h.hi);
}

ZR_SCALAR_HEAD void mtf_inverse_list(uint8_t* list, const uint8_t* src, uint8_t* dst, int64_t len_bytes) {
  Head h{load_u64le(list), load_u64le(list + 8)};
  int64_t i = 0;
  while (i < len_bytes) {
    if (i + 8 <= len_bytes && load_u64le(src + i) == 0) {
      store_u64le(dst + i, kOnes * static_cast<uint8_t>(h.lo));
      i += 8;
      continue;
    }
    const int k = src[i];
    uint8_t v;
    if (ZR_LIKELY(k < 16)) {
      v = head_at(h, k);
      shift_in(h.lo, h.hi, k, v);
    } else {
      v = list[k];
      h = move_deep(h, list, k, v);
    }
    dst[i++] = v;
  }
  store_u64le(list, h.lo);
  store_u64le(list + 8, h.hi);
}

namespace {

Status mtf_init(MoveToFrontTable* state) {
  ZR_CHECK_NULL(state);
  for (int i = 0; i < 256; ++i) state->entry[i] = static_cast<uint8_t>(i);
  return StatusOk;
}

void mtf_forward(const uint8_t* src, uint8_t* dst, int32_t len, MoveToFrontTable* state) {
  uint8_t list[256];
  for (int v = 0; v < 256; ++v) list[state->entry[v]] = static_cast<uint8_t>(v);
  // Positions that no value claims (not a permutation) are filled so the
  // list is fully defined.
  bool claimed[256] = {};
  for (int v = 0; v < 256; ++v) claimed[state->entry[v]] = true;
  for (int p = 0; p < 256; ++p) if (!claimed[p]) list[p] = static_cast<uint8_t>(p);
  mtf_forward_list(list, src, dst, len);
  for (int p = 0; p < 256; ++p) state->entry[list[p]] = static_cast<uint8_t>(p);
}

void mtf_inverse(const uint8_t* src, uint8_t* dst, int32_t len, MoveToFrontTable* state) {
  uint8_t list[256];
  std::memcpy(list, state->entry, 256);
  mtf_inverse_list(list, src, dst, len);
  std::memcpy(state->entry, list, 256);
}

}  // namespace

}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksMTFGetSize_8u(int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  *pSize = kMtfTableBytes;
  return StatusOk;
}

ZR_EXPORT Status veksMTFInit_8u(MoveToFrontTable* pState) noexcept { return mtf_init(pState); }

ZR_EXPORT Status veksMTFInitAlloc_8u(MoveToFrontTable** ppState) noexcept {
  ZR_CHECK_NULL(ppState);
  return veks::init_alloc_first_form(ppState, kMtfTableBytes, [](MoveToFrontTable* s) { mtf_init(s); });
}

ZR_EXPORT Status veksMTFFwd_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, MoveToFrontTable* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  mtf_forward(pSrc, pDst, len, pState);
  return StatusOk;
}

ZR_EXPORT Status veksMTFInv_8u(const uint8_t* pSrc, uint8_t* pDst, int32_t len, MoveToFrontTable* pState) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(len < 1, StatusBadSize);
  mtf_inverse(pSrc, pDst, len, pState);
  return StatusOk;
}
