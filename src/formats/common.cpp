// Checksums over any length, thread counts, levels and header fields.
#include <zeroro.h>

#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>

#include "formats_internal.h"

namespace zrf {

namespace {
// The checksum calls take a 32-bit length; longer buffers go in pieces.
uint32_t update_in_pieces(Status (*fn)(const uint8_t*, int32_t, uint32_t*), uint32_t value, const uint8_t* p,
                          size_t n) {
  while (n > 0) {
    // A piece of at most 2^30 bytes fits the signed 32-bit length; 2.5 GiB goes as 1, 1 and 0.5
    // GiB, each call carrying value on. With n = 0 the value comes back unchanged.
    const int32_t piece = n > (1u << 30) ? (1 << 30) : static_cast<int32_t>(n);
    fn(p, piece, &value);
    p += piece;
    n -= static_cast<size_t>(piece);
  }
  return value;
}
}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) { return update_in_pieces(veksCRC32_8u, crc, p, n); }
// The running value starts at 1 here, but at 0 for crc32_update.
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n) {
  return update_in_pieces(veksAdler32_8u, adler, p, n);
}
uint32_t bz2_crc_update(uint32_t crc, const uint8_t* p, size_t n) {
  return update_in_pieces(veksCRC32_BZ2_8u, crc, p, n);
}

int default_threads() {
#if defined(__linux__)
  cpu_set_t set;
  // Counts the CPUs this thread may run on, so a process pinned to 2 of 64 gets 2. If the call
  // fails, the hardware count below is used.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n > 256 ? 256 : n;
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  // Zero means the count is unknown.
  return n == 0 ? 1 : n > 256 ? 256 : static_cast<int>(n);
}

int check_level(zr_format f, int level) {
  if (level < 0) return f == ZR_FORMAT_BZIP2 ? 9 : f == ZR_FORMAT_LZOP ? 3 : 6;
  if (level > 9) fail(ZR_E_ARG, "level out of range");
  // Level 0 means stored blocks for deflate; these two formats take their lowest level instead.
  if (level == 0 && (f == ZR_FORMAT_BZIP2 || f == ZR_FORMAT_LZOP)) return 1;
  return level;
}

// The pointers set here borrow this object's storage, so they hold only while it lives and its
// fields stay unchanged.
void KeptHeader::fill(zr_header* h) const {
  *h = zr_header{};
  h->mtime = mtime;
  h->mode = mode;
  h->os = os;
  h->text = text;
  h->header_crc = header_crc;
  h->level = level;
  if (has_name) {
    h->name = reinterpret_cast<const uint8_t*>(name.data());
    h->name_len = name.size();
  }
  if (has_comment) {
    h->comment = reinterpret_cast<const uint8_t*>(comment.data());
    h->comment_len = comment.size();
  }
  if (has_extra) {
    h->extra = reinterpret_cast<const uint8_t*>(extra.data());
    h->extra_len = extra.size();
  }
}

}  // namespace zrf
