// The shared release function: one body exported under eight names.
#include "frame/memory.h"
#include "frame/platform.h"

// Frees just the one block, so a state must not own a second allocation.
ZR_EXPORT void veksLZ77Free_8u(void* state) noexcept { vekFree(state); }

// An alias target must be defined in this same file, under the unmangled name extern "C" gives.
#define ZR_RELEASE_ALIAS(name) \
  ZR_EXPORT void name(void* state) noexcept __attribute__((alias("veksLZ77Free_8u")))

ZR_RELEASE_ALIAS(veksHuffFree_8u);
ZR_RELEASE_ALIAS(veksGITFree_8u);
ZR_RELEASE_ALIAS(veksLZSSFree_8u);
ZR_RELEASE_ALIAS(veksMTFFree_8u);
ZR_RELEASE_ALIAS(veksRLEFree_BZ2_8u);
ZR_RELEASE_ALIAS(veksDecodeHuffFree_BZ2_8u16u);
ZR_RELEASE_ALIAS(veksEncodeHuffFree_BZ2_16u8u);
