// The stream's allocator: the caller's functions, or the defaults when a
// stream has none (the Init calls fill those in, as the API documents).
#include <cstdlib>

#include "zabi.h"

extern "C" {

void* zr_z_alloc(z_streamp strm, size_t n) {
  if (strm->zalloc == nullptr) return std::malloc(n);
  if (n > 0xFFFFFFFFu) return nullptr;
  return strm->zalloc(strm->opaque, 1, static_cast<uInt>(n));
}

void zr_z_free(z_streamp strm, void* p) {
  if (p == nullptr) return;
  if (strm->zfree == nullptr) return std::free(p);
  strm->zfree(strm->opaque, p);
}

}  // extern "C"
