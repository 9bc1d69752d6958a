// .lzo files in the lzop layout: magic, a header with its own Adler-32,
// then blocks of up to 256 KiB, each with its uncompressed and compressed
// sizes and checksums; a zero length ends the file. A block that does not
// shrink is stored as it is. Blocks are independent, so both directions
// code several at once and keep them in order (the same output for any
// thread count).
#include <algorithm>

#include "formats_internal.h"
#include "unit_encoder.h"

namespace zrf {

namespace {

// Writes and reads .lzo files through two stream objects, handed out by the factory functions at
// the end. The encoder stages raw bytes into blocks; each becomes a job that compresses and
// checksums the bytes it owns, then appends its block header and data to the output queue. The
// decoder gathers input in one buffer, parses the file header and block headers there, and decodes
// the collected blocks as a batch on a pool. Collected blocks refer to the buffer by offset, so
// its front must stay put until the batch is decoded.
constexpr uint8_t kMagic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kBlockBytes = 256 * 1024;
constexpr uint32_t kMaxBlockBytes = 64u << 20;  // the largest block lzop writes

// Header flag bits. The D bits say that each block header carries a checksum of the uncompressed
// bytes, the C bits one of the compressed bytes. The encoder sets both Adler-32 bits (0x3); the
// decoder refuses the filter, multipart and header CRC-32 bits.
enum : uint32_t {
  kAdler32D = 0x1,
  kAdler32C = 0x2,
  kHExtraField = 0x40,
  kCrc32D = 0x100,
  kCrc32C = 0x200,
  kMultipart = 0x400,
  kHFilter = 0x800,
  kHCrc32 = 0x1000,
};

constexpr uint8_t kMethodLzo1x1 = 1, kMethodLzo1x15 = 2, kMethodLzo1x999 = 3;

// A block ready to be written: data holds the compressed bytes, or the raw ones when stored is
// set. packed_adler stays 0 for a stored block and is not written.
struct CodedBlock {
  std::vector<uint8_t> data;
  uint32_t raw_len = 0, adler = 0, packed_adler = 0;
  bool stored = false;
};

void code_block(const uint8_t* p, size_t n, CodedBlock& b) {
  b.raw_len = static_cast<uint32_t>(n);
  b.adler = adler32_update(1, p, n);
  // The coder refuses a buffer below its worst-case bound, so the room exceeds the input: 278,595
  // bytes for a full block of 262,144.
  b.data.resize(lzo_block_bound(n));
  size_t c = lzo_compress_block(p, n, b.data.data(), b.data.size());
  // Equal length must count as stored too: the file has no flag for it, and the decoder takes
  // equal sizes to mean raw bytes.
  b.stored = c >= n;
  if (b.stored) b.data.assign(p, p + n);
  else b.data.resize(c);
  // Both checksums on the worker, so the thread that writes the blocks out
  // only copies.
  if (!b.stored) b.packed_adler = adler32_update(1, b.data.data(), b.data.size());
}

class LzopEncoder final : public UnitEncoder {
 public:
  explicit LzopEncoder(const StreamOptions& opt)
      : UnitEncoder(opt.threads), opt_(opt), level_(opt.level < 1 ? 1 : opt.level) {
    restart();
  }
  ~LzopEncoder() override { UnitEncoder::reset(); }
  zr_format format() const override { return ZR_FORMAT_LZOP; }

 private:
  struct BlockJob : Unit {
    std::vector<uint8_t> raw;
    CodedBlock coded;
    void run(int) override { code_block(raw.data(), raw.size(), coded); }
    // Sizes and checksums go out big-endian, 16 bytes for a compressed block and 12 for a stored
    // one, which has no second checksum. The decoder relies on the same rule to find where the
    // data starts.
    void deliver(OutQueue& q) override {
      std::vector<uint8_t> bh;
      put_be32(bh, coded.raw_len);
      put_be32(bh, static_cast<uint32_t>(coded.data.size()));
      put_be32(bh, coded.adler);
      if (!coded.stored) put_be32(bh, coded.packed_adler);
      q.put(bh.data(), bh.size());
      q.put(coded.data.data(), coded.data.size());
    }
  };

  void restart() override { stage_.clear(); }

  void begin(OutQueue& q) override {
    std::vector<uint8_t> h;
    put_be16(h, 0x1030);  // format version written
    put_be16(h, 0x2080);  // codec version
    put_be16(h, 0x0940);  // version needed to extract
    // The method byte follows the level as lzop files carry it; every
    // LZO1X method decodes with the same decoder.
    h.push_back(level_ == 1 ? kMethodLzo1x15 : level_ >= 7 ? kMethodLzo1x999 : kMethodLzo1x1);
    h.push_back(static_cast<uint8_t>(level_));
    put_be32(h, kAdler32D | kAdler32C);
    const zr_header* f = opt_.have_header ? &opt_.header : nullptr;
    put_be32(h, f && f->mode ? f->mode : 0100644);
    // A missing or negative time is written as 0. The 64-bit value goes out as its low half, then
    // its high half.
    const uint64_t mtime = f && f->mtime > 0 ? static_cast<uint64_t>(f->mtime) : 0;
    put_be32(h, static_cast<uint32_t>(mtime));
    put_be32(h, static_cast<uint32_t>(mtime >> 32));
    // The length field is one byte, so a longer name is cut to 255 bytes.
    const size_t name_len = std::min<size_t>(opt_.name.size(), 255);
    h.push_back(static_cast<uint8_t>(name_len));
    h.insert(h.end(), opt_.name.begin(), opt_.name.begin() + static_cast<std::ptrdiff_t>(name_len));
    // Covers every field from the format version through the name, but not the magic, which is
    // queued separately.
    put_be32(h, adler32_update(1, h.data(), h.size()));
    q.put(kMagic, sizeof kMagic);
    q.put(h.data(), h.size());
  }

  // Takes only what completes the current block and returns that count: 300,000 bytes offered to
  // an empty stage give 262,144 taken and 37,856 left for the next block.
  size_t stage(const uint8_t* in, size_t n) override {
    const size_t take = std::min(n, kBlockBytes - stage_.size());
    stage_.insert(stage_.end(), in, in + take);
    return take;
  }
  bool unit_whole() const override { return stage_.size() == kBlockBytes; }
  bool staged() const override { return !stage_.empty(); }
  std::shared_ptr<Unit> take(bool) override {
    auto job = std::make_shared<BlockJob>();
    // The swap hands the staged bytes to the job without copying them. The stage is left with no
    // storage, so a whole block is reserved again to spare regrowth while it fills.
    job->raw.swap(stage_);
    stage_.clear();
    stage_.reserve(kBlockBytes);
    return job;
  }
  // A block's first field is its uncompressed length, so four zero bytes end the file. For the
  // same reason no block may be empty.
  void end(OutQueue& q) override {
    static const uint8_t kEnd[4] = {0, 0, 0, 0};
    q.put(kEnd, 4);
  }

  StreamOptions opt_;
  int level_;
  std::vector<uint8_t> stage_;
};

// ---------------------------------------------------------------------------

class LzopDecoder final : public Stream {
 public:
  // pool_ is built from threads_, which works because threads_ is declared before it.
  explicit LzopDecoder(const StreamOptions& opt) : threads_(resolve_threads(opt.threads)), pool_(threads_) { reset(); }
  zr_format format() const override { return ZR_FORMAT_LZOP; }
  const KeptHeader& kept() const override { return kept_; }
  bool header(zr_header* h) const override {
    if (!kept_.valid) return false;
    kept_.fill(h);
    return true;
  }
  // flags_ and need_ are left alone, since parse_header sets both before they are read.
  void reset() override {
    q_.clear();
    buf_.clear();
    pos_ = 0;
    phase_ = kHeader;
    kept_.clear();
    blocks_.clear();
    batch_raw_ = 0;
    total_in = total_out = 0;
  }

  int run(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) override {
    for (;;) {
      uint8_t* const out0 = out;
      q_.drain(out, room);
      total_out += static_cast<uint64_t>(out - out0);
      // Nothing more is decoded while output is waiting, so the queue holds at most one batch.
      if (!q_.empty()) return ZR_OK;
      if (phase_ == kDone) {
        // Input is taken in large pieces, so bytes after the end mark may already be in buf_ as
        // well as in the caller's input.
        if (in_len > 0 || pos_ < buf_.size()) return ZR_TRAILING_DATA;
        return ZR_STREAM_END;
      }
      // Whole header or blocks are parsed from the buffer; take input in
      // pieces so that a one-call input is not copied all at once.
      const size_t before = buf_.size() - pos_;
      int r = phase_ == kHeader ? parse_header() : parse_blocks(in_len == 0 || flush == ZR_FINISH);
      if (r == kProgress) continue;
      if (in_len == 0) {
        if (!blocks_.empty()) {
          decode_blocks();
          continue;
        }
        if (flush == ZR_FINISH) fail(ZR_E_TRUNCATED, "unexpected end of lzop data");
        return ZR_OK;
      }
      compact();
      // need_ and before both count from the parse position, so what is still unparsed is
      // subtracted. Parsing can only shrink that remainder, so the result is at least 1 MiB. With
      // 5,000 bytes buffered and need_ at 67,108,876, it asks for 67,103,876, the rest of the
      // block at once.
      const size_t want = std::max<size_t>(need_, before + (1u << 20)) - (buf_.size() - pos_);
      const size_t take = std::min(in_len, std::max<size_t>(want, 1));
      buf_.insert(buf_.end(), in, in + take);
      in += take;
      in_len -= take;
      total_in += take;
    }
  }

 private:
  enum Phase { kHeader, kBlocks, kDone };
  enum { kProgress = 0, kNeedMore = 1 };

  struct Block {
    size_t at = 0;  // offset of the packed data in buf_
    uint32_t raw_len = 0, packed_len = 0, adler_d = 0, crc_d = 0, adler_c = 0, crc_c = 0;
    std::vector<uint8_t> raw;
    int error = 0;
  };

  void compact() {
    // Collected blocks hold offsets into buf_; erasing its front would make them point at the
    // wrong bytes. Appending does no harm, as offsets survive a reallocation.
    if (pos_ == 0 || !blocks_.empty()) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }

  // A cursor over the buffered bytes that reports running out.
  struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at;
    bool short_ = false;
    // Reads n bytes as a big-endian number, adding them to *sum if given. Running out sets short_,
    // which stays set, so callers can read several fields and test once. For n above 4 only the
    // last four bytes remain in the result; such calls just skip and sum.
    uint32_t take(size_t n, uint32_t* sum = nullptr) {
      if (at + n > b.size()) {
        short_ = true;
        at = b.size();
        return 0;
      }
      if (sum) *sum = adler32_update(*sum, b.data() + at, n);
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
      at += n;
      return v;
    }
  };

  // Parses from pos_ each time and changes pos_, phase_ and kept_ only once the whole header is
  // there, so kNeedMore simply means starting over with more bytes.
  int parse_header() {
    Cursor c{buf_, pos_};
    need_ = 64;
    if (buf_.size() - pos_ < sizeof kMagic) return kNeedMore;
    if (std::memcmp(buf_.data() + pos_, kMagic, sizeof kMagic) != 0) fail(ZR_E_FORMAT, "not in lzop format");
    c.at += sizeof kMagic;
    uint32_t hsum = 1;
    const uint32_t version = c.take(2, &hsum);
    c.take(2, &hsum);
    // Files of a version below 0x0940 lack this field, the level and the high half of the time.
    const uint32_t needed = version >= 0x0940 ? c.take(2, &hsum) : 0;
    const uint32_t method = c.take(1, &hsum);
    const uint32_t level = version >= 0x0940 ? c.take(1, &hsum) : 0;
    const uint32_t flags = c.take(4, &hsum);
    if (c.short_) return kNeedMore;
    if (needed > 0x1030) fail(ZR_E_UNSUPPORTED, "needs a newer lzop format version");
    if (method != kMethodLzo1x1 && method != kMethodLzo1x15 && method != kMethodLzo1x999)
      fail(ZR_E_UNSUPPORTED, "unsupported lzop compression method");
    if (flags & kHFilter) fail(ZR_E_UNSUPPORTED, "lzop files with a filter are not supported");
    if (flags & kMultipart) fail(ZR_E_UNSUPPORTED, "multipart lzop files are not supported");
    if (flags & kHCrc32) fail(ZR_E_UNSUPPORTED, "lzop header CRC-32 is not supported");
    const uint32_t mode = c.take(4, &hsum);
    const uint32_t mtime_lo = c.take(4, &hsum);
    const uint32_t mtime_hi = version >= 0x0940 ? c.take(4, &hsum) : 0;
    const uint32_t name_len = c.take(1, &hsum);
    if (c.short_) return kNeedMore;
    const size_t name_at = c.at;
    c.take(name_len, &hsum);
    if (c.short_) return kNeedMore;
    const uint32_t expected = hsum;
    // Running out yields 0 and would look like a mismatch, so short_ is tested before the data is
    // blamed.
    if (c.take(4) != expected) {
      if (c.short_) return kNeedMore;
      fail(ZR_E_CORRUPT, "lzop header checksum error");
    }
    if (flags & kHExtraField) {
      uint32_t xsum = 1;
      const uint32_t len = c.take(4, &xsum);
      if (c.short_) return kNeedMore;
      // Checked before waiting for the field, so a damaged length cannot make the decoder buffer
      // gigabytes.
      if (len > (1u << 20)) fail(ZR_E_CORRUPT, "lzop extra field too long");
      need_ = c.at - pos_ + len + 4;
      c.take(len, &xsum);
      const uint32_t got = c.take(4);
      if (c.short_) return kNeedMore;
      if (got != xsum) fail(ZR_E_CORRUPT, "lzop extra field checksum error");
    }
    flags_ = flags;
    kept_.clear();
    kept_.valid = true;
    kept_.mode = mode;
    kept_.mtime = static_cast<int64_t>((uint64_t{mtime_hi} << 32) | mtime_lo);
    kept_.level = static_cast<int32_t>(level);
    kept_.has_name = name_len > 0;
    kept_.name.assign(reinterpret_cast<const char*>(buf_.data() + name_at), name_len);
    // Counted from the start of the magic: 34 in a current header, 9 bytes of magic and 25 of
    // fixed fields.
    kept_.name_at = name_at - pos_;
    kept_.name_full = name_len;
    pos_ = c.at;
    phase_ = kBlocks;
    return kProgress;
  }

  // Collects whole blocks; decodes them when a batch is full or no more
  // input is at hand.
  int parse_blocks(bool input_done) {
    // One thread decodes block by block; four threads collect up to eight.
    const size_t batch = threads_ == 1 ? 1 : 2 * static_cast<size_t>(threads_);
    for (;;) {
      // A batch also ends at 32 MiB of output, so that blocks claiming the
      // largest sizes cannot make it hold gigabytes.
      if (blocks_.size() >= batch || batch_raw_ >= (32u << 20)) {
        decode_blocks();
        return kProgress;
      }
      Cursor c{buf_, pos_};
      const uint32_t raw_len = c.take(4);
      if (c.short_) break;
      if (raw_len == 0) {
        // pos_ stays before the end mark, which is read again once these blocks are out.
        if (!blocks_.empty()) {
          decode_blocks();
          return kProgress;
        }
        pos_ = c.at;
        phase_ = kDone;
        return kProgress;
      }
      Block b;
      b.raw_len = raw_len;
      b.packed_len = c.take(4);
      if (c.short_) break;
      if (raw_len > kMaxBlockBytes || b.packed_len > raw_len || b.packed_len == 0)
        fail(ZR_E_CORRUPT, "bad lzop block sizes");
      const bool stored = b.packed_len == raw_len;
      if (flags_ & kAdler32D) b.adler_d = c.take(4);
      if (flags_ & kCrc32D) b.crc_d = c.take(4);
      if (!stored && (flags_ & kAdler32C)) b.adler_c = c.take(4);
      if (!stored && (flags_ & kCrc32C)) b.crc_c = c.take(4);
      if (c.short_) break;
      b.at = c.at;
      if (buf_.size() - b.at < b.packed_len) {
        // Counted from the start of this block's header, since pos_ has not moved and the header
        // will be parsed again.
        need_ = b.at - pos_ + b.packed_len;
        break;
      }
      pos_ = b.at + b.packed_len;
      // The limit is tested only before the next block, so a batch can reach just under 96 MiB:
      // almost 32 plus one block of 64.
      batch_raw_ += b.raw_len;
      blocks_.push_back(std::move(b));
    }
    // With no more input at hand, whole blocks are decoded now instead of waiting for a full
    // batch.
    if (!blocks_.empty() && input_done) {
      decode_blocks();
      return kProgress;
    }
    if (need_ < 64) need_ = 64;
    return kNeedMore;
  }

  void decode_blocks() {
    std::vector<std::shared_ptr<DecodeJob>> jobs;
    for (Block& b : blocks_) {
      auto job = std::make_shared<DecodeJob>();
      job->owner = this;
      job->block = &b;
      jobs.push_back(job);
      pool_.submit(job);
    }
    // Every job is waited for before any error is thrown, because the jobs point into blocks_ and
    // read buf_. Results are then taken in file order, so the first bad block in the file decides
    // the error, whichever job finished first.
    for (auto& job : jobs) pool_.wait(*job);
    for (Block& b : blocks_) {
      if (b.error) fail(b.error, "corrupt lzop block");
      q_.put(b.raw.data(), b.raw.size());
    }
    blocks_.clear();
    batch_raw_ = 0;
    need_ = 64;
  }

  struct DecodeJob : Job {
    LzopDecoder* owner;
    Block* block;
    void run(int) override {
      try {
        owner->check_and_decode(*block);
      } catch (const Failure& f) {
        // Kept in the block so that the calling thread can raise it in file order.
        block->error = f.code;
      }
    }
  };

  // Runs for several blocks at once: it reads the shared buf_ and flags_ and writes only to its
  // own block. Checksums of the packed bytes are compared before decoding, those of the raw bytes
  // after.
  void check_and_decode(Block& b) {
    const uint8_t* packed = buf_.data() + b.at;
    const bool stored = b.packed_len == b.raw_len;
    if (!stored && (flags_ & kAdler32C) && adler32_update(1, packed, b.packed_len) != b.adler_c)
      corrupt("lzop compressed block checksum error");
    if (!stored && (flags_ & kCrc32C) && crc32_update(0, packed, b.packed_len) != b.crc_c)
      corrupt("lzop compressed block checksum error");
    if (stored) {
      b.raw.assign(packed, packed + b.raw_len);
    } else {
      b.raw.resize(b.raw_len);
      lzo_decompress_block(packed, b.packed_len, b.raw.data(), b.raw_len);
    }
    if ((flags_ & kAdler32D) && adler32_update(1, b.raw.data(), b.raw_len) != b.adler_d)
      corrupt("lzop checksum error");
    if ((flags_ & kCrc32D) && crc32_update(0, b.raw.data(), b.raw_len) != b.crc_d) corrupt("lzop checksum error");
  }

  int threads_;
  OutQueue q_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, need_ = 64;
  Phase phase_ = kHeader;
  uint32_t flags_ = 0;
  KeptHeader kept_;
  std::vector<Block> blocks_;
  uint64_t batch_raw_ = 0;
  // Declared last, so it is destroyed first, while the buffer and blocks its jobs use still exist.
  JobPool pool_;
};

}  // namespace

std::unique_ptr<Stream> make_lzop_encoder(const StreamOptions& opt) { return std::make_unique<LzopEncoder>(opt); }
std::unique_ptr<Stream> make_lzop_decoder(const StreamOptions& opt) { return std::make_unique<LzopDecoder>(opt); }

}  // namespace zrf
