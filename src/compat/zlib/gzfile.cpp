// The gz* file functions: gzip files read and written through a file
// descriptor, on nothing but the library's own z_stream entry points
// (deflateInit2_/deflate/deflateParams/deflateReset/deflateEnd and
// inflateInit2_/inflate/inflateReset/inflateEnd).
//
// Layout. The handle handed out is a GzState whose first member is the
// struct gzFile_s that the gzgetc() macro in the public header reads and
// advances directly (have, next, pos): every path that consumes decoded
// bytes goes through those three fields, and they only ever describe bytes
// of `out` that the caller has not seen yet.
//
// Reading. `in` holds `size` bytes of file data; `out` holds twice that, so
// a leftover from the input buffer always fits when a non-gzip file is
// passed through, and gzungetc has room in front of the unread bytes. Each
// member is decoded with the gzip wrapper of inflate (which checks the
// header and the CRC-32/length trailer); after a member ends the next
// bytes are looked at again: another gzip magic starts a new member, anything
// else after a member is ignored. A file that does not start with the magic
// is copied through unchanged.
//
// Writing. `in` holds 2*size bytes; at rest fewer than `size` are pending, so
// gzprintf always has `size` bytes of room behind them. Writes of at least
// `size` bytes skip the buffer and go to deflate from the caller's memory.
// `out` takes deflate's output, never fewer than kMinOutBytes bytes even for
// the smallest buffers, so every flush marker fits whole.
// After a Z_FINISH flush the stream is only reset when more data arrives,
// so flushing twice or closing after a finish adds no empty member.
//
// Seeks are remembered and carried out at the next read or write (forward
// skips by decoding, or by writing zeros), so gzseek itself never fails on
// I/O and gztell reports the requested position at once.
#ifndef _LARGEFILE64_SOURCE
#define _LARGEFILE64_SOURCE 1
#endif

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef ZR_GZ_ON_SYSTEM_ZLIB
// Test builds that exercise these functions over the system's stream
// functions, with the system header.
#include <zlib.h>
#undef gzgetc
#else
#include "zabi.h"
#endif

#ifndef MAX_WBITS
#define MAX_WBITS 15
#endif

namespace zrgz {
namespace {

constexpr unsigned kDefaultBufferBytes = 8192;
constexpr unsigned kMinBufferBytes = 2;  // enough to see the gzip magic
// Deflate's output room when writing never goes below this: a sync or full
// flush needs room for its whole marker, or a deflate may answer each call
// with another marker and never finish.
constexpr unsigned kMinOutBytes = 64;
constexpr int kMemLevel = 8;

enum class Mode { kNone, kRead, kWrite };
enum class How { kLook, kCopy, kGzip };

struct GzState {
  gzFile_s x;  // must stay first: the gzgetc() macro reads it in place
  Mode mode = Mode::kNone;
  int fd = -1;
  char* path = nullptr;
  unsigned size = 0;  // buffer size once allocated; 0 before the first I/O
  unsigned out_bytes = 0;  // writing: size of `out`, at least kMinOutBytes
  unsigned want = kDefaultBufferBytes;
  unsigned char* in = nullptr;
  unsigned char* out = nullptr;
  bool direct = false;  // reading: passed through; writing: 'T' (no gzip)
  // reading
  How how = How::kLook;
  z_off64_t start = 0;  // file offset at open, where gzrewind returns to
  bool eof = false;   // the file has no more bytes
  bool past = false;  // a read asked for more than there was
  bool inflate_ready = false;
  // writing
  int level = Z_DEFAULT_COMPRESSION;
  int strategy = Z_DEFAULT_STRATEGY;
  bool reset = false;  // a member was finished; the next byte starts another
  // pending seek: skip this many bytes (forward) at the next operation
  bool seek = false;
  z_off64_t skip = 0;
  int err = Z_OK;
  char* msg = nullptr;
  z_stream strm{};
};

GzState* state_of(gzFile file) { return reinterpret_cast<GzState*>(file); }

// Records an error (or clears it with Z_OK). A hard error empties the
// visible buffer so the gzgetc() macro stops handing out bytes.
void set_error(GzState* s, int err, const char* text) {
  free(s->msg);
  s->msg = nullptr;
  if (err != Z_OK && err != Z_BUF_ERROR) s->x.have = 0;
  s->err = err;
  if (text == nullptr || err == Z_MEM_ERROR) return;
  size_t path_bytes = strlen(s->path), text_bytes = strlen(text);
  s->msg = static_cast<char*>(malloc(path_bytes + text_bytes + 3));
  if (s->msg == nullptr) {
    s->err = Z_MEM_ERROR;
    return;
  }
  memcpy(s->msg, s->path, path_bytes);
  memcpy(s->msg + path_bytes, ": ", 2);
  memcpy(s->msg + path_bytes + 2, text, text_bytes + 1);
}

void set_errno_error(GzState* s) { set_error(s, Z_ERRNO, strerror(errno)); }

// Back to the state right after opening (buffers and streams are kept).
void reset_state(GzState* s) {
  s->x.have = 0;
  if (s->mode == Mode::kRead) {
    s->eof = false;
    s->past = false;
    s->how = How::kLook;
  } else {
    s->reset = false;
  }
  s->seek = false;
  set_error(s, Z_OK, nullptr);
  s->x.pos = 0;
  s->strm.avail_in = 0;
}

void free_state(GzState* s) {
  free(s->in);
  free(s->out);
  free(s->msg);
  free(s->path);
  delete s;
}

gzFile open_file(const char* path, int fd, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  GzState* s = new (std::nothrow) GzState;
  if (s == nullptr) return nullptr;
  s->x.have = 0;
  s->x.next = nullptr;
  s->x.pos = 0;
  bool exclusive = false, cloexec = false, append = false;
  for (const char* m = mode; *m; ++m) {
    if (*m >= '0' && *m <= '9') {
      s->level = *m - '0';
      continue;
    }
    switch (*m) {
      case 'r': s->mode = Mode::kRead; break;
      case 'w': s->mode = Mode::kWrite; append = false; break;
      case 'a': s->mode = Mode::kWrite; append = true; break;
      case '+': delete s; return nullptr;  // reading and writing at once is not offered
      case 'x': exclusive = true; break;
      case 'e': cloexec = true; break;
      case 'f': s->strategy = Z_FILTERED; break;
      case 'h': s->strategy = Z_HUFFMAN_ONLY; break;
      case 'R': s->strategy = Z_RLE; break;
      case 'F': s->strategy = Z_FIXED; break;
      case 'T': s->direct = true; break;
      default: break;  // 'b' and anything unknown
    }
  }
  if (s->mode == Mode::kNone) {
    delete s;
    return nullptr;
  }
  if (s->mode == Mode::kRead) {
    if (s->direct) {  // 'T' only means something when writing
      delete s;
      return nullptr;
    }
    s->direct = true;  // until a gzip header is seen (an empty file is direct)
  }
  size_t path_bytes = strlen(path);
  s->path = static_cast<char*>(malloc(path_bytes + 1));
  if (s->path == nullptr) {
    delete s;
    return nullptr;
  }
  memcpy(s->path, path, path_bytes + 1);
  if (fd < 0) {
    int flags = s->mode == Mode::kRead ? O_RDONLY
                                       : O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) |
                                             (exclusive ? O_EXCL : 0);
#ifdef O_LARGEFILE
    flags |= O_LARGEFILE;
#endif
    if (cloexec) flags |= O_CLOEXEC;
    do {
      fd = open(path, flags, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
      free(s->path);
      delete s;
      return nullptr;
    }
  }
  s->fd = fd;
  if (s->mode == Mode::kWrite && append) lseek64(fd, 0, SEEK_END);
  if (s->mode == Mode::kRead) {
    s->start = lseek64(fd, 0, SEEK_CUR);
    if (s->start == -1) s->start = 0;
  }
  reset_state(s);
  return reinterpret_cast<gzFile>(s);
}

// ---- reading ---------------------------------------------------------------

// Reads up to `room` bytes into buf, stopping early only at the end of the
// file; sets eof when the file ends.
int load(GzState* s, unsigned char* buf, unsigned room, unsigned* got) {
  *got = 0;
  ssize_t r = 0;
  while (*got < room) {
    unsigned ask = room - *got;
    if (ask > (1u << 30)) ask = 1u << 30;
    r = read(s->fd, buf + *got, ask);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    *got += static_cast<unsigned>(r);
  }
  if (r < 0) {
    set_errno_error(s);
    return -1;
  }
  if (r == 0) s->eof = true;
  return 0;
}

// Tops up the input buffer, keeping what inflate has not consumed.
int fill_input(GzState* s) {
  if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
  if (s->eof) return 0;
  z_stream* strm = &s->strm;
  if (strm->avail_in != 0 && strm->next_in != s->in) memmove(s->in, strm->next_in, strm->avail_in);
  unsigned got = 0;
  if (load(s, s->in + strm->avail_in, s->size - strm->avail_in, &got) == -1) return -1;
  strm->avail_in += got;
  strm->next_in = s->in;
  return 0;
}

int allocate_read(GzState* s) {
  if (s->size != 0) return 0;
  s->in = static_cast<unsigned char*>(malloc(s->want));
  s->out = static_cast<unsigned char*>(malloc(static_cast<size_t>(s->want) * 2));
  if (s->in == nullptr || s->out == nullptr) {
    free(s->in);
    free(s->out);
    s->in = s->out = nullptr;
    set_error(s, Z_MEM_ERROR, "out of memory");
    return -1;
  }
  s->size = s->want;
  s->strm.zalloc = Z_NULL;
  s->strm.zfree = Z_NULL;
  s->strm.opaque = Z_NULL;
  s->strm.avail_in = 0;
  s->strm.next_in = Z_NULL;
  if (inflateInit2_(&s->strm, MAX_WBITS + 16, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    free(s->in);
    free(s->out);
    s->in = s->out = nullptr;
    s->size = 0;
    set_error(s, Z_MEM_ERROR, "out of memory");
    return -1;
  }
  s->inflate_ready = true;
  return 0;
}

// Decides what the next bytes are: a gzip member, bytes to pass through, or
// (after a member) trailing data to ignore.
int look(GzState* s) {
  if (allocate_read(s) == -1) return -1;
  z_stream* strm = &s->strm;
  if (strm->avail_in < 2) {
    if (fill_input(s) == -1) return -1;
    if (strm->avail_in == 0) return 0;
  }
  if (strm->avail_in > 1 && strm->next_in[0] == 0x1f && strm->next_in[1] == 0x8b) {
    inflateReset(strm);
    s->how = How::kGzip;
    s->direct = false;
    return 0;
  }
  if (!s->direct) {
    strm->avail_in = 0;
    s->eof = true;
    s->x.have = 0;
    return 0;
  }
  s->x.next = s->out;
  memcpy(s->out, strm->next_in, strm->avail_in);
  s->x.have = strm->avail_in;
  strm->avail_in = 0;
  s->how = How::kCopy;
  s->direct = true;
  return 0;
}

// Inflates into strm->next_out/avail_out as far as the input allows; x.have
// becomes the number of bytes produced there.
int decompress(GzState* s) {
  z_stream* strm = &s->strm;
  unsigned had = strm->avail_out;
  int ret = Z_OK;
  do {
    if (strm->avail_in == 0 && fill_input(s) == -1) return -1;
    if (strm->avail_in == 0) {
      set_error(s, Z_BUF_ERROR, "unexpected end of file");
      break;
    }
    ret = inflate(strm, Z_NO_FLUSH);
    if (ret == Z_STREAM_ERROR || ret == Z_NEED_DICT) {
      set_error(s, Z_STREAM_ERROR, "internal error: inflate stream corrupt");
      return -1;
    }
    if (ret == Z_MEM_ERROR) {
      set_error(s, Z_MEM_ERROR, "out of memory");
      return -1;
    }
    if (ret == Z_DATA_ERROR) {
      set_error(s, Z_DATA_ERROR, strm->msg == nullptr ? "compressed data error" : strm->msg);
      return -1;
    }
  } while (strm->avail_out != 0 && ret != Z_STREAM_END);
  s->x.have = had - strm->avail_out;
  s->x.next = strm->next_out - s->x.have;
  if (ret == Z_STREAM_END) s->how = How::kLook;
  return 0;
}

// Refills `out` when nothing decoded is left: at least one byte unless the
// file is at its end.
int fetch(GzState* s) {
  z_stream* strm = &s->strm;
  do {
    switch (s->how) {
      case How::kLook:
        if (look(s) == -1) return -1;
        if (s->how == How::kLook) return 0;
        break;
      case How::kCopy: {
        unsigned got = 0;
        if (load(s, s->out, s->size * 2, &got) == -1) return -1;
        s->x.have = got;
        s->x.next = s->out;
        return 0;
      }
      case How::kGzip:
        strm->avail_out = s->size * 2;
        strm->next_out = s->out;
        if (decompress(s) == -1) return -1;
        break;
    }
  } while (s->x.have == 0 && (!s->eof || strm->avail_in != 0));
  return 0;
}

// Discards `len` decoded bytes (a forward seek); stops quietly at the end.
int skip_bytes(GzState* s, z_off64_t len) {
  while (len != 0) {
    if (s->x.have != 0) {
      unsigned n = static_cast<z_off64_t>(s->x.have) > len ? static_cast<unsigned>(len) : s->x.have;
      s->x.have -= n;
      s->x.next += n;
      s->x.pos += n;
      len -= n;
    } else if (s->eof && s->strm.avail_in == 0) {
      break;
    } else if (fetch(s) == -1) {
      return -1;
    }
  }
  return 0;
}

int run_pending_seek(GzState* s) {
  if (!s->seek) return 0;
  s->seek = false;
  return skip_bytes(s, s->skip);
}

// Copies up to len decoded bytes to buf; returns how many (0 on error or at
// the end). Large requests are decoded straight into the caller's buffer.
size_t read_bytes(GzState* s, void* buf, size_t len) {
  if (len == 0) return 0;
  if (run_pending_seek(s) == -1) return 0;
  unsigned char* dst = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (len != 0) {
    unsigned n = len > UINT_MAX ? UINT_MAX : static_cast<unsigned>(len);
    if (s->x.have != 0) {
      if (s->x.have < n) n = s->x.have;
      memcpy(dst, s->x.next, n);
      s->x.next += n;
      s->x.have -= n;
    } else if (s->eof && s->strm.avail_in == 0) {
      s->past = true;
      break;
    } else if (s->how == How::kLook || n < s->size * 2) {
      if (fetch(s) == -1) return 0;
      continue;
    } else if (s->how == How::kCopy) {
      if (load(s, dst, n, &n) == -1) return 0;
    } else {
      s->strm.avail_out = n;
      s->strm.next_out = dst;
      if (decompress(s) == -1) return 0;
      n = s->x.have;
      s->x.have = 0;
    }
    len -= n;
    dst += n;
    got += n;
    s->x.pos += n;
  }
  return got;
}

GzState* reader(gzFile file) {
  if (file == nullptr) return nullptr;
  GzState* s = state_of(file);
  if (s->mode != Mode::kRead || (s->err != Z_OK && s->err != Z_BUF_ERROR)) return nullptr;
  return s;
}

// ---- writing ---------------------------------------------------------------

int write_all(GzState* s, const unsigned char* p, size_t len) {
  while (len != 0) {
    size_t ask = len > (1u << 30) ? (1u << 30) : len;
    ssize_t r = write(s->fd, p, ask);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      set_errno_error(s);
      return -1;
    }
    if (r == 0) {
      errno = EIO;
      set_errno_error(s);
      return -1;
    }
    p += r;
    len -= static_cast<size_t>(r);
  }
  return 0;
}

int allocate_write(GzState* s) {
  s->in = static_cast<unsigned char*>(malloc(static_cast<size_t>(s->want) * 2));
  if (s->in == nullptr) {
    set_error(s, Z_MEM_ERROR, "out of memory");
    return -1;
  }
  if (!s->direct) {
    s->out_bytes = s->want > kMinOutBytes ? s->want : kMinOutBytes;
    s->out = static_cast<unsigned char*>(malloc(s->out_bytes));
    if (s->out == nullptr) {
      free(s->in);
      s->in = nullptr;
      set_error(s, Z_MEM_ERROR, "out of memory");
      return -1;
    }
    z_stream* strm = &s->strm;
    strm->zalloc = Z_NULL;
    strm->zfree = Z_NULL;
    strm->opaque = Z_NULL;
    int ret = deflateInit2_(strm, s->level, Z_DEFLATED, MAX_WBITS + 16, kMemLevel, s->strategy, ZLIB_VERSION,
                           static_cast<int>(sizeof(z_stream)));
    if (ret != Z_OK) {
      free(s->out);
      free(s->in);
      s->in = s->out = nullptr;
      set_error(s, ret == Z_MEM_ERROR ? Z_MEM_ERROR : Z_STREAM_ERROR,
                ret == Z_MEM_ERROR ? "out of memory" : "invalid compression parameters");
      return -1;
    }
    strm->next_in = nullptr;
    strm->next_out = s->out;
    strm->avail_out = s->out_bytes;
  }
  s->size = s->want;
  s->strm.avail_in = 0;
  return 0;
}

// Compresses the pending input with `flush`; output is written when the
// buffer fills and, for any flush but Z_NO_FLUSH, at the end.
int compress_pending(GzState* s, int flush) {
  if (s->size == 0 && allocate_write(s) == -1) return -1;
  z_stream* strm = &s->strm;
  if (s->direct) {
    if (write_all(s, strm->next_in, strm->avail_in) == -1) return -1;
    strm->avail_in = 0;
    return 0;
  }
  if (s->reset) {
    if (strm->avail_in == 0) return 0;
    deflateReset(strm);
    deflateParams(strm, s->level, s->strategy);
    s->reset = false;
  }
  for (;;) {
    if (strm->avail_out == 0) {
      if (write_all(s, s->out, s->out_bytes) == -1) return -1;
      strm->next_out = s->out;
      strm->avail_out = s->out_bytes;
    }
    unsigned room = strm->avail_out;
    int ret = deflate(strm, flush);
    if (ret == Z_STREAM_ERROR) {
      set_error(s, Z_STREAM_ERROR, "internal error: deflate stream corrupt");
      return -1;
    }
    bool done = flush == Z_FINISH ? ret == Z_STREAM_END
                                  : strm->avail_in == 0 && strm->avail_out != 0;
    if (done) break;
    // No progress with room left and nothing to take: stop rather than spin.
    if (ret == Z_BUF_ERROR && strm->avail_out == room && strm->avail_out != 0) break;
  }
  if (flush != Z_NO_FLUSH) {
    size_t have = static_cast<size_t>(strm->next_out - s->out);
    if (have != 0 && write_all(s, s->out, have) == -1) return -1;
    strm->next_out = s->out;
    strm->avail_out = s->out_bytes;
  }
  if (flush == Z_FINISH) s->reset = true;
  return 0;
}

size_t write_bytes(GzState* s, const void* buf, size_t len);

// Writes `len` zeros (a forward seek while writing).
int write_zeros(GzState* s, z_off64_t len) {
  static const unsigned char kZeros[4096] = {};
  while (len != 0) {
    size_t n = len > static_cast<z_off64_t>(sizeof kZeros) ? sizeof kZeros : static_cast<size_t>(len);
    if (write_bytes(s, kZeros, n) != n) return -1;
    len -= static_cast<z_off64_t>(n);
  }
  return 0;
}

int run_pending_zeros(GzState* s) {
  if (!s->seek) return 0;
  s->seek = false;
  return write_zeros(s, s->skip);
}

// Returns len, or 0 on error.
size_t write_bytes(GzState* s, const void* buf, size_t len) {
  if (len == 0) return 0;
  if (s->size == 0 && allocate_write(s) == -1) return 0;
  if (run_pending_zeros(s) == -1) return 0;
  z_stream* strm = &s->strm;
  const unsigned char* src = static_cast<const unsigned char*>(buf);
  size_t left = len;
  if (len < s->size) {
    while (left != 0) {
      if (strm->avail_in == 0) strm->next_in = s->in;
      size_t used = static_cast<size_t>(strm->next_in - s->in) + strm->avail_in;
      size_t room = s->size - used;
      size_t n = room < left ? room : left;
      memcpy(s->in + used, src, n);
      strm->avail_in += static_cast<unsigned>(n);
      s->x.pos += static_cast<z_off64_t>(n);
      src += n;
      left -= n;
      if (left != 0 && compress_pending(s, Z_NO_FLUSH) == -1) return 0;
    }
    // Keep fewer than `size` bytes pending.
    if (static_cast<size_t>(strm->next_in - s->in) + strm->avail_in >= s->size &&
        compress_pending(s, Z_NO_FLUSH) == -1)
      return 0;
  } else {
    if (strm->avail_in != 0 && compress_pending(s, Z_NO_FLUSH) == -1) return 0;
    while (left != 0) {
      unsigned n = left > UINT_MAX ? UINT_MAX : static_cast<unsigned>(left);
      strm->next_in = const_cast<unsigned char*>(src);
      strm->avail_in = n;
      s->x.pos += n;
      if (compress_pending(s, Z_NO_FLUSH) == -1) return 0;
      src += n;
      left -= n;
    }
  }
  return len;
}

GzState* writer(gzFile file) {
  if (file == nullptr) return nullptr;
  GzState* s = state_of(file);
  if (s->mode != Mode::kWrite || s->err != Z_OK) return nullptr;
  return s;
}

int vprintf_to(GzState* s, const char* format, va_list va) {
  if (s->size == 0 && allocate_write(s) == -1) return s->err;
  if (run_pending_zeros(s) == -1) return s->err;
  z_stream* strm = &s->strm;
  if (strm->avail_in == 0) strm->next_in = s->in;
  // Pending input is fewer than `size` bytes, so `size` more fit behind it.
  char* next = reinterpret_cast<char*>(s->in + (strm->next_in - s->in) + strm->avail_in);
  next[s->size - 1] = 0;
  int len = vsnprintf(next, s->size, format, va);
  if (len <= 0 || static_cast<unsigned>(len) >= s->size || next[s->size - 1] != 0) return 0;
  strm->avail_in += static_cast<unsigned>(len);
  s->x.pos += len;
  size_t used = static_cast<size_t>(strm->next_in - s->in) + strm->avail_in;
  if (used >= s->size) {
    // Compress the first `size` bytes and move the rest to the front.
    size_t from = static_cast<size_t>(strm->next_in - s->in);
    size_t rest = used - s->size;
    strm->avail_in = static_cast<unsigned>(s->size - from);
    if (compress_pending(s, Z_NO_FLUSH) == -1) return s->err;
    memmove(s->in, s->in + s->size, rest);
    strm->next_in = s->in;
    strm->avail_in = static_cast<unsigned>(rest);
  }
  return len;
}

}  // namespace
}  // namespace zrgz

// ---- exported entry points -------------------------------------------------

using zrgz::GzState;
using zrgz::How;
using zrgz::Mode;

extern "C" {

#pragma GCC visibility push(default)

gzFile gzopen(const char* path, const char* mode) {
  return zrgz::open_file(path, -1, mode);
}

gzFile gzopen64(const char* path, const char* mode) {
  return zrgz::open_file(path, -1, mode);
}

gzFile gzdopen(int fd, const char* mode) {
  if (fd == -1) return nullptr;
  char path[32];
  snprintf(path, sizeof path, "<fd:%d>", fd);
  return zrgz::open_file(path, fd, mode);
}

int gzbuffer(gzFile file, unsigned size) {
  if (file == nullptr) return -1;
  GzState* s = zrgz::state_of(file);
  if (s->mode == Mode::kNone || (s->err != Z_OK && s->err != Z_BUF_ERROR)) return -1;
  if (s->size != 0) return -1;  // buffers already in use
  if ((size << 1) < size) return -1;
  if (size < zrgz::kMinBufferBytes) size = zrgz::kMinBufferBytes;
  s->want = size;
  return 0;
}

int gzsetparams(gzFile file, int level, int strategy) {
  GzState* s = zrgz::writer(file);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (level < Z_DEFAULT_COMPRESSION || level > 9 || strategy < 0 || strategy > Z_FIXED)
    return Z_STREAM_ERROR;
  if (level == s->level && strategy == s->strategy) return Z_OK;
  if (zrgz::run_pending_zeros(s) == -1) return s->err;
  if (s->size != 0 && !s->direct && !s->reset) {
    // Close the block made with the old settings, then switch.
    if (zrgz::compress_pending(s, Z_BLOCK) == -1) return s->err;
    deflateParams(&s->strm, level, strategy);
  }
  s->level = level;
  s->strategy = strategy;
  return Z_OK;
}

int gzread(gzFile file, void* buf, unsigned len) {
  GzState* s = zrgz::reader(file);
  if (s == nullptr) return -1;
  if (static_cast<int>(len) < 0) {
    zrgz::set_error(s, Z_STREAM_ERROR, "request does not fit in an int");
    return -1;
  }
  size_t got = zrgz::read_bytes(s, buf, len);
  if (got == 0 && s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
  return static_cast<int>(got);
}

size_t gzfread(void* buf, size_t size, size_t nitems, gzFile file) {
  GzState* s = zrgz::reader(file);
  if (s == nullptr || size == 0) return 0;
  size_t len = nitems * size;
  if (len / size != nitems) {
    zrgz::set_error(s, Z_STREAM_ERROR, "request does not fit in a size_t");
    return 0;
  }
  return len == 0 ? 0 : zrgz::read_bytes(s, buf, len) / size;
}

int gzwrite(gzFile file, const void* buf, unsigned len) {
  GzState* s = zrgz::writer(file);
  if (s == nullptr) return 0;
  if (static_cast<int>(len) < 0) {
    zrgz::set_error(s, Z_DATA_ERROR, "requested length does not fit in int");
    return 0;
  }
  return static_cast<int>(zrgz::write_bytes(s, buf, len));
}

size_t gzfwrite(const void* buf, size_t size, size_t nitems, gzFile file) {
  GzState* s = zrgz::writer(file);
  if (s == nullptr || size == 0) return 0;
  size_t len = nitems * size;
  if (len / size != nitems) {
    zrgz::set_error(s, Z_STREAM_ERROR, "request does not fit in a size_t");
    return 0;
  }
  return len == 0 ? 0 : zrgz::write_bytes(s, buf, len) / size;
}

int gzvprintf(gzFile file, const char* format, va_list va) {
  if (file == nullptr) return Z_STREAM_ERROR;
  GzState* s = zrgz::state_of(file);
  if (s->mode != Mode::kWrite) return Z_STREAM_ERROR;
  if (s->err != Z_OK) return s->err;
  return zrgz::vprintf_to(s, format, va);
}

int gzprintf(gzFile file, const char* format, ...) {
  va_list va;
  va_start(va, format);
  int ret = gzvprintf(file, format, va);
  va_end(va);
  return ret;
}

int gzputc(gzFile file, int c) {
  GzState* s = zrgz::writer(file);
  if (s == nullptr) return -1;
  unsigned char byte = static_cast<unsigned char>(c);
  if (s->size != 0 && !s->seek) {
    z_stream* strm = &s->strm;
    if (strm->avail_in == 0) strm->next_in = s->in;
    size_t used = static_cast<size_t>(strm->next_in - s->in) + strm->avail_in;
    if (used + 1 < s->size) {
      s->in[used] = byte;
      strm->avail_in++;
      s->x.pos++;
      return byte;
    }
  }
  if (zrgz::write_bytes(s, &byte, 1) != 1) return -1;
  return byte;
}

int gzputs(gzFile file, const char* str) {
  GzState* s = zrgz::writer(file);
  if (s == nullptr || str == nullptr) return -1;
  size_t len = strlen(str);
  if (len > INT_MAX) {
    zrgz::set_error(s, Z_STREAM_ERROR, "string length does not fit in int");
    return -1;
  }
  if (len == 0) return 0;
  return zrgz::write_bytes(s, str, len) == len ? static_cast<int>(len) : -1;
}

char* gzgets(gzFile file, char* buf, int len) {
  GzState* s = zrgz::reader(file);
  if (s == nullptr || buf == nullptr || len < 1) return nullptr;
  if (zrgz::run_pending_seek(s) == -1) return nullptr;
  char* dst = buf;
  unsigned left = static_cast<unsigned>(len) - 1;
  while (left != 0) {
    if (s->x.have == 0 && zrgz::fetch(s) == -1) return nullptr;
    if (s->x.have == 0) {
      s->past = true;
      break;
    }
    unsigned n = s->x.have < left ? s->x.have : left;
    const unsigned char* eol = static_cast<const unsigned char*>(memchr(s->x.next, '\n', n));
    if (eol != nullptr) n = static_cast<unsigned>(eol - s->x.next) + 1;
    memcpy(dst, s->x.next, n);
    s->x.have -= n;
    s->x.next += n;
    s->x.pos += n;
    left -= n;
    dst += n;
    if (eol != nullptr) break;
  }
  if (dst == buf) return nullptr;
  *dst = 0;
  return buf;
}

int gzgetc(gzFile file) {
  GzState* s = zrgz::reader(file);
  if (s == nullptr) return -1;
  if (s->x.have != 0 && !s->seek) {
    s->x.have--;
    s->x.pos++;
    return *s->x.next++;
  }
  unsigned char c;
  return zrgz::read_bytes(s, &c, 1) == 1 ? c : -1;
}

int gzgetc_(gzFile file) { return gzgetc(file); }

int gzungetc(int c, gzFile file) {
  GzState* s = zrgz::reader(file);
  if (s == nullptr) return -1;
  // Just opened: set up the buffers (and look at the start) first.
  if (s->how == How::kLook && s->x.have == 0 && zrgz::look(s) == -1) return -1;
  if (s->size == 0) return -1;
  if (zrgz::run_pending_seek(s) == -1) return -1;
  if (c < 0) return -1;
  unsigned room = s->size * 2;
  if (s->x.have == 0) {
    s->x.have = 1;
    s->x.next = s->out + room - 1;
    s->x.next[0] = static_cast<unsigned char>(c);
    s->x.pos--;
    s->past = false;
    return c;
  }
  if (s->x.have == room) {
    zrgz::set_error(s, Z_DATA_ERROR, "out of room to push characters");
    return -1;
  }
  if (s->x.next == s->out) {
    unsigned char* dst = s->out + room - s->x.have;
    memmove(dst, s->x.next, s->x.have);
    s->x.next = dst;
  }
  s->x.have++;
  s->x.next--;
  s->x.next[0] = static_cast<unsigned char>(c);
  s->x.pos--;
  s->past = false;
  return c;
}

int gzflush(gzFile file, int flush) {
  GzState* s = zrgz::writer(file);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (flush < 0 || flush > Z_FINISH) return Z_STREAM_ERROR;
  if (zrgz::run_pending_zeros(s) == -1) return s->err;
  zrgz::compress_pending(s, flush);
  return s->err;
}

int gzrewind(gzFile file) {
  if (file == nullptr) return -1;
  GzState* s = zrgz::state_of(file);
  if (s->mode != Mode::kRead || (s->err != Z_OK && s->err != Z_BUF_ERROR)) return -1;
  if (lseek64(s->fd, s->start, SEEK_SET) == -1) return -1;
  zrgz::reset_state(s);
  return 0;
}

z_off64_t gzseek64(gzFile file, z_off64_t offset, int whence) {
  if (file == nullptr) return -1;
  GzState* s = zrgz::state_of(file);
  if (s->mode == Mode::kNone) return -1;
  if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
  if (whence != SEEK_SET && whence != SEEK_CUR) return -1;
  // Make the offset relative to the current position. A seek that fails
  // leaves any pending one in place.
  if (whence == SEEK_SET)
    offset -= s->x.pos;
  else if (s->seek)
    offset += s->skip;
  if (offset < 0 && (s->mode != Mode::kRead || offset + s->x.pos < 0)) return -1;
  s->seek = false;
  if (s->mode == Mode::kRead && s->how == How::kCopy) {
    // Passed-through file: move the descriptor itself.
    if (lseek64(s->fd, offset - static_cast<z_off64_t>(s->x.have), SEEK_CUR) == -1) return -1;
    s->x.have = 0;
    s->eof = false;
    s->past = false;
    s->seek = false;
    zrgz::set_error(s, Z_OK, nullptr);
    s->strm.avail_in = 0;
    s->x.pos += offset;
    return s->x.pos;
  }
  if (offset < 0) {  // reading only: back to the start, then forward
    offset += s->x.pos;
    if (gzrewind(file) == -1) return -1;
  }
  if (s->mode == Mode::kRead) {
    // What is already decoded can be stepped over at once.
    unsigned n = static_cast<z_off64_t>(s->x.have) > offset ? static_cast<unsigned>(offset) : s->x.have;
    s->x.have -= n;
    s->x.next += n;
    s->x.pos += n;
    offset -= n;
  }
  if (offset != 0) {
    s->seek = true;
    s->skip = offset;
  }
  return s->x.pos + offset;
}

z_off_t gzseek(gzFile file, z_off_t offset, int whence) {
  z_off64_t ret = gzseek64(file, offset, whence);
  return ret == static_cast<z_off_t>(ret) ? static_cast<z_off_t>(ret) : -1;
}

z_off64_t gztell64(gzFile file) {
  if (file == nullptr) return -1;
  GzState* s = zrgz::state_of(file);
  if (s->mode == Mode::kNone) return -1;
  return s->x.pos + (s->seek ? s->skip : 0);
}

z_off_t gztell(gzFile file) {
  z_off64_t ret = gztell64(file);
  return ret == static_cast<z_off_t>(ret) ? static_cast<z_off_t>(ret) : -1;
}

z_off64_t gzoffset64(gzFile file) {
  if (file == nullptr) return -1;
  GzState* s = zrgz::state_of(file);
  if (s->mode == Mode::kNone) return -1;
  z_off64_t offset = lseek64(s->fd, 0, SEEK_CUR);
  if (offset == -1) return -1;
  if (s->mode == Mode::kRead) offset -= s->strm.avail_in;  // read but not yet used
  return offset;
}

z_off_t gzoffset(gzFile file) {
  z_off64_t ret = gzoffset64(file);
  return ret == static_cast<z_off_t>(ret) ? static_cast<z_off_t>(ret) : -1;
}

int gzeof(gzFile file) {
  if (file == nullptr) return 0;
  GzState* s = zrgz::state_of(file);
  return s->mode == Mode::kRead ? s->past : 0;
}

int gzdirect(gzFile file) {
  if (file == nullptr) return 0;
  GzState* s = zrgz::state_of(file);
  // Right after opening nothing has been looked at yet.
  if (s->mode == Mode::kRead && s->how == How::kLook && s->x.have == 0) (void)zrgz::look(s);
  return s->direct;
}

int gzclose_r(gzFile file) {
  if (file == nullptr) return Z_STREAM_ERROR;
  GzState* s = zrgz::state_of(file);
  if (s->mode != Mode::kRead) return Z_STREAM_ERROR;
  if (s->inflate_ready) inflateEnd(&s->strm);
  int ret = s->err == Z_BUF_ERROR ? Z_BUF_ERROR : Z_OK;
  if (close(s->fd) == -1) ret = Z_ERRNO;
  zrgz::free_state(s);
  return ret;
}

int gzclose_w(gzFile file) {
  if (file == nullptr) return Z_STREAM_ERROR;
  GzState* s = zrgz::state_of(file);
  if (s->mode != Mode::kWrite) return Z_STREAM_ERROR;
  // The member is finished even after an earlier error (a refused request
  // leaves the file usable); the result reports only what happens here.
  int ret = Z_OK;
  if (zrgz::run_pending_zeros(s) == -1) ret = s->err;
  if (zrgz::compress_pending(s, Z_FINISH) == -1) ret = s->err;
  if (s->size != 0 && !s->direct) deflateEnd(&s->strm);
  if (close(s->fd) == -1) ret = Z_ERRNO;
  zrgz::free_state(s);
  return ret;
}

int gzclose(gzFile file) {
  if (file == nullptr) return Z_STREAM_ERROR;
  return zrgz::state_of(file)->mode == Mode::kRead ? gzclose_r(file) : gzclose_w(file);
}

const char* gzerror(gzFile file, int* errnum) {
  if (file == nullptr) return nullptr;
  GzState* s = zrgz::state_of(file);
  if (s->mode == Mode::kNone) return nullptr;
  if (errnum != nullptr) *errnum = s->err;
  if (s->err == Z_MEM_ERROR) return "out of memory";
  return s->msg == nullptr ? "" : s->msg;
}

void gzclearerr(gzFile file) {
  if (file == nullptr) return;
  GzState* s = zrgz::state_of(file);
  if (s->mode == Mode::kNone) return;
  if (s->mode == Mode::kRead) {
    s->eof = false;
    s->past = false;
  }
  zrgz::set_error(s, Z_OK, nullptr);
}

#pragma GCC visibility pop

}  // extern "C"
