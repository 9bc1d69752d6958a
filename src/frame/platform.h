// Compiler and memory helpers every family uses: export macro, inlining,
// unaligned little/big-endian loads and stores, byte swaps.
#pragma once

#include <cstdint>
#include <cstring>

#include "zeroro/base.h"

#define ZR_FORCE_INLINE inline __attribute__((always_inline))
#define ZR_NOINLINE __attribute__((noinline))
#define ZR_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZR_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Definition-side marker of an exported entry point.
#define ZR_EXPORT extern "C" ZERORO_API

namespace veks {

ZR_FORCE_INLINE uint16_t load_u16le(const void* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
ZR_FORCE_INLINE uint32_t load_u32le(const void* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
ZR_FORCE_INLINE uint64_t load_u64le(const void* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
ZR_FORCE_INLINE void store_u16le(void* p, uint16_t v) { std::memcpy(p, &v, 2); }
ZR_FORCE_INLINE void store_u32le(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
ZR_FORCE_INLINE void store_u64le(void* p, uint64_t v) { std::memcpy(p, &v, 8); }

ZR_FORCE_INLINE uint16_t bswap16(uint16_t v) { return __builtin_bswap16(v); }
ZR_FORCE_INLINE uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
ZR_FORCE_INLINE uint64_t bswap64(uint64_t v) { return __builtin_bswap64(v); }

ZR_FORCE_INLINE uint16_t load_u16be(const void* p) { return bswap16(load_u16le(p)); }
ZR_FORCE_INLINE uint32_t load_u32be(const void* p) { return bswap32(load_u32le(p)); }
ZR_FORCE_INLINE uint64_t load_u64be(const void* p) { return bswap64(load_u64le(p)); }
ZR_FORCE_INLINE void store_u16be(void* p, uint16_t v) { store_u16le(p, bswap16(v)); }
ZR_FORCE_INLINE void store_u32be(void* p, uint32_t v) { store_u32le(p, bswap32(v)); }
ZR_FORCE_INLINE void store_u64be(void* p, uint64_t v) { store_u64le(p, bswap64(v)); }

// Round p up to an `align`-byte boundary (align a power of two).
template <class T>
ZR_FORCE_INLINE T* align_up(T* p, uintptr_t align) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + align - 1) & ~(align - 1));
}

}  // namespace veks
