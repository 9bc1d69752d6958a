// The stream entry points: a caller-allocated stream record whose state is
// placed in memory from the caller's allocator, the compressor's action
// state machine, and the one-call buffer functions.
//
// Compression runs as the caller's actions say:
//   running   BZ_RUN codes what it is given (no progress at all is a
//             parameter error); BZ_FLUSH or BZ_FINISH move to flushing or
//             finishing with the input then given;
//   flushing  only BZ_FLUSH with exactly the input not yet taken; once all
//             of it is out, back to running (BZ_RUN_OK), else BZ_FLUSH_OK;
//   finishing only BZ_FINISH likewise, and a call that makes no progress is
//             a sequence error; BZ_FINISH_OK until the trailer is out, then
//             BZ_STREAM_END and idle, where every call is a sequence error.
#include <cstdlib>
#include <new>

#include "bz2_compat.h"

namespace zbz {

namespace {

void* default_alloc(void*, int items, int size) {
  return std::malloc(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void default_free(void*, void* p) { std::free(p); }

enum Mode { kIdle = 1, kRunning = 2, kFlushing = 3, kFinishing = 4 };

struct CompressState {
  Stream* owner;
  Compressor coder;
  Mode mode = kRunning;
  unsigned int expected_in = 0;  // input a flush or finish was given, less what it took
  CompressState(Stream* s, int level) : owner(s), coder(level) {}
};

struct DecompressState {
  Stream* owner;
  Decompressor coder;
  int sticky = kOk;  // an error once seen, or kStreamEnd
  explicit DecompressState(Stream* s) : owner(s) {}
};

void add_total(unsigned int* lo, unsigned int* hi, size_t n) {
  const uint64_t t = ((uint64_t{*hi} << 32) | *lo) + n;
  *lo = static_cast<unsigned int>(t);
  *hi = static_cast<unsigned int>(t >> 32);
}

// Builds a state of type T in memory from the stream's allocator.
template <class T, class... A>
int place(Stream* strm, T** out, A... args) {
  if (strm->bzalloc == nullptr) strm->bzalloc = default_alloc;
  if (strm->bzfree == nullptr) strm->bzfree = default_free;
  void* mem = strm->bzalloc(strm->opaque, static_cast<int>(sizeof(T)), 1);
  if (mem == nullptr) return kMemError;
  try {
    *out = new (mem) T(strm, args...);
  } catch (...) {
    strm->bzfree(strm->opaque, mem);
    return kMemError;
  }
  return kOk;
}

template <class T>
void release(Stream* strm, T* s) {
  s->~T();
  strm->bzfree(strm->opaque, s);
  strm->state = nullptr;
}

template <class T>
T* state_of(Stream* strm) {
  if (strm == nullptr) return nullptr;
  T* s = static_cast<T*>(strm->state);
  return s != nullptr && s->owner == strm ? s : nullptr;
}

// One pass of the coder over the stream's buffers; returns whether it made
// progress, or throws.
bool run_compress(Stream* strm, CompressState* s, bool flush, bool finish, bool* pending) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(strm->next_in);
  size_t in_len = strm->avail_in;
  uint8_t* out = reinterpret_cast<uint8_t*>(strm->next_out);
  size_t room = strm->avail_out;
  const bool progress = s->coder.step(in, in_len, out, room, flush, finish, pending);
  const size_t took = strm->avail_in - in_len, gave = strm->avail_out - room;
  strm->next_in += took;
  strm->avail_in = static_cast<unsigned int>(in_len);
  strm->next_out += gave;
  strm->avail_out = static_cast<unsigned int>(room);
  add_total(&strm->total_in_lo32, &strm->total_in_hi32, took);
  add_total(&strm->total_out_lo32, &strm->total_out_hi32, gave);
  return progress;
}

int compress(Stream* strm, int action) {
  CompressState* s = state_of<CompressState>(strm);
  if (s == nullptr) return kParamError;
  bool pending = false;
  for (;;) {
    switch (s->mode) {
      case kIdle:
        return kSequenceError;
      case kRunning:
        if (action == kRun) return run_compress(strm, s, false, false, &pending) ? kRunOk : kParamError;
        if (action != kFlush && action != kFinish) return kParamError;
        s->expected_in = strm->avail_in;
        s->mode = action == kFlush ? kFlushing : kFinishing;
        continue;
      case kFlushing:
        if (action != kFlush || s->expected_in != strm->avail_in) return kSequenceError;
        run_compress(strm, s, true, false, &pending);
        s->expected_in = strm->avail_in;
        if (pending) return kFlushOk;
        s->mode = kRunning;
        return kRunOk;
      case kFinishing: {
        if (action != kFinish || s->expected_in != strm->avail_in) return kSequenceError;
        const bool progress = run_compress(strm, s, false, true, &pending);
        s->expected_in = strm->avail_in;
        if (!progress) return kSequenceError;
        if (pending) return kFinishOk;
        s->mode = kIdle;
        return kStreamEnd;
      }
    }
  }
}

int decompress(Stream* strm) {
  DecompressState* s = state_of<DecompressState>(strm);
  if (s == nullptr) return kParamError;
  if (s->sticky == kStreamEnd) return kSequenceError;
  if (s->sticky != kOk) return s->sticky;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(strm->next_in);
  size_t in_len = strm->avail_in;
  uint8_t* out = reinterpret_cast<uint8_t*>(strm->next_out);
  size_t room = strm->avail_out;
  int r;
  try {
    r = s->coder.step(in, in_len, out, room);
  } catch (...) {
    r = result_of_current_exception();
  }
  const size_t took = strm->avail_in - in_len, gave = strm->avail_out - room;
  strm->next_in += took;
  strm->avail_in = static_cast<unsigned int>(in_len);
  strm->next_out += gave;
  strm->avail_out = static_cast<unsigned int>(room);
  add_total(&strm->total_in_lo32, &strm->total_in_hi32, took);
  add_total(&strm->total_out_lo32, &strm->total_out_hi32, gave);
  if (r != kOk) s->sticky = r;
  return r;
}

}  // namespace

}  // namespace zbz

// ---- Exported entry points ----------------------------------------------------

using zbz::Stream;

extern "C" {

ZBZ_API int BZ2_bzCompressInit(Stream* strm, int blockSize100k, int verbosity, int workFactor) noexcept {
  if (strm == nullptr) return zbz::kParamError;
  if (blockSize100k < 1 || blockSize100k > 9) return zbz::kParamError;
  if (workFactor < 0 || workFactor > 250) return zbz::kParamError;
  zbz::CompressState* s = nullptr;
  const int r = zbz::place(strm, &s, blockSize100k);
  if (r != zbz::kOk) return r;
  strm->state = s;
  strm->total_in_lo32 = strm->total_in_hi32 = strm->total_out_lo32 = strm->total_out_hi32 = 0;
  return zbz::kOk;
}

ZBZ_API int BZ2_bzCompress(Stream* strm, int action) noexcept {
  try {
    return zbz::compress(strm, action);
  } catch (...) {
    return zbz::result_of_current_exception() == zbz::kMemError ? zbz::kMemError : zbz::kParamError;
  }
}

ZBZ_API int BZ2_bzCompressEnd(Stream* strm) noexcept {
  zbz::CompressState* s = zbz::state_of<zbz::CompressState>(strm);
  if (s == nullptr) return zbz::kParamError;
  zbz::release(strm, s);
  return zbz::kOk;
}

ZBZ_API int BZ2_bzDecompressInit(Stream* strm, int verbosity, int small) noexcept {
  if (strm == nullptr) return zbz::kParamError;
  if (small != 0 && small != 1) return zbz::kParamError;
  if (verbosity < 0 || verbosity > 4) return zbz::kParamError;
  zbz::DecompressState* s = nullptr;
  const int r = zbz::place(strm, &s);
  if (r != zbz::kOk) return r;
  strm->state = s;
  strm->total_in_lo32 = strm->total_in_hi32 = strm->total_out_lo32 = strm->total_out_hi32 = 0;
  return zbz::kOk;
}

ZBZ_API int BZ2_bzDecompress(Stream* strm) noexcept { return zbz::decompress(strm); }

ZBZ_API int BZ2_bzDecompressEnd(Stream* strm) noexcept {
  zbz::DecompressState* s = zbz::state_of<zbz::DecompressState>(strm);
  if (s == nullptr) return zbz::kParamError;
  zbz::release(strm, s);
  return zbz::kOk;
}

ZBZ_API int BZ2_bzBuffToBuffCompress(char* dest, unsigned int* destLen, char* source, unsigned int sourceLen,
                             int blockSize100k, int verbosity, int workFactor) noexcept {
  if (dest == nullptr || destLen == nullptr || source == nullptr) return zbz::kParamError;
  if (blockSize100k < 1 || blockSize100k > 9) return zbz::kParamError;
  if (verbosity < 0 || verbosity > 4) return zbz::kParamError;
  if (workFactor < 0 || workFactor > 250) return zbz::kParamError;
  Stream strm{};
  int r = BZ2_bzCompressInit(&strm, blockSize100k, verbosity, workFactor);
  if (r != zbz::kOk) return r;
  strm.next_in = source;
  strm.avail_in = sourceLen;
  strm.next_out = dest;
  strm.avail_out = *destLen;
  r = BZ2_bzCompress(&strm, zbz::kFinish);
  if (r == zbz::kStreamEnd) *destLen -= strm.avail_out;
  BZ2_bzCompressEnd(&strm);
  if (r == zbz::kFinishOk) return zbz::kOutbuffFull;
  return r == zbz::kStreamEnd ? zbz::kOk : r;
}

ZBZ_API int BZ2_bzBuffToBuffDecompress(char* dest, unsigned int* destLen, char* source, unsigned int sourceLen, int small,
                               int verbosity) noexcept {
  if (dest == nullptr || destLen == nullptr || source == nullptr) return zbz::kParamError;
  if (small != 0 && small != 1) return zbz::kParamError;
  if (verbosity < 0 || verbosity > 4) return zbz::kParamError;
  Stream strm{};
  int r = BZ2_bzDecompressInit(&strm, verbosity, small);
  if (r != zbz::kOk) return r;
  strm.next_in = source;
  strm.avail_in = sourceLen;
  strm.next_out = dest;
  strm.avail_out = *destLen;
  r = BZ2_bzDecompress(&strm);
  if (r == zbz::kOk) r = strm.avail_out > 0 ? zbz::kUnexpectedEof : zbz::kOutbuffFull;
  if (r == zbz::kStreamEnd) {
    *destLen -= strm.avail_out;
    r = zbz::kOk;
  }
  BZ2_bzDecompressEnd(&strm);
  return r;
}

ZBZ_API const char* BZ2_bzlibVersion(void) noexcept { return "1.0.8, zeroro 1.0"; }

}  // extern "C"
