// Small bit writers and readers over caller buffers, as value types the
// families copy into and out of their state objects.
//
//  LsbBitWriter / LsbBitReader: bits least significant first (deflate).
//  MsbBitWriter / MsbBitReader: bits most significant first (block-sorting,
//                               Huffman, LZSS, VLC and interval coders).
//
// Writers keep up to 63 owed bits in a 64-bit word; put() takes at most 32
// bits at a time and drain() moves whole bytes out while room remains, so a
// writer can stop on a full buffer and resume exactly on the next call.
#pragma once

#include <cstdint>

namespace veks {

struct LsbBitWriter {
  uint64_t bits = 0;  // owed bits, the oldest in bit 0
  int count = 0;      // number of owed bits; <= 63 after drain

  // Precondition: n <= 32 and count + n <= 64.
  void put(uint32_t value, int n) {
    bits |= static_cast<uint64_t>(value & ((n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1))) << count;
    count += n;
  }
  // Writes whole owed bytes while room remains; returns bytes written.
  int64_t drain(uint8_t* dst, int64_t room) {
    int64_t written = 0;
    while (count >= 8 && written < room) {
      dst[written++] = static_cast<uint8_t>(bits);
      bits >>= 8;
      count -= 8;
    }
    return written;
  }
  // Pads the owed bits with zeros up to a byte boundary.
  void align() { count = (count + 7) & ~7; }
};

struct MsbBitWriter {
  uint64_t bits = 0;  // owed bits, right-aligned: the oldest is bit (count-1)
  int count = 0;

  // Precondition: n <= 32 and count + n <= 64.
  void put(uint32_t value, int n) {
    if (n == 0) return;
    const uint64_t v = value & ((n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1));
    bits = (bits << n) | v;
    count += n;
  }
  int64_t drain(uint8_t* dst, int64_t room) {
    int64_t written = 0;
    while (count >= 8 && written < room) {
      dst[written++] = static_cast<uint8_t>(bits >> (count - 8));
      count -= 8;
    }
    if (count < 64) bits &= (count == 0) ? 0 : ((1ull << count) - 1);
    return written;
  }
  // Pads with `fill` bits (0 or 1) up to a byte boundary.
  void align(int fill = 0) {
    const int pad = (8 - (count & 7)) & 7;
    if (pad) put(fill ? ((1u << pad) - 1) : 0u, pad);
  }
};

struct LsbBitReader {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint64_t bits = 0;  // unread bits, the next in bit 0
  int count = 0;      // number of valid bits in `bits`

  // Loads whole bytes while they fit; never reads past `end`.
  void refill() {
    while (count <= 56 && next < end) {
      bits |= static_cast<uint64_t>(*next++) << count;
      count += 8;
    }
  }
  // Precondition: n <= count.
  uint32_t peek(int n) const { return static_cast<uint32_t>(bits & ((1ull << n) - 1)); }
  void consume(int n) { bits >>= n; count -= n; }
};

struct MsbBitReader {
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint64_t bits = 0;  // unread bits, left-aligned: the next is bit 63
  int count = 0;

  void refill() {
    while (count <= 56 && next < end) {
      bits |= static_cast<uint64_t>(*next++) << (56 - count);
      count += 8;
    }
  }
  // Precondition: 1 <= n <= count, n <= 32.
  uint32_t peek(int n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
  void consume(int n) { bits = (n == 64) ? 0 : (bits << n); count -= n; }
};

}  // namespace veks
