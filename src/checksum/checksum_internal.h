// What the checksum files share: kernel signatures, the portable kernels, the
// slicing tables, the list of built variants and the selectors.
//
// Every kernel works on the raw state and never conditions it:
//   - Adler-32 kernels take (s2 << 16 | s1) with halves up to 0xFFFF and
//     return the value with both halves reduced modulo 65521;
//   - CRC kernels take and return the shift register (the entry points do the
//     inversions that CRC-32 and the bzip2 CRC need).
// All variants of one kernel return identical values for every input; the
// portable kernel is the reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/cpu.h"

namespace veks::checksum {

using ChecksumFn = uint32_t (*)(uint32_t state, const uint8_t* src, size_t src_bytes);

constexpr uint32_t kAdlerModulus = 65521;
constexpr uint32_t kCrc32Reflected = 0xEDB88320u;   // 0x04C11DB7, bit-reversed
constexpr uint32_t kCrc32cReflected = 0x82F63B78u;  // 0x1EDC6F41, bit-reversed
constexpr uint32_t kCrc32Normal = 0x04C11DB7u;

// Slice j, entry k: the register after byte k followed by j zero bytes.
// crc32/crc32c are least-significant-bit first, crc32_bz2 most significant first.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;
extern const SliceTables kCrc32Slices;
extern const SliceTables kCrc32cSlices;
extern const SliceTables kCrc32Bz2Slices;

uint32_t adler32_portable(uint32_t adler, const uint8_t* src, size_t src_bytes);
uint32_t crc32_portable(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32c_portable(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32_bz2_portable(uint32_t crc, const uint8_t* src, size_t src_bytes);

// ISA variants (each in its own file under x86/, built with ZERORO_SIMD).
uint32_t adler32_ssse3(uint32_t adler, const uint8_t* src, size_t src_bytes);
uint32_t adler32_avx2(uint32_t adler, const uint8_t* src, size_t src_bytes);
uint32_t crc32_pclmul(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32_vpclmul(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32c_sse42(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32c_vpclmul(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32_bz2_pclmul(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32_bz2_vpclmul(uint32_t crc, const uint8_t* src, size_t src_bytes);

// One built variant of a kernel and the CPU features it needs.
struct Variant {
  const char* name;
  ChecksumFn fn;
  bool (*supported)(const CpuFeatures&);
};

struct VariantList {
  const Variant* items;  // best first; the last one is always the portable kernel
  size_t count;
};

VariantList adler32_variants();
VariantList crc32_variants();
VariantList crc32c_variants();
VariantList crc32_bz2_variants();

// The best variant that `features` allows (portable when none does).
ChecksumFn select_adler32(const CpuFeatures& features);
ChecksumFn select_crc32(const CpuFeatures& features);
ChecksumFn select_crc32c(const CpuFeatures& features);
ChecksumFn select_crc32_bz2(const CpuFeatures& features);

}  // namespace veks::checksum
