// One-call compression and decompression over the stream functions; the
// lengths are uLong, so they are fed to the stream in pieces of at most
// 4 GiB - 1.
#include "zinternal.h"

namespace {

constexpr uLong kPiece = 0xFFFFFFFFu;

// Tops up a stream length from what is left of a uLong-sized buffer.
void top_up(uInt* avail, uLong* rest) {
  if (*avail != 0) return;
  const uLong n = *rest < kPiece ? *rest : kPiece;
  *avail = static_cast<uInt>(n);
  *rest -= n;
}

}  // namespace

extern "C" {

int compress2(Bytef* dest, uLong* destLen, const Bytef* source, uLong sourceLen, int level) {
  z_stream s;
  std::memset(&s, 0, sizeof(s));
  const int init = deflateInit_(&s, level, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (init != Z_OK) return init;
  uLong out_rest = *destLen, in_rest = sourceLen;
  s.next_out = dest;
  s.next_in = source;
  int r;
  for (;;) {
    top_up(&s.avail_out, &out_rest);
    top_up(&s.avail_in, &in_rest);
    r = deflate(&s, in_rest == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (r != Z_OK) break;
  }
  *destLen = s.total_out;
  deflateEnd(&s);
  return r == Z_STREAM_END ? Z_OK : r;  // Z_BUF_ERROR: dest was too small
}

int compress(Bytef* dest, uLong* destLen, const Bytef* source, uLong sourceLen) {
  return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

uLong compressBound(uLong sourceLen) { return deflateBound(nullptr, sourceLen); }

int uncompress2(Bytef* dest, uLong* destLen, const Bytef* source, uLong* sourceLen) {
  z_stream s;
  std::memset(&s, 0, sizeof(s));
  const int init = inflateInit_(&s, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (init != Z_OK) return init;
  // With no room at all, one byte of scratch tells "needs room" (the data
  // goes on) apart from a stream that is complete and empty.
  Byte scratch;
  const bool no_room = *destLen == 0;
  uLong out_rest = no_room ? 1 : *destLen, in_rest = *sourceLen;
  s.next_out = no_room ? &scratch : dest;
  s.next_in = source;
  int r;
  for (;;) {
    top_up(&s.avail_out, &out_rest);
    top_up(&s.avail_in, &in_rest);
    r = inflate(&s, Z_NO_FLUSH);
    if (r != Z_OK) break;
  }
  *sourceLen -= in_rest + s.avail_in;
  const bool out_full = out_rest == 0 && s.avail_out == 0;
  const bool wanted_room = no_room ? s.total_out > 0 : out_full;
  if (!no_room) *destLen = s.total_out;
  inflateEnd(&s);
  if (r == Z_STREAM_END) return Z_OK;
  if (r == Z_NEED_DICT) return Z_DATA_ERROR;
  // Out of input with room left: the stream is cut short.
  if (r == Z_BUF_ERROR && !wanted_room) return Z_DATA_ERROR;
  return r;
}

int uncompress(Bytef* dest, uLong* destLen, const Bytef* source, uLong sourceLen) {
  return uncompress2(dest, destLen, source, &sourceLen);
}

}  // extern "C"
