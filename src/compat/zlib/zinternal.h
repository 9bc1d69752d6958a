// What the stream files share: the check on the Init arguments, aligned
// state blocks from the caller's allocator, and the running checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zabi.h"

namespace zrz {

// zlib's rule: the caller's header must be of major version 1 and agree on
// the size of the stream record.
inline bool version_ok(const char* version, int stream_size) {
  return version != nullptr && version[0] == '1' && stream_size == static_cast<int>(sizeof(z_stream));
}

// A block from the caller's allocator aligned to 16 bytes (the coder states
// need 8); the offset to the block's start is kept just before it.
inline void* alloc_aligned(z_streamp strm, size_t n) {
  uint8_t* raw = static_cast<uint8_t*>(zr_z_alloc(strm, n + 16));
  if (raw == nullptr) return nullptr;
  uint8_t* p = raw + 16 - (reinterpret_cast<uintptr_t>(raw) & 15);
  p[-1] = static_cast<uint8_t>(p - raw);
  return p;
}
inline void free_aligned(z_streamp strm, void* q) {
  if (q == nullptr) return;
  uint8_t* p = static_cast<uint8_t*>(q);
  zr_z_free(strm, p - p[-1]);
}

uint32_t crc32_run(uint32_t crc, const uint8_t* p, size_t n);
uint32_t adler32_run(uint32_t adler, const uint8_t* p, size_t n);

}  // namespace zrz
