// LZO1X decoders: one state machine, instantiated with and without checks.
//
// Instruction contexts (what a byte below 16 means depends on what came
// before it):
//   - at a stream start: a literal run (1..15: t + 3 bytes, 0: 18 + E);
//     18..255 a first run of b - 17 bytes; 17 00 00 an empty stream; other
//     16/17 are passed over and a match must follow;
//   - after a literal run of 4 or more bytes: a three-byte match at distance
//     2,049..3,072;
//   - after a match's 1..3 state literals (or a first run of 1..3 bytes): a
//     two-byte match at distance 1..1,024;
//   - after a match with state 0: a literal run.
// Our encoder never writes the short (below 16) match forms, but other LZO1X
// encoders do at higher effort, so both decoders read them.
//
// The end marker (17..23 with D >> 2 = 0) ends a stream; another may follow
// and continues the same output. Lengths are built in 64 bits, so no run of
// extension bytes can wrap them.
//
// Dispatch on the first byte: below 128 a stream; 128 and above a stream if
// the input parses as streams (a long first literal run), else a container
// of 1..32 chunks (see may_be_container). The safe decoder checks that a
// container's header and chunk ranges lie in the source, that its total fits
// the capacity and that every chunk decodes to exactly its share.
//
// Copies: literals and matches go in 8-byte pieces (up to 7 bytes past their
// end) only while kSlack bytes of input and output room remain; near either
// end they are exact. So nothing is written at or past the capacity, even by
// the unchecked decoder on good input, which keeps container chunks apart.
#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

#include "frame/check.h"
#include "frame/core.h"
#include "frame/platform.h"
#include "lzo/lzo_internal.h"

namespace veks::lzo {
namespace {

constexpr size_t kSlack = 16;

// Copies len bytes from src to op (regions apart or src + len <= op).
ZR_FORCE_INLINE void copy_forward(uint8_t* op, const uint8_t* src, size_t len, bool wide) {
  if (wide) {
    uint8_t* const end = op + len;
    do {
      std::memcpy(op, src, 8);
      op += 8;
      src += 8;
    } while (op < end);
  } else {
    std::memcpy(op, src, len);
  }
}

// Copies a match of len bytes from dist bytes back; overlapping copies
// repeat the last dist bytes. `wide` allows 8-byte pieces that write up to 7
// bytes past op + len.
ZR_FORCE_INLINE void copy_match(uint8_t* op, size_t dist, size_t len, bool wide) {
  const uint8_t* src = op - dist;
  if (dist >= 8 && wide) {
    copy_forward(op, src, len, true);
    return;
  }
  if (dist >= len) {
    std::memcpy(op, src, len);
    return;
  }
  if (dist == 1) {
    std::memset(op, *src, len);
    return;
  }
  if (!wide) {
    for (size_t i = 0; i < len; ++i) op[i] = src[i];
    return;
  }
  // dist 2..7: extend the pattern by doubling until it spans 8 bytes, then
  // copy in 8-byte pieces from a fixed source a multiple of dist back.
  uint8_t* const end = op + len;
  while (static_cast<size_t>(op - src) < 8) {
    const size_t k = static_cast<size_t>(op - src);
    std::memcpy(op, src, k);
    op += k;
  }
  while (op < end) {
    std::memcpy(op, src, 8);
    op += 8;
    src += 8;
  }
}

// Decodes LZO1X streams in [ip, ip_end) into out[0..cap-1]; on success
// stores the decoded length. kSafe adds every bounds check. Without kWrite
// nothing is written (out may be null) and the first end marker must end the
// input: the call only tells whether the input is exactly one stream, which
// the dispatch needs.
template <bool kSafe, bool kWrite = true>
Status decode_streams(const uint8_t* ip, const uint8_t* const ip_end, uint8_t* const out, size_t cap,
                      size_t* out_bytes) {
  static_assert(kSafe || kWrite);
  size_t o = 0;  // output position; o <= cap
  uint64_t t = 0, len = 0, dist = 0;
  uint32_t state = 0;

#define ZR_NEED_IN(n) \
  if (kSafe && static_cast<uint64_t>(ip_end - ip) < static_cast<uint64_t>(n)) return StatusLZOCorrupt
#define ZR_NEED_OUT(n) \
  if (kSafe && static_cast<uint64_t>(cap - o) < static_cast<uint64_t>(n)) return StatusLZOCorrupt
// E = 255 * (zero bytes) + the first nonzero byte. 64 bits: the zero run is
// bounded by the input length, so E cannot wrap.
#define ZR_READ_EXTENSION(var)            \
  do {                                    \
    uint64_t zeros_ = 0;                  \
    for (;;) {                            \
      ZR_NEED_IN(1);                      \
      const uint8_t b_ = *ip++;           \
      if (b_ != 0) {                      \
        var = 255 * zeros_ + b_;          \
        break;                            \
      }                                   \
      ++zeros_;                           \
    }                                     \
  } while (0)
#define ZR_COPY_LITERALS(n)                                                              \
  do {                                                                                   \
    const size_t n_ = static_cast<size_t>(n);                                            \
    if constexpr (kWrite) {                                                              \
      const bool wide_ = static_cast<size_t>(ip_end - ip) >= n_ + kSlack && cap - o >= n_ + kSlack; \
      copy_forward(out + o, ip, n_, wide_);                                              \
    }                                                                                    \
    o += n_;                                                                             \
    ip += n_;                                                                            \
  } while (0)

stream_start:
  if (ip == ip_end) {
    *out_bytes = o;
    return StatusOk;
  }
  t = *ip++;
  if (t >= 18) {
    t -= 17;
    ZR_NEED_OUT(t);
    ZR_NEED_IN(t + 1);
    ZR_COPY_LITERALS(t);
    if (t < 4) goto after_state_literals;
    goto after_run;
  }
  if (t >= 16) {
    if (t == 17 && ip_end - ip >= 2 && ip[0] == 0 && ip[1] == 0) {  // a stream with no data
      ip += 2;
      goto stream_end;
    }
    ZR_NEED_IN(1);
    t = *ip++;
    if (t < 16) return StatusLZOCorrupt;
    goto match;
  }
  goto literal_run;

stream_end:
  if constexpr (!kWrite) return ip == ip_end ? StatusOk : StatusLZOCorrupt;
  goto stream_start;

literal_run:  // t < 16 is a run instruction
  if (t == 0) {
    ZR_READ_EXTENSION(t);
    t += 18;
  } else {
    t += 3;
  }
  ZR_NEED_OUT(t);
  ZR_NEED_IN(t + 1);
  ZR_COPY_LITERALS(t);
  goto after_run;

after_run:
  ZR_NEED_IN(1);
  t = *ip++;
  if (t >= 16) goto match;
  ZR_NEED_IN(1);
  dist = 1 + kNearDistance + (t >> 2) + (static_cast<uint32_t>(*ip++) << 2);
  len = 3;
  state = static_cast<uint32_t>(t & 3);
  goto copy;

after_state_literals:
  ZR_NEED_IN(1);
  t = *ip++;
  if (t >= 16) goto match;
  ZR_NEED_IN(1);
  dist = 1 + (t >> 2) + (static_cast<uint32_t>(*ip++) << 2);
  len = 2;
  state = static_cast<uint32_t>(t & 3);
  goto copy;

match:  // t >= 16
  if (t >= 64) {
    ZR_NEED_IN(1);
    len = (t >> 5) + 1;
    dist = 1 + ((t >> 2) & 7) + (static_cast<uint32_t>(*ip++) << 3);
    state = static_cast<uint32_t>(t & 3);
  } else if (t >= 32) {
    len = t & 31;
    if (len == 0) {
      ZR_READ_EXTENSION(len);
      len += 31;
    }
    len += 2;
    ZR_NEED_IN(2);
    const uint32_t d = load_u16le(ip);
    ip += 2;
    dist = (d >> 2) + 1;
    state = d & 3;
  } else {
    len = t & 7;
    const bool extended = len == 0;
    if (extended) {
      ZR_READ_EXTENSION(len);
      len += 7;
    }
    len += 2;
    ZR_NEED_IN(2);
    const uint32_t d = load_u16le(ip);
    ip += 2;
    dist = static_cast<uint32_t>((t & 8) << 11) + (d >> 2);
    if (dist == 0 && !extended) goto stream_end;  // end marker
    dist += kMidDistance;
    state = d & 3;
  }
  goto copy;

copy:
  ZR_NEED_OUT(len);
  if (kSafe && dist > o) return StatusLZOCorrupt;
  if constexpr (kWrite) {
    copy_match(out + o, static_cast<size_t>(dist), static_cast<size_t>(len), cap - o >= len + kSlack);
  }
  o += static_cast<size_t>(len);
  if (state == 0) {
    ZR_NEED_IN(1);
    t = *ip++;
    if (t >= 16) goto match;
    goto literal_run;
  }
  ZR_NEED_OUT(state);
  ZR_NEED_IN(state + 1);
  if constexpr (kWrite) {
    uint8_t* const op = out + o;
    if (static_cast<size_t>(ip_end - ip) >= 4 && cap - o >= 4) {
      std::memcpy(op, ip, 4);
    } else {
      for (uint32_t i = 0; i < state; ++i) op[i] = ip[i];
    }
  }
  o += state;
  ip += state;
  goto after_state_literals;

#undef ZR_NEED_IN
#undef ZR_NEED_OUT
#undef ZR_READ_EXTENSION
#undef ZR_COPY_LITERALS
}

// A container of n (1..32) chunks: header checks (safe only), then the
// chunks decoded in a statically scheduled loop.
template <bool kSafe>
Status decode_container(const uint8_t* src, uint32_t src_bytes, uint8_t* dst, uint32_t* dst_bytes, uint32_t n) {
  const uint32_t header_bytes = 1 + 4 * n;
  if (kSafe && src_bytes < header_bytes) return StatusLZOCorrupt;
  const uint32_t total = load_u32le(src + 1);
  if (kSafe && total > *dst_bytes) return StatusLZOCorrupt;

  uint32_t in_start[kMaxWorkers], in_bytes[kMaxWorkers], out_cap[kMaxWorkers];
  size_t out_len[kMaxWorkers];
  const uint32_t share = total / n;
  uint64_t pos = header_bytes;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t bytes = (k + 1 < n) ? load_u32le(src + 5 + 4 * k) : src_bytes - pos;
    if (kSafe && bytes > src_bytes - pos) return StatusLZOCorrupt;
    in_start[k] = static_cast<uint32_t>(pos);
    in_bytes[k] = static_cast<uint32_t>(bytes);
    out_cap[k] = (k + 1 < n) ? share : share + total % n;
    out_len[k] = 0;
    pos += bytes;
  }

  std::atomic<int32_t> status{StatusOk};
  const int32_t threads = std::clamp<int32_t>(ownGetNumThreads(), 1, static_cast<int32_t>(n));
  const int32_t chunks = static_cast<int32_t>(n);
#ifdef _OPENMP
#pragma omp parallel for schedule(static) num_threads(threads)
#else
  (void)threads;  // the chunks one after another
#endif
  for (int32_t k = 0; k < chunks; ++k) {
    const uint8_t* in = src + in_start[k];
    const Status s = decode_streams<kSafe>(in, in + in_bytes[k], dst + static_cast<size_t>(k) * share,
                                           out_cap[k], &out_len[k]);
    // A chunk that comes out short would leave a gap in the output.
    if (s != StatusOk || (kSafe && out_len[k] != out_cap[k])) status.store(StatusLZOCorrupt, std::memory_order_relaxed);
  }
  if (status.load() != StatusOk) return status.load();
  uint64_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) sum += out_len[k];
  *dst_bytes = static_cast<uint32_t>(sum);
  return StatusOk;
}

template <bool kSafe>
Status decode(const uint8_t* src, uint32_t src_bytes, uint8_t* dst, uint32_t* dst_bytes) {
  if (src_bytes == 0) {
    *dst_bytes = 0;
    return StatusOk;
  }
  const uint32_t b = src[0];
  size_t decoded = 0;
  Status s;
  if (b < 128) {
    s = decode_streams<kSafe>(src, src + src_bytes, dst, *dst_bytes, &decoded);
  } else if (!may_be_container(src, src_bytes)) {
    // A first literal run of 111..238 bytes: our one-run streams, and any
    // LZO1X block that opens with a long run. Checked in both decoders,
    // since nothing here is known to come from our encoder.
    s = decode_streams<true>(src, src + src_bytes, dst, *dst_bytes, &decoded);
  } else {
    return decode_container<kSafe>(src, src_bytes, dst, dst_bytes, b & 0x7F);
  }
  ZR_RETURN_IF_ERROR(s);
  *dst_bytes = static_cast<uint32_t>(decoded);
  return StatusOk;
}

}  // namespace

bool parses_as_one_stream(const uint8_t* src, size_t src_bytes) {
  size_t decoded = 0;
  return decode_streams<true, false>(src, src + src_bytes, nullptr, SIZE_MAX, &decoded) == StatusOk;
}

// Input opening with a byte of 128 or more is either a stream whose first
// literal run is 111..238 bytes long or a container (0x80 + n, n = 1..32).
// Input that is exactly one LZO1X stream is read as a stream: that keeps
// every standard LZO1X block readable whatever its first run, and the
// encoder never writes a container that is also one stream (it writes a
// single stream then), so the two readings cannot collide. A container read
// as a stream almost always fails within its first few hundred bytes, and at
// the latest at its first chunk's end marker, so the test is cheap. The
// one-run length rule (b - 13) is the common case and needs no parse.
bool may_be_container(const uint8_t* src, size_t src_bytes) {
  const uint32_t b = src[0];
  if (b < 0x81 || b > 0x80 + kMaxWorkers) return false;
  if (src_bytes == b - 13) return false;
  return !parses_as_one_stream(src, src_bytes);
}

}  // namespace veks::lzo

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

ZR_EXPORT Status veksDecodeLZOSafe_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst,
                                      uint32_t* pDstLen) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  return veks::lzo::decode<true>(pSrc, srcLen, pDst, pDstLen);
}

ZR_EXPORT Status veksDecodeLZO_8u(const uint8_t* pSrc, uint32_t srcLen, uint8_t* pDst, uint32_t* pDstLen) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  return veks::lzo::decode<false>(pSrc, srcLen, pDst, pDstLen);
}
