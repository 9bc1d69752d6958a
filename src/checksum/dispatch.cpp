// The built variants of each checksum kernel, best first, and the pure
// selectors over them. Without ZERORO_SIMD only the portable kernels exist.
#include "checksum/checksum_internal.h"

namespace veks::checksum {
namespace {

// Gives the portable entry a test that passes on every CPU, so a scan of a list ends on a match.
constexpr bool any_cpu(const CpuFeatures&) { return true; }
#if defined(ZERORO_SIMD)
constexpr bool has_ssse3(const CpuFeatures& f) { return f.ssse3; }
constexpr bool has_avx2(const CpuFeatures& f) { return f.avx2; }
// The folding code also uses the SSE4.1 byte blend and dword extract, so the carry-less multiply
// flag alone is not enough.
constexpr bool has_pclmul(const CpuFeatures& f) { return f.pclmul && f.sse41; }
constexpr bool has_sse42_pclmul(const CpuFeatures& f) { return f.sse42 && f.pclmul; }
// One test serves three lists, so it asks for the union of their needs; SSE4.2, for instance, is
// there for the crc32 instruction in the CRC-32C kernel.
constexpr bool has_vpclmul(const CpuFeatures& f) { return f.vpclmul && f.avx2 && has_sse42_pclmul(f) && f.sse41; }
#endif

// Order decides the choice: a CPU with both AVX2 and SSSE3 must meet the avx2 entry first.
constexpr Variant kAdler32[] = {
#if defined(ZERORO_SIMD)
    {"avx2", adler32_update_avx2, has_avx2},
    {"ssse3", adler32_update_ssse3, has_ssse3},
#endif
    {"portable", adler32_update_portable, any_cpu},
};

constexpr Variant kCrc32[] = {
#if defined(ZERORO_SIMD)
    {"vpclmul", crc32_update_vpclmul, has_vpclmul},
    {"pclmul", crc32_update_pclmul, has_pclmul},
#endif
    {"portable", crc32_update_portable, any_cpu},
};

constexpr Variant kCrc32c[] = {
#if defined(ZERORO_SIMD)
    {"vpclmul", crc32c_update_vpclmul, has_vpclmul},
    {"sse42", crc32c_update_sse42, has_sse42_pclmul},
#endif
    {"portable", crc32c_update_portable, any_cpu},
};

constexpr Variant kCrc32Bz2[] = {
#if defined(ZERORO_SIMD)
    {"vpclmul", crc32_bz2_update_vpclmul, has_vpclmul},
    {"pclmul", crc32_bz2_update_pclmul, has_pclmul},
#endif
    {"portable", crc32_bz2_update_portable, any_cpu},
};

// N comes from the array itself, so the count follows whichever entries the build includes.
template <size_t N>
constexpr VariantList list_of(const Variant (&v)[N]) {
  return {v, N};
}

// Returns the first entry whose test passes. With SSSE3 but no AVX2, entry 0 of the Adler-32 list
// fails and entry 1 is returned. The list must not be empty, or count - 1 would wrap around.
UpdateFn best(VariantList list, const CpuFeatures& features) {
  for (size_t i = 0; i < list.count; ++i)
    if (list.items[i].supported(features)) return list.items[i].fn;
  return list.items[list.count - 1].fn;
}

}  // namespace

VariantList adler32_variants() { return list_of(kAdler32); }
VariantList crc32_variants() { return list_of(kCrc32); }
VariantList crc32c_variants() { return list_of(kCrc32c); }
VariantList crc32_bz2_variants() { return list_of(kCrc32Bz2); }

UpdateFn select_adler32(const CpuFeatures& f) { return best(adler32_variants(), f); }
UpdateFn select_crc32(const CpuFeatures& f) { return best(crc32_variants(), f); }
UpdateFn select_crc32c(const CpuFeatures& f) { return best(crc32c_variants(), f); }
UpdateFn select_crc32_bz2(const CpuFeatures& f) { return best(crc32_bz2_variants(), f); }

}  // namespace veks::checksum
