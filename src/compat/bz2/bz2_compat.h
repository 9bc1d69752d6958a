// What the bz2-compatible library's files share: the caller-visible stream
// record laid out as programs built for the common bzip2 library expect it,
// the result codes, and the states behind a stream and a BZFILE.
//
// The record is declared here from its ABI (LP64 and ILP32 alike: pointers
// and unsigned ints in this order); the tests compile against the system
// header and run on this library, which checks that the two agree.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "formats_internal.h"

// The entry points programs bind to by name (the build hides the rest).
#define ZBZ_API __attribute__((visibility("default")))

namespace zbz {

struct Stream {
  char* next_in;
  unsigned int avail_in;
  unsigned int total_in_lo32;
  unsigned int total_in_hi32;
  char* next_out;
  unsigned int avail_out;
  unsigned int total_out_lo32;
  unsigned int total_out_hi32;
  void* state;
  void* (*bzalloc)(void*, int, int);
  void (*bzfree)(void*, void*);
  void* opaque;
};

enum Action { kRun = 0, kFlush = 1, kFinish = 2 };

enum Result {
  kOk = 0,
  kRunOk = 1,
  kFlushOk = 2,
  kFinishOk = 3,
  kStreamEnd = 4,
  kSequenceError = -1,
  kParamError = -2,
  kMemError = -3,
  kDataError = -4,
  kDataErrorMagic = -5,
  kIoError = -6,
  kUnexpectedEof = -7,
  kOutbuffFull = -8,
  kConfigError = -9,
};

// The most input a BZFILE reader keeps, and so the most it hands back as
// unused after a stream's end.
constexpr int kMaxUnused = 5000;

// Compressor behind a stream: first-stage blocks coded on the calling
// thread as they fill, the coded bits queued until the caller takes them.
class Compressor {
 public:
  explicit Compressor(int level);
  // Moves input into blocks and coded bytes out. `flush` ends the current
  // block, `finish` also writes the stream trailer. Returns whether
  // anything was taken or given; *pending says whether a flush or finish
  // still has work (input, a block, or bytes the output had no room for).
  bool step(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, bool flush, bool finish,
            bool* pending);

 private:
  void start();
  void code_block();

  int level_;
  zrf::Bz2Blocker blocker_;
  zrf::Bz2BlockEncoder encoder_;
  zrf::BitWriter bits_;
  zrf::OutQueue queue_;
  uint32_t combined_ = 0;
  bool started_ = false, ended_ = false;
};

// Decompressor of one stream. Input is copied in only as far as the magic
// after the current block (or the trailer's last byte), so what follows a
// stream stays with the caller, and so does input whose output is not due.
class Decompressor {
 public:
  // Returns kOk (needs input or output room), kStreamEnd, or an error.
  int step(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room);

 private:
  enum Phase { kHeader, kBlocks, kDone };
  size_t absorb(const uint8_t*& in, size_t& in_len, size_t max_bytes);
  uint64_t end_bit() const { return 8ull * buf_.size(); }
  uint64_t read_bits(uint64_t at, int n) const;
  void compact();

  Phase phase_ = kHeader;
  int level_ = 0;
  std::unique_ptr<zrf::Bz2BlockDecoder> decoder_;
  std::vector<uint8_t> buf_;
  // Bit positions in buf_: the next block, and where the search for its
  // end goes on.
  uint64_t bit_ = 0, scan_from_ = 0;
  uint32_t combined_ = 0;
  zrf::OutQueue queue_;
  // Whether the block at bit_ is being decoded, and the bit its decoding
  // reads on from.
  bool in_block_ = false;
  uint64_t resume_at_ = 0;
};

// Maps a failure thrown by the engines to a result code.
int result_of_current_exception();

}  // namespace zbz
