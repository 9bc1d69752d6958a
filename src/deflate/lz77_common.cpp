// Pair-buffer and stage accessors shared by the encoder and decoder states.
// Each is one function exported under an encoder and a decoder name.
#include "deflate/lz77_common.h"

#include "frame/check.h"
#include "frame/platform.h"

using veks::deflate::header_of;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksEncodeLZ77GetPairs_8u(LZ77Pair** pairs, int32_t* pairPos, int32_t* pairLen,
                                           const void* state) noexcept {
  // Every check comes before the first store, and state is reached only through the header that
  // both state kinds begin with.
  ZR_CHECK_NULL(state);
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(pairPos);
  ZR_CHECK_NULL(pairLen);
  const auto* h = header_of(state);
  *pairs = h->pairs;
  *pairPos = h->pairPos;
  *pairLen = h->pairLen;
  return StatusOk;
}
// The alias makes the decoder name a second symbol for the same code, so a change above changes
// both. The target must stay defined in this source file under its unmangled name.
ZR_EXPORT Status veksDecodeLZ77GetPairs_8u(LZ77Pair**, int32_t*, int32_t*, const void*) noexcept
    __attribute__((alias("veksEncodeLZ77GetPairs_8u")));

ZR_EXPORT Status veksEncodeLZ77SetPairs_8u(LZ77Pair* pairs, int32_t pairPos, int32_t pairLen,
                                           void* state) noexcept {
  ZR_CHECK_NULL(state);
  ZR_CHECK_NULL(pairs);
  auto* h = header_of(state);
  // The state keeps the pointer, not a copy of the pairs, so the buffer must outlive its use here.
  // With pairPos 0 and pairLen 100, a consumer has 100 pairs to read and a producer has room for
  // 100.
  h->pairs = pairs;
  h->pairPos = pairPos;
  h->pairLen = pairLen;
  return StatusOk;
}
ZR_EXPORT Status veksDecodeLZ77SetPairs_8u(LZ77Pair*, int32_t, int32_t, void*) noexcept
    __attribute__((alias("veksEncodeLZ77SetPairs_8u")));

ZR_EXPORT Status veksEncodeLZ77GetStatus_8u(DeflateStatus* status, const void* state) noexcept {
  ZR_CHECK_NULL(status);
  ZR_CHECK_NULL(state);
  *status = header_of(state)->status;
  return StatusOk;
}
ZR_EXPORT Status veksDecodeLZ77GetStatus_8u(DeflateStatus*, const void*) noexcept
    __attribute__((alias("veksEncodeLZ77GetStatus_8u")));

ZR_EXPORT Status veksDecodeLZ77SetStatus_8u(DeflateStatus status, LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(state);
  header_of(state)->status = status;
  return StatusOk;
}
