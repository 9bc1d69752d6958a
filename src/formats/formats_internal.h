// What the format library's files share: the result-carrying failure, byte
// sinks and output queues, the codec engines over libzeroro's exported API,
// and the stream objects behind zr_stream.
#pragma once

#include <zeroro/formats.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zrf {

// Carries a zr result code out of the engines to the C entry points.
struct Failure : std::runtime_error {
  Failure(int result, const std::string& what) : std::runtime_error(what), code(result) {}
  int code;
};
[[noreturn]] inline void fail(int code, const char* what) { throw Failure(code, what); }
[[noreturn]] inline void corrupt(const char* what = "corrupt data") { fail(ZR_E_CORRUPT, what); }

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void put(const uint8_t* p, size_t n) = 0;
  // A sink over memory may let a coder write into it in place: the room
  // there (0: none, use put), then how much was written.
  virtual uint8_t* room(size_t* n) {
    *n = 0;
    return nullptr;
  }
  virtual void wrote(size_t n) {}
};

// The caller's output buffer; running out of it is ZR_E_SHORT_OUTPUT.
class BufferSink : public ByteSink {
 public:
  BufferSink(uint8_t* p, size_t cap) : p_(p), cap_(cap) {}
  void put(const uint8_t* p, size_t n) override {
    if (n > cap_ - used_) fail(ZR_E_SHORT_OUTPUT, "output buffer too small");
    if (n) std::memcpy(p_ + used_, p, n);
    used_ += n;
  }
  uint8_t* room(size_t* n) override {
    *n = cap_ - used_;
    return p_ + used_;
  }
  void wrote(size_t n) override { used_ += n; }
  size_t used() const { return used_; }

 private:
  uint8_t* p_;
  size_t cap_, used_ = 0;
};

class VectorSink : public ByteSink {
 public:
  void put(const uint8_t* p, size_t n) override { data.insert(data.end(), p, p + n); }
  std::vector<uint8_t> data;
};

// Output waiting for room in the caller's buffer.
class OutQueue : public ByteSink {
 public:
  void put(const uint8_t* p, size_t n) override {
    if (head_ == buf_.size()) clear();
    buf_.insert(buf_.end(), p, p + n);
  }
  bool empty() const { return head_ == buf_.size(); }
  size_t size() const { return buf_.size() - head_; }
  // Moves what fits into the caller's room.
  void drain(uint8_t*& out, size_t& room) {
    size_t n = size() < room ? size() : room;
    if (n) std::memcpy(out, buf_.data() + head_, n);
    out += n;
    room -= n;
    head_ += n;
    if (head_ == buf_.size()) clear();
  }
  void clear() {
    buf_.clear();
    head_ = 0;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

// ---- Small helpers --------------------------------------------------------

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void put_be32(std::vector<uint8_t>& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_le32(std::vector<uint8_t>& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_be16(std::vector<uint8_t>& s, uint32_t v) {
  s.push_back(static_cast<uint8_t>(v >> 8));
  s.push_back(static_cast<uint8_t>(v));
}

// Running checksums over any length (the library takes 32-bit lengths).
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n);
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n);
uint32_t bz2_crc_update(uint32_t crc, const uint8_t* p, size_t n);

// Threads that threads = 0 stands for.
int default_threads();
inline int resolve_threads(int threads) { return threads <= 0 ? default_threads() : threads; }

int check_level(zr_format f, int level);  // returns the level to use, or throws ZR_E_ARG

// ---- Deflate engine --------------------------------------------------------

// Raw deflate (RFC 1951) compression of one segment: the parse level and
// block size that a format level stands for.
struct DeflateParams {
  int parse = 1;              // LZ77Level: 0 fast, 1 default, 2 best
  int32_t block_pairs = 16384;
  bool stored = false;        // level 0: stored blocks only
};
DeflateParams deflate_params(int level);

class DeflateEncoder {
 public:
  explicit DeflateEncoder(const DeflateParams& params);
  ~DeflateEncoder();
  // Primes the encoder with the bytes before the segment (the last 32 KiB count).
  void set_dictionary(const uint8_t* dict, size_t len);
  void write(const uint8_t* p, size_t n, ByteSink& out);
  void finish(ByteSink& out);  // final block, byte-aligned
  void sync(ByteSink& out);    // empty stored block, not final: the stream goes on
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- bzip2 engine -----------------------------------------------------------

// Most-significant-bit-first bit string (.bz2 packs blocks with no alignment).
class BitWriter {
 public:
  void put(uint32_t v, int n) {  // the low n bits of v, n <= 32
    for (int i = n - 1; i >= 0; --i) put_bit((v >> i) & 1u);
  }
  void put_bit(uint32_t b) {
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ & 7));
    ++bits_;
  }
  // Whole bytes packed MSB first, then tail_bits bits of one more byte.
  void put_bytes(const uint8_t* p, size_t n, int tail_bits = 0);
  void append(const BitWriter& other) {
    put_bytes(other.bytes_.data(), other.bits_ / 8, static_cast<int>(other.bits_ & 7));
  }
  uint64_t bit_count() const { return bits_; }
  // Hands the whole bytes written so far to the sink and keeps the partial one.
  void send_whole_bytes(ByteSink& out);
  std::vector<uint8_t>& bytes() { return bytes_; }
  void clear() {
    bytes_.clear();
    bits_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

// Reads bits from a memory window; reading past the end is reported, not done.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n, uint64_t bit_pos = 0) : p_(p), n_(n), pos_(bit_pos) {}
  bool has(uint64_t n) const { return pos_ + n <= 8ull * n_; }
  uint32_t get(int n) {  // precondition: has(n), n <= 32
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    return v;
  }
  uint64_t pos() const { return pos_; }
  void set_pos(uint64_t pos) { pos_ = pos; }
  const uint8_t* data() const { return p_; }
  size_t bytes() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  uint64_t pos_;
};

constexpr uint64_t kBz2BlockMagic = 0x314159265359ull;
constexpr uint64_t kBz2EndMagic = 0x177245385090ull;

struct Bz2Block {
  std::vector<uint8_t> rle;  // first-stage run-length coded bytes
  uint32_t crc = 0;          // block CRC of the original bytes
  uint64_t original_bytes = 0;
};

// Cuts the input into blocks in order (the first-stage coding decides where).
class Bz2Blocker {
 public:
  explicit Bz2Blocker(int level);
  ~Bz2Blocker();
  size_t add(const uint8_t* p, size_t n);  // takes input until the block is full
  bool full() const;
  bool empty() const;
  Bz2Block take();  // finishes the current block and starts a new one
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Bz2BlockEncoder {
 public:
  Bz2BlockEncoder();
  ~Bz2BlockEncoder();
  // The whole block: magic, CRC, origin pointer, symbol map, tables, data.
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
  // returns it. Throws ZR_E_TRUNCATED when the reader's bytes end first,
  // ZR_E_CORRUPT on bad data.
  uint32_t decode(BitReader& in, ByteSink& out);
  // The same for bits that come in pieces, each read once: start() at the
  // bits after the magic, then resume() whenever more have come, on a
  // reader over the same bits grown, at the position the last call left.
  // resume() returns true once the block is decoded (its output given, its
  // CRC in *crc, the reader just past it); false when the bits ran out.
  // With `cut`, the bits in hand are all there will be: the block may end
  // right at them (a decode that needs no lookahead past the end).
  void start();
  bool resume(BitReader& in, ByteSink& out, uint32_t* crc, bool cut);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bit position of the first block or end-of-stream magic at or after
// bit `from` whose 48 bits lie inside p[0..n), or UINT64_MAX.
uint64_t find_bz2_magic(const uint8_t* p, size_t n, uint64_t from);
// What the threaded bzip2 decoder scans with; tests put a finder here that
// also reports positions where no block starts.
using Bz2MagicFinder = uint64_t (*)(const uint8_t* p, size_t n, uint64_t from);
extern Bz2MagicFinder bz2_block_scanner;

// ---- LZO engine ---------------------------------------------------------------

size_t lzo_block_bound(size_t n);
size_t lzo_compress_block(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
// Decodes a block that must give exactly `expected` bytes.
void lzo_decompress_block(const uint8_t* in, size_t n, uint8_t* out, size_t expected);

// Header fields kept by decoders (names cut at 65,535 bytes).
struct KeptHeader {
  bool valid = false;
  int64_t mtime = 0;
  uint32_t mode = 0;
  int32_t os = 255, text = 0, header_crc = 0, level = 0;
  bool has_name = false, has_comment = false, has_extra = false;
  std::string name, comment, extra;
  // Where the fields lie from the start of the header, and their whole
  // lengths (the kept copies may be cut).
  size_t name_at = 0, comment_at = 0, extra_at = 0, name_full = 0, comment_full = 0;
  void clear() { *this = KeptHeader(); }
  void fill(zr_header* h) const;
};

// ---- Streams --------------------------------------------------------------------

class Stream {
 public:
  virtual ~Stream() = default;
  // As zr_stream_run; throws Failure on errors.
  virtual int run(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) = 0;
  virtual void reset() = 0;
  virtual bool header(zr_header* h) const { return false; }
  virtual const KeptHeader& kept() const {
    static const KeptHeader none;
    return none;
  }
  virtual zr_format format() const = 0;
  uint64_t total_in = 0, total_out = 0;
};

struct StreamOptions {
  int level = 6;
  int threads = 1;
  bool single_member = false;
  // Owned copies of the header fields to write.
  bool have_header = false;
  zr_header header{};
  std::string name, comment, extra;
};

std::unique_ptr<Stream> make_deflate_family_encoder(zr_format f, const StreamOptions& opt);
// The same bytes as the streaming encoder's, from the caller's buffer
// straight into its output, on this thread.
void deflate_family_compress(zr_format f, const StreamOptions& opt, const uint8_t* src, size_t n, ByteSink& out);
std::unique_ptr<Stream> make_deflate_family_decoder(zr_format f, const StreamOptions& opt);
std::unique_ptr<Stream> make_bzip2_encoder(const StreamOptions& opt);
std::unique_ptr<Stream> make_bzip2_decoder(const StreamOptions& opt);
std::unique_ptr<Stream> make_lzop_encoder(const StreamOptions& opt);
std::unique_ptr<Stream> make_lzop_decoder(const StreamOptions& opt);

}  // namespace zrf
