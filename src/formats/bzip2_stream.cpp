// .bz2 streams: "BZh" and the block-size digit, blocks packed with no byte
// alignment (each: 48-bit magic, CRC, body), the end-of-stream magic with
// the combined CRC, padding to a byte. Streams may follow each other.
//
// Compression cuts blocks in order and codes a batch of them at a time on
// the worker threads; blocks are written in input order, so the output is
// the same for any thread count.
//
// Decompression finds where each block ends by the next magic (either kind,
// at any bit offset). A block is decoded once its end is in the buffer; on
// threads, several found blocks are decoded at once and kept in order only
// where each one ends exactly where the next begins; a magic that happened
// to lie inside a block's data is then simply passed over.
#include <algorithm>
#include <deque>

#include "formats_internal.h"
#include "unit_encoder.h"

namespace zrf {

Bz2MagicFinder bz2_block_scanner = find_bz2_magic;

namespace {

uint32_t combine(uint32_t combined, uint32_t block_crc) { return ((combined << 1) | (combined >> 31)) ^ block_crc; }

void put48(BitWriter& w, uint64_t v) {
  w.put(static_cast<uint32_t>(v >> 24), 24);
  w.put(static_cast<uint32_t>(v & 0xFFFFFF), 24);
}

class Bzip2Encoder final : public UnitEncoder {
 public:
  explicit Bzip2Encoder(const StreamOptions& opt)
      : UnitEncoder(opt.threads), level_(opt.level < 1 ? 1 : opt.level), blocker_(level_) {
    encoders_.resize(static_cast<size_t>(threads()));  // made by each worker on first use
    restart();
  }
  ~Bzip2Encoder() override { UnitEncoder::reset(); }
  zr_format format() const override { return ZR_FORMAT_BZIP2; }

 private:
  struct BlockJob : Unit {
    Bzip2Encoder* owner;
    Bz2Block block;
    BitWriter coded;
    void run(int worker) override {
      auto& slot = owner->encoders_[static_cast<size_t>(worker)];
      if (!slot) slot = std::make_unique<Bz2BlockEncoder>();
      slot->encode(block, coded);
    }
    void deliver(OutQueue& q) override {
      owner->combined_ = combine(owner->combined_, block.crc);
      owner->w_.append(coded);
      owner->w_.send_whole_bytes(q);
    }
  };

  void restart() override {
    w_.clear();
    blocker_.reset();
    combined_ = 0;
  }
  void begin(OutQueue& q) override {
    w_.put('B', 8);
    w_.put('Z', 8);
    w_.put('h', 8);
    w_.put(static_cast<uint32_t>('0' + level_), 8);
    w_.send_whole_bytes(q);
  }
  // The first stage decides where a block ends.
  size_t stage(const uint8_t* in, size_t n) override { return blocker_.add(in, std::min<size_t>(n, 1u << 20)); }
  bool unit_whole() const override { return blocker_.full(); }
  bool staged() const override { return !blocker_.empty(); }
  // A flush ends the current block; the stream's bits are not byte-aligned
  // between blocks, so up to 7 bits stay behind until the next one.
  std::shared_ptr<Unit> take(bool) override {
    auto job = std::make_shared<BlockJob>();
    job->owner = this;
    job->block = blocker_.take();
    return job;
  }
  void end(OutQueue& q) override {
    put48(w_, kBz2EndMagic);
    w_.put(combined_, 32);
    while (w_.bit_count() % 8) w_.put_bit(0);
    w_.send_whole_bytes(q);
  }

  int level_;
  Bz2Blocker blocker_;
  std::vector<std::unique_ptr<Bz2BlockEncoder>> encoders_;
  BitWriter w_;
  uint32_t combined_ = 0;
};

// ---------------------------------------------------------------------------

class Bzip2Decoder final : public Stream {
 public:
  explicit Bzip2Decoder(const StreamOptions& opt) : single_(opt.single_member), pool_(resolve_threads(opt.threads)) {
    max_flight_ = pool_.threads() == 1 ? 0 : 3 * static_cast<size_t>(pool_.threads());
    reset();
  }
  ~Bzip2Decoder() override { pool_.cancel(); }
  zr_format format() const override { return ZR_FORMAT_BZIP2; }

  void reset() override {
    pool_.cancel();
    flight_.clear();
    q_.clear();
    buf_.clear();
    origin_ = bit_ = 0;
    open_ = kNone;
    scan_from_ = 0;
    phase_ = kStreamHeader;
    first_stream_ = true;
    trailing_ = false;
    total_in = total_out = 0;
  }

  int run(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) override {
    for (;;) {
      uint8_t* const out0 = out;
      q_.drain(out, room);
      total_out += static_cast<uint64_t>(out - out0);
      if (!q_.empty()) return ZR_OK;
      switch (phase_) {
        case kStreamHeader: {
          compact(true);
          while (avail_bytes() < 4 && in_len > 0) absorb(in, in_len, 4 - avail_bytes());
          if (avail_bytes() < 4) {
            if (!first_stream_ && flush == ZR_FINISH) {
              trailing_ = avail_bytes() > 0;
              phase_ = kDone;
              break;
            }
            return need_input(flush);
          }
          const uint8_t* h = buf_.data() + (bit_ - origin_) / 8;
          if (h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9') {
            if (first_stream_) fail(ZR_E_FORMAT, "not in bzip2 format");
            trailing_ = true;
            phase_ = kDone;
            break;
          }
          level_ = h[3] - '0';
          bit_ += 32;
          scan_from_ = bit_;
          open_ = kNone;
          combined_ = 0;
          first_stream_ = false;
          phase_ = kBlocks;
          break;
        }
        case kBlocks:
          if (blocks(in, in_len, flush) == kNeedInput) return need_input(flush);
          break;
        case kDone:
          if (in_len > 0 || avail_bytes() > 0) trailing_ = true;
          return trailing_ ? ZR_TRAILING_DATA : ZR_STREAM_END;
      }
    }
  }

 private:
  enum Phase { kStreamHeader, kBlocks, kDone };
  enum { kProgress = 0, kNeedInput = 1 };
  static constexpr size_t kAbsorb = 1 << 20;
  // No block is longer when coded: 900,002 symbols of at most 20 bits,
  // with tables and selectors, stay under 2.3 MB. Beyond this the data is
  // corrupt, and no more of it is buffered looking for an end.
  static constexpr uint64_t kMaxBlockBits = 8ull * (3u << 20);
  static constexpr uint64_t kNone = UINT64_MAX;

  // A block decoded on a worker from a copy of the bits between one magic
  // found by the scan and the next. A magic that was only part of a block's
  // data gives a job that starts where no block starts (dropped), and cuts
  // the real block short (it then fails as truncated and is decoded again
  // from the stream's buffer).
  struct BlockJob : Job {
    Bzip2Decoder* owner;
    uint64_t start = 0, span_end = 0;  // bit positions in the stream buffer
    std::vector<uint8_t> bytes;        // from byte start / 8
    VectorSink out;
    uint64_t end = 0;
    uint32_t crc = 0;
    int error = 0;
    void run(int worker) override {
      const uint64_t base = (start / 8) * 8;
      BitReader r(bytes.data(), bytes.size(), start - base + 48);
      try {
        crc = owner->decoder(static_cast<size_t>(worker)).decode(r, out);
        end = base + r.pos();
      } catch (const Failure& f) {
        error = f.code;
      }
    }
  };

  int need_input(zr_flush flush) {
    if (flush == ZR_FINISH) fail(ZR_E_TRUNCATED, "unexpected end of bzip2 data");
    return ZR_OK;
  }
  // Positions are bits from the start of the input; buf_ begins at origin_.
  size_t avail_bytes() const { return buf_.size() - static_cast<size_t>((bit_ - origin_) / 8); }
  uint64_t end_bit() const { return origin_ + 8ull * buf_.size(); }

  void absorb(const uint8_t*& in, size_t& in_len, size_t n) {
    n = std::min(n, in_len);
    buf_.insert(buf_.end(), in, in + n);
    in += n;
    in_len -= n;
    total_in += n;
  }
  // Drops the whole bytes before everything still needed.
  void compact(bool force) {
    uint64_t keep = bit_;
    if (open_ != kNone) keep = std::min(keep, open_);
    const size_t drop = static_cast<size_t>((keep - origin_) / 8);
    if (drop == 0 || (!force && drop < (4u << 20) && drop * 2 < buf_.size())) return;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
    origin_ += 8ull * drop;
  }
  uint64_t read_bits(uint64_t at, int n) const {
    BitReader r(buf_.data(), buf_.size(), at - origin_);
    uint64_t v = 0;
    while (n > 0) {
      int k = n > 24 ? 24 : n;
      v = (v << k) | r.get(k);
      n -= k;
    }
    return v;
  }
  uint64_t find_magic(uint64_t from) const {
    uint64_t m = find_bz2_magic(buf_.data(), buf_.size(), from - origin_);
    return m == UINT64_MAX ? m : m + origin_;
  }

  // One decoder per worker and one for this thread (the last).
  Bz2BlockDecoder& decoder(size_t worker) {
    auto& slot = decoders_[worker];
    if (!slot) slot = std::make_unique<Bz2BlockDecoder>(level_);
    return *slot;
  }
  void make_decoders() {
    if (decoder_level_ == level_) return;
    pool_.cancel();
    flight_.clear();
    decoders_.clear();
    // Made by each worker on first use; the last is this thread's own.
    decoders_.resize(max_flight_ > 0 ? static_cast<size_t>(pool_.threads()) + 1 : 1);
    decoder_level_ = level_;
  }

  // Scans on from the last magic found and hands each block whose end is
  // now known to a worker.
  void discover(const uint8_t*& in, size_t& in_len) {
    if (open_ == kNone && flight_.empty()) {
      open_ = bit_;
      scan_from_ = bit_ + 48;
    }
    while (open_ != kNone && flight_.size() < max_flight_) {
      uint64_t m = bz2_block_scanner(buf_.data(), buf_.size(), scan_from_ - origin_);
      if (m != UINT64_MAX) m += origin_;
      if (m == UINT64_MAX) {
        scan_from_ = std::max(scan_from_, end_bit() - std::min<uint64_t>(end_bit(), 47));
        if (in_len == 0 || end_bit() - open_ > kMaxBlockBits) return;
        absorb(in, in_len, kAbsorb);
        continue;
      }
      auto job = std::make_shared<BlockJob>();
      job->owner = this;
      job->start = open_;
      job->span_end = m;
      const size_t from = static_cast<size_t>((open_ - origin_) / 8);
      const size_t to = std::min(buf_.size(), static_cast<size_t>((m - origin_) / 8) + 8);
      job->bytes.assign(buf_.begin() + static_cast<std::ptrdiff_t>(from), buf_.begin() + static_cast<std::ptrdiff_t>(to));
      flight_.push_back(job);
      pool_.submit(job);
      scan_from_ = m + 1;
      open_ = read_bits(m, 48) == kBz2EndMagic ? kNone : m;
    }
  }

  // Decodes the block at bit_ from the stream's own buffer (one thread, or
  // after a magic inside a block's data cut its job short).
  int decode_here(const uint8_t*& in, size_t& in_len) {
    for (;;) {
      BitReader r(buf_.data(), buf_.size(), bit_ - origin_ + 48);
      try {
        uint32_t crc = decoder(decoders_.size() - 1).decode(r, q_);
        combined_ = combine(combined_, crc);
        bit_ = origin_ + r.pos();
        return kProgress;
      } catch (const Failure& f) {
        if (f.code != ZR_E_TRUNCATED) throw;
        q_.clear();
        if (end_bit() - bit_ > kMaxBlockBits) fail(ZR_E_CORRUPT, "bzip2 block longer than any block can be");
        if (in_len == 0) return kNeedInput;
        absorb(in, in_len, kAbsorb);
      }
    }
  }

  int blocks(const uint8_t*& in, size_t& in_len, zr_flush flush) {
    make_decoders();
    // The oldest job whose start is the read position gives the next block.
    while (!flight_.empty() && flight_.front()->start < bit_) flight_.pop_front();
    if (!flight_.empty() && flight_.front()->start == bit_) {
      BlockJob& j = *flight_.front();
      if (!pool_.done(j)) {
        discover(in, in_len);
        pool_.wait(j);
      }
      if (j.error == 0) {
        q_.put(j.out.data.data(), j.out.data.size());
        combined_ = combine(combined_, j.crc);
        bit_ = j.end;
        flight_.pop_front();
        discover(in, in_len);
        return kProgress;
      }
      if (j.error != ZR_E_TRUNCATED) fail(j.error, "corrupt bzip2 block");
      // Cut short by a magic inside its data: decode it here instead.
      flight_.pop_front();
    }
    compact(false);
    while (end_bit() < bit_ + 48) {
      if (in_len == 0) return kNeedInput;
      absorb(in, in_len, kAbsorb);
    }
    const uint64_t magic = read_bits(bit_, 48);
    if (magic == kBz2EndMagic) {
      while (end_bit() < bit_ + 80) {
        if (in_len == 0) return kNeedInput;
        absorb(in, in_len, kAbsorb);
      }
      if (static_cast<uint32_t>(read_bits(bit_ + 48, 32)) != combined_) fail(ZR_E_CORRUPT, "stream CRC check failed");
      bit_ = (bit_ + 80 + 7) & ~uint64_t{7};
      pool_.cancel();
      flight_.clear();
      open_ = kNone;
      phase_ = single_ ? kDone : kStreamHeader;
      return kProgress;
    }
    if (magic != kBz2BlockMagic) fail(ZR_E_CORRUPT, "bad block header");
    if (max_flight_ > 0 && flight_.empty()) {
      // Start the workers here and on what follows; the block at the read
      // position then comes back as the oldest job.
      discover(in, in_len);
      if (!flight_.empty() && flight_.front()->start == bit_) return kProgress;
      if (flush != ZR_FINISH && in_len == 0 && open_ == bit_) return kNeedInput;
    }
    if (max_flight_ == 0 && flush != ZR_FINISH) {
      // One thread: decode once the next magic shows the block is here.
      uint64_t m = find_magic(std::max(scan_from_, bit_ + 48));
      if (m == UINT64_MAX && end_bit() - bit_ <= kMaxBlockBits) {
        scan_from_ = std::max(bit_ + 48, end_bit() - std::min<uint64_t>(end_bit(), 47));
        if (in_len == 0) return kNeedInput;
        absorb(in, in_len, kAbsorb);
        return kProgress;
      }
    }
    int r = decode_here(in, in_len);
    if (max_flight_ == 0) scan_from_ = bit_;
    return r;
  }

  bool single_;
  JobPool pool_;
  size_t max_flight_ = 0;
  int level_ = 9, decoder_level_ = 0;
  std::vector<std::unique_ptr<Bz2BlockDecoder>> decoders_;
  std::deque<std::shared_ptr<BlockJob>> flight_;
  std::vector<uint8_t> buf_;
  uint64_t origin_ = 0, bit_ = 0, open_ = kNone, scan_from_ = 0;
  Phase phase_ = kStreamHeader;
  bool first_stream_ = true, trailing_ = false;
  uint32_t combined_ = 0;
  OutQueue q_;
};

}  // namespace

std::unique_ptr<Stream> make_bzip2_encoder(const StreamOptions& opt) { return std::make_unique<Bzip2Encoder>(opt); }
std::unique_ptr<Stream> make_bzip2_decoder(const StreamOptions& opt) { return std::make_unique<Bzip2Decoder>(opt); }

}  // namespace zrf
