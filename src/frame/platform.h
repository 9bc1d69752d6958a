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

// Stream data has a fixed byte order; these helpers give it on any host. On
// a little-endian host the "le" forms are a plain unaligned access and the
// "be" forms one byte swap (the swap folds away in constant expressions).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool kBigEndianHost = true;
#else
inline constexpr bool kBigEndianHost = false;
#endif

ZR_FORCE_INLINE uint16_t bswap16(uint16_t v) { return __builtin_bswap16(v); }
ZR_FORCE_INLINE uint32_t bswap32(uint32_t v) { return __builtin_bswap32(v); }
ZR_FORCE_INLINE uint64_t bswap64(uint64_t v) { return __builtin_bswap64(v); }

// Host-order unaligned access, for data that never leaves this process.
template <class T>
ZR_FORCE_INLINE T load_native(const void* p) { T v; std::memcpy(&v, p, sizeof v); return v; }
template <class T>
ZR_FORCE_INLINE void store_native(void* p, T v) { std::memcpy(p, &v, sizeof v); }

ZR_FORCE_INLINE uint16_t to_le16(uint16_t v) { return kBigEndianHost ? bswap16(v) : v; }
ZR_FORCE_INLINE uint32_t to_le32(uint32_t v) { return kBigEndianHost ? bswap32(v) : v; }
ZR_FORCE_INLINE uint64_t to_le64(uint64_t v) { return kBigEndianHost ? bswap64(v) : v; }
ZR_FORCE_INLINE uint16_t to_be16(uint16_t v) { return kBigEndianHost ? v : bswap16(v); }
ZR_FORCE_INLINE uint32_t to_be32(uint32_t v) { return kBigEndianHost ? v : bswap32(v); }
ZR_FORCE_INLINE uint64_t to_be64(uint64_t v) { return kBigEndianHost ? v : bswap64(v); }

ZR_FORCE_INLINE uint16_t load_u16le(const void* p) { return to_le16(load_native<uint16_t>(p)); }
ZR_FORCE_INLINE uint32_t load_u32le(const void* p) { return to_le32(load_native<uint32_t>(p)); }
ZR_FORCE_INLINE uint64_t load_u64le(const void* p) { return to_le64(load_native<uint64_t>(p)); }
ZR_FORCE_INLINE void store_u16le(void* p, uint16_t v) { store_native(p, to_le16(v)); }
ZR_FORCE_INLINE void store_u32le(void* p, uint32_t v) { store_native(p, to_le32(v)); }
ZR_FORCE_INLINE void store_u64le(void* p, uint64_t v) { store_native(p, to_le64(v)); }

ZR_FORCE_INLINE uint16_t load_u16be(const void* p) { return to_be16(load_native<uint16_t>(p)); }
ZR_FORCE_INLINE uint32_t load_u32be(const void* p) { return to_be32(load_native<uint32_t>(p)); }
ZR_FORCE_INLINE uint64_t load_u64be(const void* p) { return to_be64(load_native<uint64_t>(p)); }
ZR_FORCE_INLINE void store_u16be(void* p, uint16_t v) { store_native(p, to_be16(v)); }
ZR_FORCE_INLINE void store_u32be(void* p, uint32_t v) { store_native(p, to_be32(v)); }
ZR_FORCE_INLINE void store_u64be(void* p, uint64_t v) { store_native(p, to_be64(v)); }

// Round p up to an `align`-byte boundary (align a power of two).
template <class T>
ZR_FORCE_INLINE T* align_up(T* p, uintptr_t align) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + align - 1) & ~(align - 1));
}

}  // namespace veks
