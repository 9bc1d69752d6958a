// Portable checksum kernels: Adler-32 with deferred modulo, and the three CRCs
// by slicing over eight tables (8 bytes per step). They are the reference the
// vector kernels are tested against, and the path taken without SIMD.
#include <array>

#include "checksum/checksum_internal.h"
#include "frame/platform.h"

namespace veks::checksum {
namespace {

// Slice 0 runs each byte value through eight single-bit steps. For k = 0x80, seven plain shifts
// bring the bit down to position 0 and the eighth step leaves exactly the polynomial.
constexpr SliceTables make_reflected_slices(uint32_t poly) {
  SliceTables t{};
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t c = k;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? poly : 0);
    t[0][k] = c;
  }
  // Each slice feeds one more zero byte to the entries of the slice before it, so slice 0 must be
  // complete and j must rise.
  for (int j = 1; j < 8; ++j)
    for (uint32_t k = 0; k < 256; ++k) t[j][k] = (t[j - 1][k] >> 8) ^ t[0][t[j - 1][k] & 0xFF];
  return t;
}

constexpr SliceTables make_normal_slices(uint32_t poly) {
  SliceTables t{};
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t c = k << 24;
    // The test reads the top bit before the shift drops it. For k = 1 that bit gets there after
    // seven shifts, so the entry is the polynomial itself.
    for (int bit = 0; bit < 8; ++bit) c = (c << 1) ^ ((c & 0x80000000u) ? poly : 0);
    t[0][k] = c;
  }
  for (int j = 1; j < 8; ++j)
    for (uint32_t k = 0; k < 256; ++k) t[j][k] = (t[j - 1][k] << 8) ^ t[0][t[j - 1][k] >> 24];
  return t;
}


uint32_t crc_reflected(const SliceTables& T, uint32_t c, const uint8_t* p, size_t n) {
  // Single bytes until p is 8-byte aligned or the input ends; an address ending in 5 takes three.
  // With n = 0 nothing is read and c comes back unchanged.
  for (; n && (reinterpret_cast<uintptr_t>(p) & 7); --n) c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  for (; n >= 8; n -= 8, p += 8) {
    // The register is 32 bits wide, so it mixes into the first four bytes only.
    const uint32_t lo = c ^ load_u32le(p);
    const uint32_t hi = load_u32le(p + 4);
    // A byte's slice number is the count of bytes after it in the group: the first has seven
    // behind it and uses T[7], the last uses T[0].
    c = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
        T[3][hi & 0xFF] ^ T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
  }
  for (; n; --n) c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

}  // namespace

// The extern declarations in the header give these constexpr tables external linkage; without them
// each would be local to its source file.
constexpr SliceTables kCrc32Slices = make_reflected_slices(kCrc32Reflected);
constexpr SliceTables kCrc32cSlices = make_reflected_slices(kCrc32cReflected);
constexpr SliceTables kCrc32Bz2Slices = make_normal_slices(kCrc32Normal);

// Fixed entries of the standard tables; a wrong polynomial or shift direction
// changes them.
static_assert(kCrc32Slices[0][1] == 0x77073096u && kCrc32Slices[0][255] == 0x2D02EF8Du);
static_assert(kCrc32cSlices[0][1] == 0xF26B8303u && kCrc32cSlices[0][255] == 0xAD7D5351u);
static_assert(kCrc32Bz2Slices[0][1] == 0x04C11DB7u && kCrc32Bz2Slices[0][255] == 0xB1F740B4u);

uint32_t adler32_portable(uint32_t adler, const uint8_t* p, size_t n) {
  // 5552 bytes is the longest stretch whose sums fit 32 bits even when the
  // incoming halves are 0xFFFF.
  constexpr size_t kStretchBytes = 5552;
  uint32_t s1 = adler & 0xFFFF;
  uint32_t s2 = adler >> 16;
  // With both halves at 0xFFFF and 5552 bytes of 0xFF, s2 peaks at 4,294,773,495, just under 2^32;
  // one more such byte would overflow it.
  while (n) {
    size_t k = n < kStretchBytes ? n : kStretchBytes;
    n -= k;
    for (; k >= 8; k -= 8, p += 8) {
      // s2 must take s1 after each byte is added. From state 1, the byte 97 makes both halves 98,
      // giving 0x00620062.
      s1 += p[0]; s2 += s1; s1 += p[1]; s2 += s1;
      s1 += p[2]; s2 += s1; s1 += p[3]; s2 += s1;
      s1 += p[4]; s2 += s1; s1 += p[5]; s2 += s1;
      s1 += p[6]; s2 += s1; s1 += p[7]; s2 += s1;
    }
    for (; k; --k) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kAdlerModulus;
    s2 %= kAdlerModulus;
  }
  // Needed for empty input, which skips the loop: a half of 0xFFFF still has to come back as 14.
  return (s2 % kAdlerModulus) << 16 | (s1 % kAdlerModulus);
}

uint32_t crc32_portable(uint32_t crc, const uint8_t* src, size_t src_bytes) {
  return crc_reflected(kCrc32Slices, crc, src, src_bytes);
}

uint32_t crc32c_portable(uint32_t crc, const uint8_t* src, size_t src_bytes) {
  return crc_reflected(kCrc32cSlices, crc, src, src_bytes);
}

uint32_t crc32_bz2_portable(uint32_t c, const uint8_t* p, size_t n) {
  const SliceTables& T = kCrc32Bz2Slices;
  // The shifted register and the byte are both at most 0xFF, so the index needs no mask.
  for (; n && (reinterpret_cast<uintptr_t>(p) & 7); --n) c = (c << 8) ^ T[0][(c >> 24) ^ *p++];
  for (; n >= 8; n -= 8, p += 8) {
    // Big-endian loads put the first byte at the top, in line with the register's top byte, which
    // leaves first in this bit order.
    const uint32_t hi = c ^ load_u32be(p);
    const uint32_t lo = load_u32be(p + 4);
    c = T[7][hi >> 24] ^ T[6][(hi >> 16) & 0xFF] ^ T[5][(hi >> 8) & 0xFF] ^ T[4][hi & 0xFF] ^
        T[3][lo >> 24] ^ T[2][(lo >> 16) & 0xFF] ^ T[1][(lo >> 8) & 0xFF] ^ T[0][lo & 0xFF];
  }
  for (; n; --n) c = (c << 8) ^ T[0][(c >> 24) ^ *p++];
  return c;
}

Status adler32_update_portable(uint32_t* adler, const uint8_t* src, size_t src_bytes) noexcept {
  *adler = adler32_portable(*adler, src, src_bytes);
  return StatusOk;
}

// Undoing the final inversion on entry lets a message be coded over several calls. On empty input
// the two inversions cancel and the value stays as it was.
Status crc32_update_portable(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  *crc = ~crc32_portable(~*crc, src, src_bytes);
  return StatusOk;
}

Status crc32c_update_portable(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  *crc = crc32c_portable(*crc, src, src_bytes);
  return StatusOk;
}

Status crc32_bz2_update_portable(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept {
  *crc = ~crc32_bz2_portable(~*crc, src, src_bytes);
  return StatusOk;
}

}  // namespace veks::checksum
