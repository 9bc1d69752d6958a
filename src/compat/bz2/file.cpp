// BZFILE: a stream over a stdio FILE, for reading (input taken through a
// buffer of kMaxUnused bytes, whose rest after a stream's end the caller
// may ask for to read a following stream) or for writing; and the
// path/descriptor functions on top of it. Every call reports through
// *bzerror and keeps the last result for BZ2_bzerror.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bz2_compat.h"

extern "C" {
// C linkage leaves parameter types out of the symbol name, so a declaration here that stops
// matching its definition still links. Change both together.
ZBZ_API int BZ2_bzCompressInit(zbz::Stream*, int, int, int) noexcept;
ZBZ_API int BZ2_bzCompress(zbz::Stream*, int) noexcept;
ZBZ_API int BZ2_bzCompressEnd(zbz::Stream*) noexcept;
ZBZ_API int BZ2_bzDecompressInit(zbz::Stream*, int, int) noexcept;
ZBZ_API int BZ2_bzDecompress(zbz::Stream*) noexcept;
ZBZ_API int BZ2_bzDecompressEnd(zbz::Stream*) noexcept;
}

namespace zbz {

namespace {

// One record serves either direction: buf holds coded bytes on their way to the file when writing,
// and coded bytes read from it when reading. strm keeps pointers into buf, so the record must stay
// at one address while it is open.
struct File {
  FILE* handle;
  char buf[kMaxUnused];
  // Bytes last loaded into buf by a reader. How many of them are still unread is in strm.avail_in,
  // not here.
  int buf_len;
  bool writing;
  Stream strm;
  int last_error;
  bool ready;  // the stream was set up
};

// Either pointer may be null. Callers pass a null record when there is none yet, or when it is
// about to be freed; the result then reaches only *bzerror.
void set_error(int* bzerror, File* f, int e) {
  if (bzerror != nullptr) *bzerror = e;
  if (f != nullptr) f->last_error = e;
}

// End of file for a reader: the next read would give nothing.
bool at_eof(FILE* f) {
  // Looks one byte ahead and pushes it back, which stdio guarantees for a single byte. On a pipe
  // or terminal this can wait until a byte or the end arrives.
  const int c = std::fgetc(f);
  if (c == EOF) return true;
  std::ungetc(c, f);
  return false;
}

// The record comes from malloc and must go back through std::free. The FILE is only borrowed:
// freeing the record leaves it open.
File* new_file(FILE* f, bool writing) {
  File* b = static_cast<File*>(std::malloc(sizeof(File)));
  if (b == nullptr) return nullptr;
  // The zeroes matter: they make last_error kOk, ready false, and the stream's allocator pointers
  // and counts null before the stream is set up.
  std::memset(b, 0, sizeof(File));
  b->handle = f;
  b->writing = writing;
  return b;
}

}  // namespace

}  // namespace zbz

// ---- Exported entry points ----------------------------------------------------

using zbz::File;
using zbz::set_error;

extern "C" {

ZBZ_API void* BZ2_bzWriteOpen(int* bzerror, FILE* f, int blockSize100k, int verbosity, int workFactor) noexcept {
  set_error(bzerror, nullptr, zbz::kOk);
  if (f == nullptr || blockSize100k < 1 || blockSize100k > 9 || workFactor < 0 || workFactor > 250 ||
      verbosity < 0 || verbosity > 4) {
    set_error(bzerror, nullptr, zbz::kParamError);
    return nullptr;
  }
  if (std::ferror(f)) {
    set_error(bzerror, nullptr, zbz::kIoError);
    return nullptr;
  }
  File* b = zbz::new_file(f, true);
  if (b == nullptr) {
    set_error(bzerror, nullptr, zbz::kMemError);
    return nullptr;
  }
  const int r = BZ2_bzCompressInit(&b->strm, blockSize100k, verbosity, workFactor);
  if (r != zbz::kOk) {
    set_error(bzerror, nullptr, r);
    // The record goes but the FILE stays open, as it does on every failed open, so closing it
    // remains the caller's job.
    std::free(b);
    return nullptr;
  }
  b->ready = true;
  set_error(bzerror, b, zbz::kOk);
  return b;
}

// Runs the stream over the caller's buffer and writes out what it yields, a buffer at a time. It
// returns once the input is taken, which need not mean it is in the file: a block still filling
// waits for later writes or the close.
ZBZ_API void BZ2_bzWrite(int* bzerror, void* handle, void* buf, int len) noexcept {
  File* b = static_cast<File*>(handle);
  set_error(bzerror, b, zbz::kOk);
  if (b == nullptr || buf == nullptr || len < 0) {
    set_error(bzerror, b, zbz::kParamError);
    return;
  }
  if (!b->writing) {
    set_error(bzerror, b, zbz::kSequenceError);
    return;
  }
  if (std::ferror(b->handle)) {
    set_error(bzerror, b, zbz::kIoError);
    return;
  }
  if (len == 0) return;
  b->strm.avail_in = static_cast<unsigned int>(len);
  b->strm.next_in = static_cast<char*>(buf);
  for (;;) {
    b->strm.avail_out = zbz::kMaxUnused;
    b->strm.next_out = b->buf;
    const int r = BZ2_bzCompress(&b->strm, zbz::kRun);
    if (r != zbz::kRunOk) {
      set_error(bzerror, b, r);
      return;
    }
    // avail_out counts the room left, so the difference is what was produced: with 3800 of 5000
    // bytes left, 1200 are written. Often nothing is, as input may just fill a block.
    const size_t n = zbz::kMaxUnused - b->strm.avail_out;
    if (n > 0 && (std::fwrite(b->buf, 1, n, b->handle) != n || std::ferror(b->handle))) {
      set_error(bzerror, b, zbz::kIoError);
      return;
    }
    if (b->strm.avail_in == 0) return;
  }
}

// Finishes the stream, flushes the file, reports the totals and frees the record, in that order.
// Each error return comes before the free, so after an error the handle still exists and can be
// closed again, for example with abandon set. A null handle counts as success.
ZBZ_API void BZ2_bzWriteClose64(int* bzerror, void* handle, int abandon, unsigned int* nbytes_in_lo32,
                        unsigned int* nbytes_in_hi32, unsigned int* nbytes_out_lo32,
                        unsigned int* nbytes_out_hi32) noexcept {
  File* b = static_cast<File*>(handle);
  if (b == nullptr) {
    set_error(bzerror, nullptr, zbz::kOk);
    return;
  }
  if (!b->writing) {
    set_error(bzerror, b, zbz::kSequenceError);
    return;
  }
  if (std::ferror(b->handle)) {
    set_error(bzerror, b, zbz::kIoError);
    return;
  }
  // Cleared first, so that a failure while finishing leaves zeroes rather than whatever the caller
  // had there.
  for (unsigned int* p : {nbytes_in_lo32, nbytes_in_hi32, nbytes_out_lo32, nbytes_out_hi32})
    if (p != nullptr) *p = 0;
  // The trailer is written only if the last call on this handle succeeded; abandon skips it in any
  // case.
  if (!abandon && b->last_error == zbz::kOk) {
    for (;;) {
      b->strm.avail_out = zbz::kMaxUnused;
      b->strm.next_out = b->buf;
      const int r = BZ2_bzCompress(&b->strm, zbz::kFinish);
      if (r != zbz::kFinishOk && r != zbz::kStreamEnd) {
        set_error(bzerror, b, r);
        return;
      }
      const size_t n = zbz::kMaxUnused - b->strm.avail_out;
      if (n > 0 && (std::fwrite(b->buf, 1, n, b->handle) != n || std::ferror(b->handle))) {
        set_error(bzerror, b, zbz::kIoError);
        return;
      }
      // Tested after the write, because the call that reports the end can also have put the last
      // bytes in buf.
      if (r == zbz::kStreamEnd) break;
    }
  }
  if (!abandon && !std::ferror(b->handle)) {
    // fwrite may only have filled stdio's buffer. Flushing here lets a failure such as a full disk
    // show up while it can still be reported.
    std::fflush(b->handle);
    if (std::ferror(b->handle)) {
      set_error(bzerror, b, zbz::kIoError);
      return;
    }
  }
  // The totals live in the stream record, so they are copied out before it is ended and freed.
  if (nbytes_in_lo32 != nullptr) *nbytes_in_lo32 = b->strm.total_in_lo32;
  if (nbytes_in_hi32 != nullptr) *nbytes_in_hi32 = b->strm.total_in_hi32;
  if (nbytes_out_lo32 != nullptr) *nbytes_out_lo32 = b->strm.total_out_lo32;
  if (nbytes_out_hi32 != nullptr) *nbytes_out_hi32 = b->strm.total_out_hi32;
  set_error(bzerror, nullptr, zbz::kOk);
  BZ2_bzCompressEnd(&b->strm);
  std::free(b);
}

// Passes on only the low 32 bits of each total: 4294967301 bytes of input are reported as 5.
// Callers with larger data need the 64-bit form.
ZBZ_API void BZ2_bzWriteClose(int* bzerror, void* handle, int abandon, unsigned int* nbytes_in,
                      unsigned int* nbytes_out) noexcept {
  BZ2_bzWriteClose64(bzerror, handle, abandon, nbytes_in, nullptr, nbytes_out, nullptr);
}

ZBZ_API void* BZ2_bzReadOpen(int* bzerror, FILE* f, int verbosity, int small, void* unused, int nUnused) noexcept {
  set_error(bzerror, nullptr, zbz::kOk);
  if (f == nullptr || (small != 0 && small != 1) || verbosity < 0 || verbosity > 4 ||
      (unused == nullptr && nUnused != 0) || nUnused < 0 || nUnused > zbz::kMaxUnused) {
    set_error(bzerror, nullptr, zbz::kParamError);
    return nullptr;
  }
  if (std::ferror(f)) {
    set_error(bzerror, nullptr, zbz::kIoError);
    return nullptr;
  }
  File* b = zbz::new_file(f, false);
  if (b == nullptr) {
    set_error(bzerror, nullptr, zbz::kMemError);
    return nullptr;
  }
  // The bytes are copied, so a pointer from BZ2_bzReadGetUnused, which points into the old
  // reader's record, may be passed here as long as that reader is closed afterwards.
  if (nUnused > 0) std::memcpy(b->buf, unused, static_cast<size_t>(nUnused));
  b->buf_len = nUnused;
  const int r = BZ2_bzDecompressInit(&b->strm, verbosity, small);
  if (r != zbz::kOk) {
    set_error(bzerror, nullptr, r);
    std::free(b);
    return nullptr;
  }
  // The leftover bytes become the first input. BZ2_bzRead goes to the file only once avail_in is
  // 0, so they are decoded ahead of it.
  b->strm.avail_in = static_cast<unsigned int>(b->buf_len);
  b->strm.next_in = b->buf;
  b->ready = true;
  set_error(bzerror, b, zbz::kOk);
  return b;
}

ZBZ_API void BZ2_bzReadClose(int* bzerror, void* handle) noexcept {
  File* b = static_cast<File*>(handle);
  set_error(bzerror, b, zbz::kOk);
  if (b == nullptr) return;
  if (b->writing) {
    set_error(bzerror, b, zbz::kSequenceError);
    return;
  }
  if (b->ready) BZ2_bzDecompressEnd(&b->strm);
  std::free(b);
}

// Decodes straight into the caller's buffer until it is full or the stream ends. Errors return 0
// even if some bytes were already stored.
ZBZ_API int BZ2_bzRead(int* bzerror, void* handle, void* buf, int len) noexcept {
  File* b = static_cast<File*>(handle);
  set_error(bzerror, b, zbz::kOk);
  if (b == nullptr || buf == nullptr || len < 0) {
    set_error(bzerror, b, zbz::kParamError);
    return 0;
  }
  if (b->writing) {
    set_error(bzerror, b, zbz::kSequenceError);
    return 0;
  }
  if (len == 0) return 0;
  b->strm.avail_out = static_cast<unsigned int>(len);
  b->strm.next_out = static_cast<char*>(buf);
  for (;;) {
    if (std::ferror(b->handle)) {
      set_error(bzerror, b, zbz::kIoError);
      return 0;
    }
    // Refilled only when empty, since fread overwrites buf from its start and would destroy input
    // not yet decoded.
    if (b->strm.avail_in == 0 && !zbz::at_eof(b->handle)) {
      const size_t n = std::fread(b->buf, 1, zbz::kMaxUnused, b->handle);
      if (std::ferror(b->handle)) {
        set_error(bzerror, b, zbz::kIoError);
        return 0;
      }
      b->buf_len = static_cast<int>(n);
      b->strm.avail_in = static_cast<unsigned int>(n);
      b->strm.next_in = b->buf;
    }
    const int r = BZ2_bzDecompress(&b->strm);
    if (r != zbz::kOk && r != zbz::kStreamEnd) {
      set_error(bzerror, b, r);
      return 0;
    }
    // No input left, none to come and still room for output means the stream was cut short. With
    // avail_out at 0 this is no error: decoded bytes may still be waiting for the next call.
    if (r == zbz::kOk && b->strm.avail_in == 0 && b->strm.avail_out > 0 && zbz::at_eof(b->handle)) {
      set_error(bzerror, b, zbz::kUnexpectedEof);
      return 0;
    }
    // Tested before the full-buffer case, so a stream that ends exactly as the buffer fills still
    // reports its end. With len 4096 and 1000 bytes of room left, 3096 is returned.
    if (r == zbz::kStreamEnd) {
      set_error(bzerror, b, zbz::kStreamEnd);
      return len - static_cast<int>(b->strm.avail_out);
    }
    if (b->strm.avail_out == 0) return len;
  }
}

// Valid only directly after a read that reported the stream's end. The pointer given out leads
// into the record's own buffer, so it must be used or copied before BZ2_bzReadClose.
ZBZ_API void BZ2_bzReadGetUnused(int* bzerror, void* handle, void** unused, int* nUnused) noexcept {
  File* b = static_cast<File*>(handle);
  if (b == nullptr) {
    set_error(bzerror, b, zbz::kParamError);
    return;
  }
  if (b->last_error != zbz::kStreamEnd) {
    set_error(bzerror, b, zbz::kSequenceError);
    return;
  }
  if (unused == nullptr || nUnused == nullptr) {
    set_error(bzerror, b, zbz::kParamError);
    return;
  }
  // This also replaces the remembered kStreamEnd, so a second call gets kSequenceError.
  set_error(bzerror, b, zbz::kOk);
  *nUnused = static_cast<int>(b->strm.avail_in);
  *unused = b->strm.next_in;
}

}  // extern "C"

namespace zbz {

namespace {

// "r" or "w", a block size digit, "s" for the small decoder; stdin or
// stdout for a null or empty path.
void* open_either(const char* path, int fd, const char* mode) {
  if (mode == nullptr) return nullptr;
  bool writing = false;
  int block = 9, small = 0;
  char fmode[4] = {0};
  // Later characters override earlier ones and unknown ones, such as 'b', are skipped: "wb15"
  // writes with block size 5.
  for (const char* m = mode; *m; ++m) {
    if (*m == 'r') writing = false;
    else if (*m == 'w') writing = true;
    else if (*m == 's') small = 1;
    else if (*m >= '0' && *m <= '9') block = *m - '0';
  }
  std::strcpy(fmode, writing ? "wb" : "rb");
  FILE* f;
  const bool by_path = path != nullptr || fd < 0;
  if (by_path) {
    if (path == nullptr || path[0] == '\0') f = writing ? stdout : stdin;
    else f = std::fopen(path, fmode);
  } else {
    f = fdopen(fd, fmode);
  }
  if (f == nullptr) return nullptr;
  // A digit 0 is accepted in the mode, but BZ2_bzWriteOpen refuses sizes below 1.
  if (block < 1) block = 1;
  int err = kOk;
  void* b = writing ? BZ2_bzWriteOpen(&err, f, block, 0, 30) : BZ2_bzReadOpen(&err, f, 0, small, nullptr, 0);
  // The FILE was opened here, so a failed open closes it, and with it a descriptor the caller
  // passed in. The standard streams are left alone.
  if (b == nullptr && f != stdin && f != stdout) std::fclose(f);
  return b;
}

}  // namespace

}  // namespace zbz

extern "C" {

ZBZ_API void* BZ2_bzopen(const char* path, const char* mode) noexcept { return zbz::open_either(path, -1, mode); }

ZBZ_API void* BZ2_bzdopen(int fd, const char* mode) noexcept { return zbz::open_either(nullptr, fd, mode); }

ZBZ_API int BZ2_bzread(void* handle, void* buf, int len) noexcept {
  File* b = static_cast<File*>(handle);
  // BZ2_bzRead resets the last result on entry, so the end must be noticed before calling it.
  // Repeated reads then keep returning 0.
  if (b != nullptr && b->last_error == zbz::kStreamEnd) return 0;
  int err = zbz::kOk;
  const int n = BZ2_bzRead(&err, handle, buf, len);
  // The call that reaches the end may still carry data, so kStreamEnd counts as success here.
  return err == zbz::kOk || err == zbz::kStreamEnd ? n : -1;
}

ZBZ_API int BZ2_bzwrite(void* handle, void* buf, int len) noexcept {
  int err = zbz::kOk;
  BZ2_bzWrite(&err, handle, buf, len);
  return err == zbz::kOk ? len : -1;
}

// Nothing is held back that a flush could write without ending the block.
ZBZ_API int BZ2_bzflush(void*) noexcept { return 0; }

ZBZ_API void BZ2_bzclose(void* handle) noexcept {
  File* b = static_cast<File*>(handle);
  if (b == nullptr) return;
  // Saved now because a successful close frees the record. The FILE itself is closed last, as
  // finishing a writer still writes to it.
  FILE* f = b->handle;
  int err = zbz::kOk;
  if (b->writing) {
    BZ2_bzWriteClose(&err, b, 0, nullptr, nullptr);
    if (err != zbz::kOk) BZ2_bzWriteClose(nullptr, b, 1, nullptr, nullptr);
  } else {
    BZ2_bzReadClose(&err, b);
  }
  if (f != stdin && f != stdout) std::fclose(f);
}

ZBZ_API const char* BZ2_bzerror(void* handle, int* errnum) noexcept {
  static const char* const kNames[] = {"OK",         "SEQUENCE_ERROR",   "PARAM_ERROR", "MEM_ERROR",
                                       "DATA_ERROR", "DATA_ERROR_MAGIC", "IO_ERROR",    "UNEXPECTED_EOF",
                                       "OUTBUFF_FULL", "CONFIG_ERROR"};
  File* b = static_cast<File*>(handle);
  int e = b != nullptr ? b->last_error : zbz::kOk;
  // Positive codes are progress reports, not errors: kStreamEnd (4) becomes 0 and reads "OK".
  if (e > 0) e = 0;
  if (errnum != nullptr) *errnum = e;
  // The names are indexed by the negated code, so their order must follow Result: kDataErrorMagic
  // is -5 and picks entry 5.
  return -e < 10 ? kNames[-e] : "???";
}

}  // extern "C"
