// Checksums, their combinations, version queries and error strings.
#include <zeroro/checksum.h>

#include <cstring>

#include "zinternal.h"

namespace {

// Runs, seeds and joins Adler-32 and CRC-32 values behind the C entry points, and answers the
// version, flag and error-text queries. A checksum call passes through its _z form, which handles
// a null buffer, to a run function that feeds the veks primitives piece by piece. Joining needs
// just the two checksums and the second block's length: Adler-32 uses modular sums, CRC-32 a
// polynomial product whose shift factor is built from x2n. Both tables are filled by their
// constructors and only read afterwards.
constexpr uint32_t kCrcPoly = 0xEDB88320u;  // reflected CRC-32 polynomial
constexpr uint32_t kAdlerMod = 65521u;
constexpr size_t kPiece = size_t{1} << 30;  // the primitives take 32-bit lengths

struct CrcTable {
  z_crc_t t[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Eight shifts carry one byte out of the register: n = 128 becomes 1 after seven, and the
      // eighth leaves the polynomial itself, so t[128] = 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? kCrcPoly ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
  }
};
const CrcTable crc_table;

// Product of a and b modulo the polynomial (both reflected, x^0 in bit 31).
uint32_t gf2_multiply(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      // The only exit is at a's lowest set bit; a = x^0 returns b after one round.
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ kCrcPoly : b >> 1;
  }
  return p;
}

// x^(2^k) modulo the polynomial, k = 0..31.
struct PowerTable {
  uint32_t p[32];
  PowerTable() {
    uint32_t v = 1u << 30;  // x^1
    for (int k = 0; k < 32; ++k) {
      p[k] = v;
      v = gf2_multiply(v, v);
    }
  }
};
const PowerTable x2n;

// x^(8 n) modulo the polynomial: the operator that moves a CRC past n zero bytes.
uint32_t crc_shift_operator(uint64_t n) {
  uint32_t p = 1u << 31;  // x^0
  int k = 3;              // 8 n = n << 3
  while (n) {
    // For n = 5 (binary 101) this multiplies x^8 and x^32 into x^40. The index may wrap because
    // x^(2^32) equals x modulo this polynomial.
    if (n & 1) p = gf2_multiply(x2n.p[k & 31], p);
    n >>= 1;
    ++k;
  }
  return p;
}

uLong adler_combine(uLong a1, uLong a2, int64_t len2) {
  if (len2 < 0) return 0xFFFFFFFFul;
  const uint32_t rem = static_cast<uint32_t>(len2 % kAdlerMod);
  uint32_t sum1 = a1 & 0xFFFF;
  uint32_t sum2 = (rem * sum1) % kAdlerMod;
  // The second checksum also started from 1, so one is taken off, with the modulus added to stay
  // unsigned. Joining "a" (98, 98) and "b" (99, 99) gives 65717, reduced to 196.
  sum1 += (a2 & 0xFFFF) + kAdlerMod - 1;
  // The second block's sums grew from 1 instead of sum1, hence rem * sum1 - rem. With reduced
  // inputs the total stays below four moduli, so taking off two and then one suffices; "a" and "b"
  // give 65815, then 294.
  sum2 += ((a1 >> 16) & 0xFFFF) + ((a2 >> 16) & 0xFFFF) + kAdlerMod - rem;
  if (sum1 >= kAdlerMod) sum1 -= kAdlerMod;
  if (sum1 >= kAdlerMod) sum1 -= kAdlerMod;
  if (sum2 >= (kAdlerMod << 1)) sum2 -= (kAdlerMod << 1);
  if (sum2 >= kAdlerMod) sum2 -= kAdlerMod;
  return sum1 | (uLong{sum2} << 16);
}

}  // namespace

namespace zrz {

uint32_t adler32_run(uint32_t a, const uint8_t* p, size_t n) {
  while (n > 0) {
    const size_t k = n < kPiece ? n : kPiece;
    veksAdler32_8u(p, static_cast<int32_t>(k), &a);
    p += k;
    n -= k;
  }
  return a;
}

uint32_t crc32_run(uint32_t c, const uint8_t* p, size_t n) {
  while (n > 0) {
    const size_t k = n < kPiece ? n : kPiece;
    veksCRC32_8u(p, static_cast<int32_t>(k), &c);
    p += k;
    n -= k;
  }
  return c;
}

}  // namespace zrz

extern "C" {

const char* zlibVersion(void) { return ZLIB_VERSION; }

// Sizes of uInt, uLong, pointers and z_off_t (2 bits each, 1 = 32 bits,
// 2 = 64 bits), as the flag word reports them; no debug or limited builds.
uLong zlibCompileFlags(void) {
  // On LP64 the codes are 1, 2, 2 and 2, which pack to 0xA9.
  auto code = [](size_t n) -> uLong { return n == 2 ? 0 : n == 4 ? 1 : n == 8 ? 2 : 3; };
  return code(sizeof(uInt)) | (code(sizeof(uLong)) << 2) | (code(sizeof(void*)) << 4) |
         (code(sizeof(z_off_t)) << 6);
}

const char* zError(int err) {
  switch (err) {
    case Z_NEED_DICT: return "need dictionary";
    case Z_STREAM_END: return "stream end";
    case Z_OK: return "";
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "";
  }
}

uLong adler32_z(uLong adler, const Bytef* buf, size_t len) {
  // A null buffer yields the checksum's starting value, whatever adler and len hold.
  if (buf == nullptr) return 1;
  return zrz::adler32_run(static_cast<uint32_t>(adler), buf, len);
}
uLong adler32(uLong adler, const Bytef* buf, uInt len) { return adler32_z(adler, buf, len); }
uLong adler32_combine(uLong a1, uLong a2, z_off_t len2) { return adler_combine(a1, a2, len2); }
uLong adler32_combine64(uLong a1, uLong a2, z_off64_t len2) { return adler_combine(a1, a2, len2); }

uLong crc32_z(uLong crc, const Bytef* buf, size_t len) {
  if (buf == nullptr) return 0;
  return zrz::crc32_run(static_cast<uint32_t>(crc), buf, len);
}
uLong crc32(uLong crc, const Bytef* buf, uInt len) { return crc32_z(crc, buf, len); }

uLong crc32_combine_gen64(z_off64_t len2) { return len2 < 0 ? 0 : crc_shift_operator(static_cast<uint64_t>(len2)); }
uLong crc32_combine_gen(z_off_t len2) { return crc32_combine_gen64(len2); }
uLong crc32_combine_op(uLong crc1, uLong crc2, uLong op) {
  // The starting and final inversions cancel in the xor, so finished CRCs combine directly. One op
  // serves every pair whose second block has the same length.
  return gf2_multiply(static_cast<uint32_t>(op), static_cast<uint32_t>(crc1)) ^ (crc2 & 0xFFFFFFFFul);
}
uLong crc32_combine64(uLong crc1, uLong crc2, z_off64_t len2) {
  return crc32_combine_op(crc1, crc2, crc32_combine_gen64(len2));
}
uLong crc32_combine(uLong crc1, uLong crc2, z_off_t len2) { return crc32_combine64(crc1, crc2, len2); }

const z_crc_t* get_crc_table(void) { return crc_table.t; }

}  // extern "C"
