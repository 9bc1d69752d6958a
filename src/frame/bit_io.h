// Bit-stream readers and writers over caller buffers: plain value types a
// family copies out of its state object at the start of a call and back at
// the end, so the hot loop keeps them in registers.
//
//   LsbBitReader / LsbBitWriter  least significant bit first (deflate)
//   MsbBitReader / MsbBitWriter  most significant bit first (block-sorting,
//                                Huffman, LZSS, VLC, interval coders)
//
// Readers keep up to 64 unread bits in one word. The fast refill loads a
// whole word and advances by the whole bytes that fit, with no branch:
//
//   bits |= load(next) << count;  next += (63 - count) / 8;  count |= 56;
//
// (for count <= 63, count + 8 * ((63 - count) / 8) == count | 56). It needs
// 8 readable bytes at `next`, leaves 56..63 bits, and puts the start of the
// following byte above `count` too, so the bits at and above `count` are
// "the next stream bits or zeros": a later refill ORs the same bits in again.
// A caller whose state must hold zeros there calls clear_above(); refill()
// does both and falls back to single bytes for the last 7, so it never reads
// past `end`.
//
// Writers gather owed bits in one word. The fast flush stores a whole word
// and keeps the < 8 bits that do not make a byte; it needs 8 bytes of room.
// flush(out, room) writes whole bytes only while room remains and leaves the
// rest owed (the count may stay >= 8), so a writer can stop on a full buffer
// and continue exactly where it stopped on the next call.
//
// Invariants between calls: count <= 64 and the word holds zeros outside
// the `count` valid bits (readers: at and above bit `count` for LSB, below
// bit 64 - count for MSB; writers of both orders keep the owed bits
// right-aligned, zeros above them). Widths: a reader gives 0..count bits
// (<= 63) per peek; a writer takes 0..57 bits per put while count + n <= 64
// (so after a fast flush any width up to 57 fits).
#pragma once

#include <bit>
#include <cstdint>

#include "frame/platform.h"

namespace veks {

ZR_FORCE_INLINE constexpr uint64_t low_mask64(uint32_t n) {  // n <= 63
  return (uint64_t{1} << n) - 1;
}

struct LsbBitReader {
  const uint8_t* next;  // first byte not (wholly) in `bits`
  const uint8_t* end;
  uint64_t bits;        // unread bits, the next in bit 0
  uint32_t count;       // valid bits in `bits`

  ZR_FORCE_INLINE int64_t bytes_left() const { return end - next; }
  ZR_FORCE_INLINE bool empty() const { return next == end; }
  // Takes back the position and bits of a working copy (same end). Cheaper
  // than assigning the copy: a loop need not keep `end` live to store it.
  ZR_FORCE_INLINE void sync_from(const LsbBitReader& r) {
    next = r.next;
    bits = r.bits;
    count = r.count;
  }

  // Precondition: bytes_left() >= 8, count <= 63. Afterwards 56 <= count <= 63.
  // Only count's low six bits are read (and bits 6.. are kept), so a loop
  // that lets its higher bits run, subtracting whole table entries from the
  // count, may call it too; the masks cost nothing where shifts mask anyway.
  ZR_FORCE_INLINE void refill_fast() {
    bits |= load_u64le(next) << (count & 63);
    next += (~count & 63) >> 3;
    count |= 56;
  }
  // Zeros at and above `count` (count <= 63).
  ZR_FORCE_INLINE void clear_above() { bits &= low_mask64(count); }
  // Precondition: !empty(), count <= 56.
  ZR_FORCE_INLINE void load_byte() {
    bits |= static_cast<uint64_t>(*next++) << count;
    count += 8;
  }
  // Whole bytes while they fit (count > 56 afterwards, or all input is in);
  // keeps zeros above `count` and never reads past `end`.
  ZR_FORCE_INLINE void refill() {
    if (bytes_left() >= 8 && count < 56) {
      refill_fast();
      clear_above();
      return;
    }
    while (count <= 56 && next != end) load_byte();
  }
  // Precondition: n <= 63, n <= count for real bits (missing bits read as 0).
  ZR_FORCE_INLINE uint64_t peek(uint32_t n) const { return bits & low_mask64(n); }
  // Precondition: n <= count, n <= 63.
  ZR_FORCE_INLINE void consume(uint32_t n) {
    bits >>= n;
    count -= n;
  }
  ZR_FORCE_INLINE uint64_t take(uint32_t n) {
    const uint64_t v = peek(n);
    consume(n);
    return v;
  }
  // Drops the bits up to the next byte boundary of the stream.
  ZR_FORCE_INLINE void align() { consume(count & 7); }
  // Gives the whole buffered bytes back to the input (count < 8 afterwards).
  // Precondition: they were loaded from this buffer, at most `limit` of them
  // are handed back.
  ZR_FORCE_INLINE void hand_back(uint32_t limit = 8) {
    uint32_t k = count >> 3;
    if (k > limit) k = limit;
    next -= k;
    count -= 8 * k;
    bits &= low_mask64(count);
  }
};

struct MsbBitReader {
  const uint8_t* next;  // first byte not (wholly) in `bits`
  const uint8_t* end;
  uint64_t bits;        // unread bits, left-aligned: the next is bit 63
  uint32_t count;       // valid bits in `bits`

  ZR_FORCE_INLINE int64_t bytes_left() const { return end - next; }
  ZR_FORCE_INLINE bool empty() const { return next == end; }
  // Takes back the position and bits of a working copy (same end). Cheaper
  // than assigning the copy: a loop need not keep `end` live to store it.
  ZR_FORCE_INLINE void sync_from(const MsbBitReader& r) {
    next = r.next;
    bits = r.bits;
    count = r.count;
  }

  // Precondition: bytes_left() >= 8, count <= 63. Afterwards 56 <= count <= 63.
  ZR_FORCE_INLINE void refill_fast() {
    bits |= load_u64be(next) >> (count & 63);
    next += (~count & 63) >> 3;
    count |= 56;
  }
  // Zeros below the `count` valid bits (count <= 63).
  ZR_FORCE_INLINE void clear_above() { bits &= ~(~uint64_t{0} >> count); }
  // Precondition: !empty(), count <= 56.
  ZR_FORCE_INLINE void load_byte() {
    bits |= static_cast<uint64_t>(*next++) << (56 - count);
    count += 8;
  }
  ZR_FORCE_INLINE void refill() {
    if (bytes_left() >= 8 && count < 56) {
      refill_fast();
      clear_above();
      return;
    }
    while (count <= 56 && next != end) load_byte();
  }
  // Precondition: n <= 63. Two shifts so that n = 0 needs no test; a
  // constant n folds to one.
  ZR_FORCE_INLINE uint64_t peek(uint32_t n) const { return (bits >> 1) >> (63 - n); }
  ZR_FORCE_INLINE void consume(uint32_t n) {
    bits <<= n;
    count -= n;
  }
  ZR_FORCE_INLINE uint64_t take(uint32_t n) {
    const uint64_t v = peek(n);
    consume(n);
    return v;
  }
  ZR_FORCE_INLINE void align() { consume(count & 7); }
  ZR_FORCE_INLINE void hand_back(uint32_t limit = 8) {
    uint32_t k = count >> 3;
    if (k > limit) k = limit;
    next -= k;
    count -= 8 * k;
    clear_above();
  }
};

struct LsbBitWriter {
  uint64_t bits;   // owed bits, the oldest in bit 0; zeros above `count`
  uint32_t count;  // owed bits, <= 64

  // Precondition: value < 2^n, n <= 57, count + n <= 64, count < 64 (flush
  // a full word before the next put).
  ZR_FORCE_INLINE void put(uint64_t value, uint32_t n) {
    bits |= value << count;
    count += n;
  }
  // Precondition: 8 bytes of room at out. Returns the new end of output;
  // count < 8 afterwards.
  ZR_FORCE_INLINE uint8_t* flush_fast(uint8_t* out) {
    store_u64le(out, bits);
    const uint32_t k = count >> 3;
    bits = (bits >> (4 * k)) >> (4 * k);  // k may be 8
    count &= 7;
    return out + k;
  }
  // Whole owed bytes while room remains; returns the bytes written.
  ZR_FORCE_INLINE int64_t flush(uint8_t* out, int64_t room) {
    int64_t written = 0;
    while (count >= 8 && written < room) {
      out[written++] = static_cast<uint8_t>(bits);
      bits >>= 8;
      count -= 8;
    }
    return written;
  }
  // Zero bits up to a byte boundary.
  ZR_FORCE_INLINE void align() { count = (count + 7) & ~7u; }
};

struct MsbBitWriter {
  uint64_t bits;   // owed bits, right-aligned: the oldest is bit count - 1; zeros above
  uint32_t count;  // owed bits, <= 64

  // Precondition: value < 2^n, n <= 57, count + n <= 64.
  ZR_FORCE_INLINE void put(uint64_t value, uint32_t n) {
    bits = (bits << n) | value;
    count += n;
  }
  // Precondition: 8 bytes of room at out. The rotation left-aligns the owed
  // bits for any count 0..64 in one instruction (the word is zero above them).
  ZR_FORCE_INLINE uint8_t* flush_fast(uint8_t* out) {
    store_u64be(out, std::rotr(bits, static_cast<int>(count)));
    const uint32_t k = count >> 3;
    count &= 7;
    bits &= low_mask64(count);
    return out + k;
  }
  ZR_FORCE_INLINE int64_t flush(uint8_t* out, int64_t room) {
    int64_t written = 0;
    while (count >= 8 && written < room) {
      count -= 8;
      out[written++] = static_cast<uint8_t>(bits >> count);
    }
    if (written > 0) bits &= low_mask64(count);  // count <= 56 here
    return written;
  }
  // `fill` bits (0 or 1) up to a byte boundary.
  ZR_FORCE_INLINE void align(uint32_t fill = 0) {
    const uint32_t pad = (8 - (count & 7)) & 7;
    put(fill ? low_mask64(pad) : 0, pad);
  }
};

}  // namespace veks
