// The byte-producing fast loop over the two-level tables of inflate_tables.h,
// written for the machine: every value the loop carries is a local scalar
// (a byte store may alias any memory, so nothing the loop reads per symbol
// lives behind a pointer it writes through), the root entry is tested for a
// literal before anything else, and the next entry is looked up before the
// refill whenever the bits left suffice, so the lookup does not wait on the
// refill's load.
//
// Contract: the one of decode_fast() in inflate_tables.h, which it replaces
// on the decoder's and the accelerator's byte paths: it decodes symbols of
// one block body while at least kFastMinInputBytes input bytes and
// kFastMinRoomBytes of room remain, stops at a symbol boundary, never reads
// input past in_end or writes past out_end, writes every byte up to the
// returned out exactly as a symbol-at-a-time decoder would (bytes after it,
// within the room, may have been overwritten), and leaves an invalid symbol
// or a distance beyond the history unconsumed.
//
// Bits: on entry bit_count <= 64 and the bits above bit_count are zero; the
// same holds on return. Inside, the bits at and above bit_count hold the next
// stream bits or zeros (the refill may OR the same byte in twice).
#pragma once

#include <cstdint>

#include "deflate/inflate_tables.h"
#include "frame/platform.h"

namespace veks::deflate {

ZR_FORCE_INLINE FastStop inflate_fast_bytes(const HuffTables& t, FastIo& io) noexcept {
  if (io.out_end - io.out < kFastMinRoomBytes || io.in_end - io.in < kFastMinInputBytes) return FastStop::kLow;
  const uint16_t* const litlen = t.litlen;
  const uint16_t* const dist_base = t.dist_base;
  const uint8_t* const dist_info = t.dist_info;
  const uint8_t* in = io.in;
  const uint8_t* const in_last = io.in_end - kFastMinInputBytes;  // a symbol starts only while in <= in_last
  uint64_t bits = io.bits;
  uint32_t count = io.bit_count;
  uint8_t* out = io.out;
  uint8_t* const out_last = io.out_end - kFastMinRoomBytes;
  const uint8_t* const out_start = io.out_start;
  const uint32_t valid_before = io.window_valid_bytes;
  FastStop stop = FastStop::kLow;

  // count < 64 at every refill; afterwards 56 <= count <= 63.
  auto refill = [&]() __attribute__((always_inline)) {
    bits |= load_u64le(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
  };
  auto take = [&](uint32_t n) __attribute__((always_inline)) {
    bits >>= n;
    count -= n;
  };
  auto root = [&]() __attribute__((always_inline)) { return static_cast<uint32_t>(litlen[bits & (kRootEntries - 1)]); };
  auto go_on = [&]() __attribute__((always_inline)) { return (out <= out_last) & (in <= in_last); };

  if (count < 56) refill();
  uint32_t e = root();
  for (;;) {
    // Up to three literals per refill: three 15-bit codes fit in the 56
    // bits after it, and the entry after one or two of them is looked up
    // with at least 26 bits left, so it stays valid across the refill.
    if (ZR_LIKELY((e & kLitKindMask) == kLitKindLiteral)) {
      *out++ = static_cast<uint8_t>(e >> 8);
      take(e & kLitBitsMask);
      e = root();
      if ((e & kLitKindMask) == kLitKindLiteral) {
        *out++ = static_cast<uint8_t>(e >> 8);
        take(e & kLitBitsMask);
        e = root();
        if ((e & kLitKindMask) == kLitKindLiteral) {
          *out++ = static_cast<uint8_t>(e >> 8);
          take(e & kLitBitsMask);
          if (ZR_UNLIKELY(!go_on())) break;
          refill();
          e = root();
          continue;
        }
      }
      if (ZR_UNLIKELY(!go_on())) break;
      refill();
      continue;
    }
    if ((e & kLitKindMask) == kLitKindLink) {
      // A code longer than the root: its entry is in the link's group.
      e = litlen[kRootEntries + (entry_value(e) << 1) +
                 static_cast<uint32_t>(low_bits(bits >> kRootBits, e & kLitBitsMask))];
      if ((e & kLitKindMask) == kLitKindLiteral) {
        *out++ = static_cast<uint8_t>(e >> 8);
        take(e & kLitBitsMask);
        if (ZR_UNLIKELY(!go_on())) break;
        refill();
        e = root();
        continue;
      }
    }
    if (ZR_UNLIKELY(!entry_is_length(e))) {
      if ((e & kLitKindMask) == kLitKindEnd) {
        take(e & kLitBitsMask);
        stop = FastStop::kBlockEnd;
      } else {
        stop = FastStop::kBadSymbol;
      }
      break;
    }
    // A match: length code and extra bits, distance code and extra bits,
    // all within the 56 bits after the last refill (15 + 5 + 15 + 13).
    uint32_t used = e & kLitBitsMask;
    const uint32_t len_extra = entry_length_extra(e);
    const uint32_t length = entry_value(e) + 3 + static_cast<uint32_t>(low_bits(bits >> used, len_extra));
    used += len_extra;
    uint32_t di = static_cast<uint32_t>((bits >> used) & (kRootEntries - 1));
    uint32_t info = dist_info[di];
    if (ZR_UNLIKELY((info >> 4) == kDistExtraLink)) {
      di = dist_base[di] + static_cast<uint32_t>(low_bits(bits >> (used + kRootBits), info & 15));
      info = dist_info[di];
    }
    const uint32_t dist_extra_bits = info >> 4;
    if (ZR_UNLIKELY(dist_extra_bits > 13)) {
      stop = FastStop::kBadSymbol;
      break;
    }
    used += info & 15;
    const uint32_t dist = dist_base[di] + static_cast<uint32_t>(low_bits(bits >> used, dist_extra_bits));
    used += dist_extra_bits;
    const auto produced = static_cast<uint32_t>(out - out_start);
    if (ZR_UNLIKELY(dist > produced && dist - produced > valid_before)) {
      stop = FastStop::kBadDistance;
      break;
    }
    take(used);
    uint8_t* const at = out;
    out += length;
    const bool more = go_on();
    if (ZR_LIKELY(more)) {
      refill();
      e = root();
    }
    // The copy comes after the next lookup, so the table load overlaps it.
    if (ZR_LIKELY(dist <= produced)) {
      copy_match_wide(at, dist, length);
    } else {
      copy_match_with_window(at, out_start, dist, length, io.window, io.window_size, io.window_pos);
    }
    if (ZR_UNLIKELY(!more)) break;
  }
  if (count < 64) bits &= (uint64_t{1} << count) - 1;
  io.in = in;
  io.bits = bits;
  io.bit_count = count;
  io.out = out;
  return stop;
}

}  // namespace veks::deflate
