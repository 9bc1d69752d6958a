// The codecs the tool is built from, each made of the library's exported
// functions only. The file formats around them live in formats_*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/bits.h"
#include "cli/io.h"

namespace zt {

// Raw deflate (RFC 1951) compression. level 1..9.
class DeflateEncoder {
 public:
  // dict: bytes that precede the input (the last 32 KiB are kept) and that
  // matches may refer to without being part of the output.
  explicit DeflateEncoder(int level, const uint8_t* dict = nullptr, size_t dict_len = 0);
  ~DeflateEncoder();
  void write(const uint8_t* p, size_t n, ByteSink& out);
  // Ends the stream with a final block.
  void finish(ByteSink& out);
  // Ends the output on a byte boundary with an empty stored block, not
  // final: another encoder's output may follow and the stream goes on.
  void sync(ByteSink& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raw deflate decompression, fed in pieces.
class DeflateDecoder {
 public:
  DeflateDecoder();
  ~DeflateDecoder();
  // Consumes from in[0..n) and sets *used; returns true at the end of the
  // final block (then *used counts only bytes of the deflate stream).
  // Throws Failure on corrupt data.
  bool decode(const uint8_t* in, size_t n, size_t* used, ByteSink& out);
  // Prepares for another stream (the next gzip member).
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// LZO1X blocks. level 1..9 (the coder has one parse; level is recorded only).
size_t lzo_compress_bound(size_t n);
// Returns the compressed size in out[0..cap).
size_t lzo_compress(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
// Decodes a block that must give exactly `expected` bytes; throws Failure otherwise.
void lzo_decompress(const uint8_t* in, size_t n, uint8_t* out, size_t expected);

// bzip2 blocks. A Bz2Blocker cuts the input into blocks in order (the
// first-stage run-length coding decides where a block ends); a
// Bz2BlockEncoder (one per thread) codes a block's body.
struct Bz2Block {
  std::vector<uint8_t> rle;  // first-stage run-length coded bytes
  uint32_t crc = 0;          // block CRC of the original bytes
  uint64_t original_bytes = 0;
};

class Bz2Blocker {
 public:
  explicit Bz2Blocker(int level);  // 1..9: block size level x 100,000
  ~Bz2Blocker();
  // Takes input until the block is full; returns the bytes taken.
  size_t add(const uint8_t* p, size_t n);
  bool full() const;
  bool empty() const;
  // Finishes the current block and starts a new one.
  Bz2Block take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Bz2BlockEncoder {
 public:
  explicit Bz2BlockEncoder(int level);
  ~Bz2BlockEncoder();
  // Writes the whole block: magic, CRC, origin pointer, tables and data.
  void encode(const Bz2Block& block, BitWriter& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Bz2BlockDecoder {
 public:
  explicit Bz2BlockDecoder(int level);
  ~Bz2BlockDecoder();
  // Decodes one block whose 48-bit magic has been read; checks its CRC and
  // returns it. Throws Failure on corrupt or truncated data.
  uint32_t decode(BitReader& in, ByteSink& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt
