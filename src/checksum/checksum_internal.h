// What the checksum files share: kernel signatures, the portable kernels, the
// slicing tables, the list of built variants and the selectors.
//
// A kernel works on the raw state and never conditions it:
//   - Adler-32 kernels take (s2 << 16 | s1) with halves up to 0xFFFF and
//     return the value with both halves reduced modulo 65521;
//   - CRC kernels take and return the shift register.
// A variant is what an entry point calls once its arguments are checked: it
// reads the running value, runs its kernel, writes the value back and
// returns StatusOk, so the entry point ends in a tail call and a short
// input pays for one call level and no register saves. The CRC-32 and bzip2
// CRC variants take the finished value, so they also do the inversions on
// the way in and out; the Adler-32 and CRC-32C variants pass the value
// through as it is.
// All variants of one sum give identical values for every input; the one
// over the portable kernel is the reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "frame/cpu.h"
#include "zeroro/base.h"

namespace veks::checksum {

using ChecksumFn = uint32_t (*)(uint32_t state, const uint8_t* src, size_t src_bytes);
using UpdateFn = Status (*)(uint32_t* value, const uint8_t* src, size_t src_bytes) noexcept;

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

// Portable kernels (raw state), also the vector kernels' fallback for short
// inputs.
uint32_t adler32_portable(uint32_t adler, const uint8_t* src, size_t src_bytes);
uint32_t crc32_portable(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32c_portable(uint32_t crc, const uint8_t* src, size_t src_bytes);
uint32_t crc32_bz2_portable(uint32_t crc, const uint8_t* src, size_t src_bytes);

// Variants over the portable kernels.
Status adler32_update_portable(uint32_t* adler, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32_update_portable(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32c_update_portable(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32_bz2_update_portable(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;

// ISA variants (each the one external function of its file under x86/,
// built with ZERORO_SIMD).
Status adler32_update_ssse3(uint32_t* adler, const uint8_t* src, size_t src_bytes) noexcept;
Status adler32_update_avx2(uint32_t* adler, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32_update_pclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32_update_vpclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32c_update_sse42(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32c_update_vpclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32_bz2_update_pclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;
Status crc32_bz2_update_vpclmul(uint32_t* crc, const uint8_t* src, size_t src_bytes) noexcept;

// One built variant of a kernel and the CPU features it needs.
struct Variant {
  const char* name;
  UpdateFn fn;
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
UpdateFn select_adler32(const CpuFeatures& features);
UpdateFn select_crc32(const CpuFeatures& features);
UpdateFn select_crc32c(const CpuFeatures& features);
UpdateFn select_crc32_bz2(const CpuFeatures& features);

}  // namespace veks::checksum
