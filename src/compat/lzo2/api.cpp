// The LZO1X entry points of the common LZO library, on libzeroro's LZO1X
// coder: every compressor name (each with its own work-memory size) is the
// one single-stream coder, whose state is placed in the caller's work
// memory when that is large enough and aligned, else in memory of this
// thread. The decoders report as that library does; optimisation leaves
// the stream as it is and decodes it.
#include <zeroro.h>

#include <cstring>
#include <vector>

#include "formats_internal.h"
#include "lzo2_compat.h"

namespace zlzo {

namespace {

using lzo_uint = unsigned long;

// Work memory each name documents, on this ABI (dictionary entries are pointers).
constexpr size_t kDictEntry = sizeof(const uint8_t*);
constexpr size_t kMem1 = 16384 * kDictEntry;
constexpr size_t kMem1_11 = 2048 * kDictEntry;
constexpr size_t kMem1_12 = 4096 * kDictEntry;
constexpr size_t kMem1_15 = 32768 * kDictEntry;
constexpr size_t kMem999 = 14 * 16384 * sizeof(short);

int compress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len, void* wrkmem,
             size_t wrkmem_bytes) {
  if (src_len == 0) {
    // The end-of-stream match alone.
    dst[0] = 0x11;
    dst[1] = 0;
    dst[2] = 0;
    *dst_len = 3;
    return kOk;
  }
  if (src_len > 0xFFFFFFFFul) return kError;
  const uint32_t n = static_cast<uint32_t>(src_len);
  uint32_t state_bytes = 0;
  if (veksEncodeLZOGetSize(LZOMethodSingle, n, &state_bytes) != StatusOk) return kError;
  void* mem = wrkmem;
  if (mem == nullptr || wrkmem_bytes < state_bytes || reinterpret_cast<uintptr_t>(mem) % 8 != 0) {
    thread_local std::vector<uint64_t> own;
    try {
      if (own.size() * 8 < state_bytes) own.resize((state_bytes + 7) / 8);
    } catch (...) {
      return kOutOfMemory;
    }
    mem = own.data();
  }
  auto* st = static_cast<LZOEncodeState*>(mem);
  if (veksEncodeLZOInit_8u(LZOMethodSingle, n, st) != StatusOk) return kError;
  uint32_t out = 0;
  if (veksEncodeLZO_8u(src, n, dst, &out, st) != StatusOk) return kError;
  *dst_len = out;
  return kOk;
}

struct CrcTable {
  uint32_t t[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[i] = c;
    }
  }
};
const CrcTable kCrcTable;

}  // namespace

}  // namespace zlzo

// ---- Exported entry points ----------------------------------------------------

using zlzo::lzo_uint;

extern "C" {

// The caller's view of the types must match this library's: each size
// given (or -1 for one not to check).
ZLZO_API int __lzo_init_v2(unsigned v, int s1, int s2, int s3, int s4, int s5, int s6, int s7, int s8,
                           int s9) noexcept {
  if (v == 0) return zlzo::kError;
  const int want[9] = {static_cast<int>(sizeof(short)),       static_cast<int>(sizeof(int)),
                       static_cast<int>(sizeof(long)),        static_cast<int>(sizeof(uint32_t)),
                       static_cast<int>(sizeof(lzo_uint)),    static_cast<int>(sizeof(const uint8_t*)),
                       static_cast<int>(sizeof(char*)),       static_cast<int>(sizeof(void*)),
                       static_cast<int>(6 * sizeof(void*))};  // the callback record: six pointer-sized fields
  const int got[9] = {s1, s2, s3, s4, s5, s6, s7, s8, s9};
  for (int i = 0; i < 9; ++i)
    if (got[i] != -1 && got[i] != want[i]) return zlzo::kError;
  return zlzo::kOk;
}

ZLZO_API int lzo1x_1_compress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                              void* wrkmem) noexcept {
  return zlzo::compress(src, src_len, dst, dst_len, wrkmem, zlzo::kMem1);
}
ZLZO_API int lzo1x_1_11_compress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                                 void* wrkmem) noexcept {
  return zlzo::compress(src, src_len, dst, dst_len, wrkmem, zlzo::kMem1_11);
}
ZLZO_API int lzo1x_1_12_compress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                                 void* wrkmem) noexcept {
  return zlzo::compress(src, src_len, dst, dst_len, wrkmem, zlzo::kMem1_12);
}
ZLZO_API int lzo1x_1_15_compress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                                 void* wrkmem) noexcept {
  return zlzo::compress(src, src_len, dst, dst_len, wrkmem, zlzo::kMem1_15);
}
ZLZO_API int lzo1x_999_compress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                                void* wrkmem) noexcept {
  return zlzo::compress(src, src_len, dst, dst_len, wrkmem, zlzo::kMem999);
}
// A stream that refers to no dictionary decodes with any, so the
// dictionary is not used; nor is the progress callback.
ZLZO_API int lzo1x_999_compress_level(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                                      void* wrkmem, const uint8_t* dict, lzo_uint dict_len, void* cb,
                                      int compression_level) noexcept {
  if (compression_level < 1 || compression_level > 9) return zlzo::kError;
  return zlzo::compress(src, src_len, dst, dst_len, wrkmem, zlzo::kMem999);
}

ZLZO_API int lzo1x_decompress(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                              void* wrkmem) noexcept {
  size_t n = 0;
  const int r = zlzo::decode_trusted(src, src_len, dst, &n);
  *dst_len = n;
  return r;
}

ZLZO_API int lzo1x_decompress_safe(const uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                                   void* wrkmem) noexcept {
  size_t n = *dst_len;
  const int r = zlzo::decode_checked(src, src_len, dst, &n);
  *dst_len = n;
  return r;
}

// The stream stays as it is (already a valid one); the call still decodes
// it into dst as callers check.
ZLZO_API int lzo1x_optimize(uint8_t* src, lzo_uint src_len, uint8_t* dst, lzo_uint* dst_len,
                            void* wrkmem) noexcept {
  return lzo1x_decompress(src, src_len, dst, dst_len, wrkmem);
}

ZLZO_API uint32_t lzo_adler32(uint32_t adler, const uint8_t* buf, lzo_uint len) noexcept {
  if (buf == nullptr) return 1;
  return zrf::adler32_update(adler, buf, len);
}

ZLZO_API uint32_t lzo_crc32(uint32_t crc, const uint8_t* buf, lzo_uint len) noexcept {
  if (buf == nullptr) return 0;
  return zrf::crc32_update(crc, buf, len);
}

ZLZO_API const uint32_t* lzo_get_crc32_table(void) noexcept { return zlzo::kCrcTable.t; }

ZLZO_API unsigned __lzo_align_gap(const void* p, lzo_uint size) noexcept {
  if (size < 2) return 0;
  const lzo_uint a = reinterpret_cast<uintptr_t>(p) % size;
  return static_cast<unsigned>(a == 0 ? 0 : size - a);
}

ZLZO_API unsigned lzo_version(void) noexcept { return 0x20a0; }
ZLZO_API const char* lzo_version_string(void) noexcept { return "2.10"; }
ZLZO_API const char* lzo_version_date(void) noexcept { return "Dec 25 2026"; }
ZLZO_API const char* _lzo_version_string(void) noexcept { return lzo_version_string(); }
ZLZO_API const char* _lzo_version_date(void) noexcept { return lzo_version_date(); }
ZLZO_API const uint8_t* lzo_copyright(void) noexcept {
  return reinterpret_cast<const uint8_t*>("LZO1X on zeroro: compatible entry points of the zeroro project");
}

}  // extern "C"
