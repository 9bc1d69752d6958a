// gzip (RFC 1952), zlib (RFC 1950) and raw deflate streams around the
// deflate engine.
//
// Compression cuts the input into segments of a fixed size; each is coded
// by its own encoder primed with the 32 KiB before it and ends on a byte
// boundary, so segments can be coded at the same time and joined into one
// stream. The cut does not depend on the thread count, nor does the output.
//
// Decompression runs the one-pass decoder straight into the caller's room.
// The decoder hands back up to 8 already consumed bytes at the end of a
// stream (and one on a full output); those may belong to an earlier call's
// buffer, so the last bytes it took are kept here and fed back from a small
// buffer of pending input.
#include <zeroro.h>

#include <algorithm>
#include <cstdint>

#include "formats_internal.h"
#include "unit_encoder.h"

namespace zrf {

namespace {

constexpr size_t kSegmentBytes = 1 << 20;
constexpr size_t kWindow = 32768;
constexpr size_t kMaxKeptField = 65535;

std::vector<uint8_t> gzip_header(const StreamOptions& opt) {
  std::vector<uint8_t> h = {0x1f, 0x8b, 8};
  const zr_header* f = opt.have_header ? &opt.header : nullptr;
  uint8_t flags = 0;
  if (f && f->text) flags |= 1;
  if (f && f->header_crc) flags |= 2;
  if (f && f->extra) flags |= 4;
  if (f && f->name) flags |= 8;
  if (f && f->comment) flags |= 16;
  h.push_back(flags);
  const int64_t mt = f ? f->mtime : 0;
  put_le32(h, mt > 0 && mt < 0x100000000ll ? static_cast<uint32_t>(mt) : 0);
  h.push_back(opt.level >= 9 ? 2 : (opt.level == 1 ? 4 : 0));  // XFL: slowest / fastest
  h.push_back(static_cast<uint8_t>(f && f->os >= 0 && f->os <= 255 ? f->os : 3));
  if (flags & 4) {
    h.push_back(static_cast<uint8_t>(opt.extra.size()));
    h.push_back(static_cast<uint8_t>(opt.extra.size() >> 8));
    h.insert(h.end(), opt.extra.begin(), opt.extra.end());
  }
  if (flags & 8) {
    h.insert(h.end(), opt.name.begin(), opt.name.end());
    h.push_back(0);
  }
  if (flags & 16) {
    h.insert(h.end(), opt.comment.begin(), opt.comment.end());
    h.push_back(0);
  }
  if (flags & 2) {
    uint32_t crc = crc32_update(0, h.data(), h.size());
    h.push_back(static_cast<uint8_t>(crc));
    h.push_back(static_cast<uint8_t>(crc >> 8));
  }
  return h;
}

std::vector<uint8_t> zlib_header(int level) {
  const int flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  int cmf = 0x78, flg = flevel << 6;
  flg += 31 - ((cmf << 8) + flg) % 31;
  return {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flg)};
}

// ---------------------------------------------------------------------------

class DeflateFamilyEncoder final : public UnitEncoder {
 public:
  DeflateFamilyEncoder(zr_format f, const StreamOptions& opt)
      : UnitEncoder(opt.threads), f_(f), opt_(opt), params_(deflate_params(opt.level)) {
    encoders_.resize(static_cast<size_t>(threads()));  // made by each worker on first use
    restart();
  }
  ~DeflateFamilyEncoder() override { UnitEncoder::reset(); }
  zr_format format() const override { return f_; }

 private:
  struct Segment : Unit {
    DeflateFamilyEncoder* owner;
    std::vector<uint8_t> bytes;  // the window before the segment, then the segment
    size_t window = 0;
    bool final = false;
    VectorSink out;
    void run(int worker) override {
      auto& slot = owner->encoders_[static_cast<size_t>(worker)];
      if (!slot) slot = std::make_unique<DeflateEncoder>(owner->params_);
      DeflateEncoder& enc = *slot;
      enc.reset();
      enc.set_dictionary(bytes.data(), window);
      enc.write(bytes.data() + window, bytes.size() - window, out);
      if (final) enc.finish(out);
      else enc.sync(out);
    }
    void deliver(OutQueue& q) override { q.put(out.data.data(), out.data.size()); }
  };

  void restart() override {
    stage_.clear();
    dict_ = 0;
    crc_ = 0;
    adler_ = 1;
    bytes_ = 0;
  }
  void begin(OutQueue& q) override {
    std::vector<uint8_t> h;
    if (f_ == ZR_FORMAT_GZIP) h = gzip_header(opt_);
    else if (f_ == ZR_FORMAT_ZLIB) h = zlib_header(opt_.level);
    q.put(h.data(), h.size());
  }
  size_t pending() const { return stage_.size() - dict_; }
  // Holds one byte beyond a whole segment: a segment is coded only once
  // more input is known to follow, so the final segment is the same
  // however the input arrives.
  size_t stage(const uint8_t* in, size_t n) override {
    const size_t take = std::min(n, kSegmentBytes + 1 - pending());
    stage_.insert(stage_.end(), in, in + take);
    return take;
  }
  bool unit_whole() const override { return pending() > kSegmentBytes; }
  bool staged() const override { return pending() > 0; }
  bool final_unit_always() const override { return true; }  // the final block, even empty

  std::shared_ptr<Unit> take(bool final) override {
    const size_t n = std::min(pending(), kSegmentBytes);
    const uint8_t* data = stage_.data() + dict_;
    if (f_ == ZR_FORMAT_GZIP) crc_ = crc32_update(crc_, data, n);
    if (f_ == ZR_FORMAT_ZLIB) adler_ = adler32_update(adler_, data, n);
    bytes_ += n;
    auto seg = std::make_shared<Segment>();
    seg->owner = this;
    seg->bytes.assign(stage_.begin(), stage_.begin() + static_cast<std::ptrdiff_t>(dict_ + n));
    seg->window = dict_;
    seg->final = final;
    // The last 32 KiB of what was handed out become the next window.
    const size_t end = dict_ + n;
    const size_t keep_from = end > kWindow ? end - kWindow : 0;
    stage_.erase(stage_.begin(), stage_.begin() + static_cast<std::ptrdiff_t>(keep_from));
    dict_ = end - keep_from;
    return seg;
  }

  void full_flush() override {
    stage_.clear();
    dict_ = 0;
  }

  void end(OutQueue& q) override {
    std::vector<uint8_t> t;
    if (f_ == ZR_FORMAT_GZIP) {
      put_le32(t, crc_);
      put_le32(t, static_cast<uint32_t>(bytes_));
    } else if (f_ == ZR_FORMAT_ZLIB) {
      put_be32(t, adler_);
    }
    q.put(t.data(), t.size());
  }

  zr_format f_;
  StreamOptions opt_;
  DeflateParams params_;
  std::vector<std::unique_ptr<DeflateEncoder>> encoders_;
  std::vector<uint8_t> stage_;  // the window (dict_ bytes), then input not yet handed out
  size_t dict_ = 0;
  uint32_t crc_ = 0, adler_ = 1;
  uint64_t bytes_ = 0;
};

// ---------------------------------------------------------------------------

// Reads a gzip member header byte by byte from any chunking.
class GzipHeaderParser {
 public:
  void reset() {
    stage_ = kFixed;
    got_ = 0;
    crc_ = 0;
    pos_ = 0;
    header_.clear();
  }
  // Consumes header bytes; true once the header is complete.
  bool feed(const uint8_t*& p, size_t& n) {
    while (n > 0) {
      if (stage_ == kDone) return true;
      const uint8_t b = *p;
      if (stage_ != kHcrc) crc_ = crc32_update(crc_, p, 1);
      ++p;
      --n;
      step(b);
      ++pos_;
    }
    return stage_ == kDone;
  }
  bool done() const { return stage_ == kDone; }
  const KeptHeader& header() const { return header_; }

 private:
  enum Stage { kFixed, kXlen, kExtra, kName, kComment, kHcrc, kDone };

  void step(uint8_t b) {
    switch (stage_) {
      case kFixed:
        fixed_[got_++] = b;
        if (got_ == 10) {
          if (fixed_[0] != 0x1f || fixed_[1] != 0x8b) fail(ZR_E_FORMAT, "not in gzip format");
          if (fixed_[2] != 8) fail(ZR_E_UNSUPPORTED, "unknown gzip compression method");
          flags_ = fixed_[3];
          if (flags_ & 0xE0) fail(ZR_E_CORRUPT, "gzip header has reserved flags set");
          header_.valid = false;
          header_.mtime = load_le32(fixed_ + 4);
          header_.os = fixed_[9];
          header_.text = flags_ & 1;
          header_.header_crc = (flags_ >> 1) & 1;
          header_.has_extra = flags_ & 4;
          header_.has_name = flags_ & 8;
          header_.has_comment = flags_ & 16;
          advance_from(kXlen);
        }
        break;
      case kXlen:
        xlen_ = got_ == 0 ? b : xlen_ | (uint32_t{b} << 8);
        if (++got_ == 2) {
          got_ = 0;
          header_.extra_at = pos_ + 1;
          if (xlen_ == 0) advance_from(kName);
          else stage_ = kExtra;
        }
        break;
      case kExtra:
        header_.extra.push_back(static_cast<char>(b));
        if (++got_ == xlen_) advance_from(kName);
        break;
      case kName:
        if (b == 0) advance_from(kComment);
        else if (++header_.name_full, false) {
        } else if (header_.name.size() < kMaxKeptField) header_.name.push_back(static_cast<char>(b));
        break;
      case kComment:
        if (b == 0) advance_from(kHcrc);
        else if (++header_.comment_full, false) {
        } else if (header_.comment.size() < kMaxKeptField) header_.comment.push_back(static_cast<char>(b));
        break;
      case kHcrc:
        hcrc_[got_++] = b;
        if (got_ == 2) {
          if ((hcrc_[0] | (uint32_t{hcrc_[1]} << 8)) != (crc_ & 0xFFFF)) fail(ZR_E_CORRUPT, "gzip header CRC mismatch");
          finish();
        }
        break;
      case kDone:
        break;
    }
  }

  // Enters the first stage at or after s that the flags ask for.
  void advance_from(Stage s) {
    got_ = 0;
    if (s <= kXlen && (flags_ & 4)) {
      stage_ = kXlen;
      return;
    }
    if (s <= kName && (flags_ & 8)) {
      stage_ = kName;
      header_.name_at = pos_ + 1;
      return;
    }
    if (s <= kComment && (flags_ & 16)) {
      stage_ = kComment;
      header_.comment_at = pos_ + 1;
      return;
    }
    if (s <= kHcrc && (flags_ & 2)) {
      stage_ = kHcrc;
      return;
    }
    finish();
  }
  void finish() {
    stage_ = kDone;
    header_.valid = true;
  }

  Stage stage_ = kFixed;
  uint32_t got_ = 0, xlen_ = 0, crc_ = 0;
  size_t pos_ = 0;  // header bytes before the one being read
  uint8_t fixed_[10] = {}, hcrc_[2] = {}, flags_ = 0;
  KeptHeader header_;
};

class DeflateFamilyDecoder final : public Stream {
 public:
  DeflateFamilyDecoder(zr_format f, const StreamOptions& opt) : f_(f), single_(opt.single_member) {
    Status s = veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &st_);
    if (s < 0) fail(s == StatusNoMemory ? ZR_E_NOMEM : ZR_E_STATE, "deflate decoder set-up failed");
    reset();
  }
  ~DeflateFamilyDecoder() override {
    if (st_) veksLZ77Free_8u(st_);
  }

  zr_format format() const override { return f_; }

  const KeptHeader& kept() const override { return hp_.header(); }
  bool header(zr_header* h) const override {
    if (f_ != ZR_FORMAT_GZIP || !hp_.header().valid) return false;
    hp_.header().fill(h);
    return true;
  }

  void reset() override {
    start_member();
    phase_ = f_ == ZR_FORMAT_GZIP ? kHeader : f_ == ZR_FORMAT_ZLIB ? kZlibHeader : kBody;
    pend_.clear();
    pend_pos_ = 0;
    total_in = total_out = 0;
    trailing_ = false;
  }

  int run(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) override {
    for (;;) {
      switch (phase_) {
        case kHeader: {
          if (!read_through([&](const uint8_t*& p, size_t& n) { return hp_.feed(p, n); }, in, in_len))
            return need_input(flush);
          phase_ = kBody;
          break;
        }
        case kZlibHeader: {
          if (!collect(fixed_, 2, in, in_len)) return need_input(flush);
          if ((fixed_buf_[0] & 0x0F) != 8 || (fixed_buf_[0] >> 4) > 7 || ((fixed_buf_[0] << 8) | fixed_buf_[1]) % 31 != 0)
            fail(ZR_E_FORMAT, "not in zlib format");
          if (fixed_buf_[1] & 0x20) fail(ZR_E_UNSUPPORTED, "zlib stream needs a preset dictionary");
          fixed_ = 0;
          phase_ = kBody;
          break;
        }
        case kBody: {
          int r = body(in, in_len, out, room);
          if (r == kNeedRoom) return ZR_OK;
          if (r == kNeedInput) return need_input(flush);
          phase_ = f_ == ZR_FORMAT_DEFLATE ? kDone : kTrailer;
          break;
        }
        case kTrailer: {
          const size_t n = f_ == ZR_FORMAT_GZIP ? 8 : 4;
          if (!collect(fixed_, n, in, in_len)) return need_input(flush);
          fixed_ = 0;
          if (f_ == ZR_FORMAT_GZIP) {
            if (load_le32(fixed_buf_) != sum_) fail(ZR_E_CORRUPT, "CRC-32 check failed");
            if (load_le32(fixed_buf_ + 4) != static_cast<uint32_t>(member_out_)) fail(ZR_E_CORRUPT, "length check failed");
            phase_ = single_ ? kDone : kBetween;
          } else {
            if (load_be32(fixed_buf_) != sum_) fail(ZR_E_CORRUPT, "Adler-32 check failed");
            phase_ = kDone;
          }
          break;
        }
        case kBetween: {
          // Zero bytes after a member are padding some writers add; the next
          // member starts with the gzip magic; anything else is not ours.
          for (;;) {
            const uint8_t* p;
            size_t n;
            source(in, in_len, p, n);
            if (n == 0) {
              if (flush == ZR_FINISH) {
                phase_ = kDone;
                break;
              }
              return ZR_OK;
            }
            if (*p == 0) {
              consume_source(in, in_len, 1);
              continue;
            }
            if (*p != 0x1f) {
              trailing_ = true;
              phase_ = kDone;
              break;
            }
            // Need the second magic byte to tell a member from garbage.
            uint8_t second;
            if (!peek_second(in, in_len, &second)) {
              if (flush == ZR_FINISH) {
                trailing_ = true;
                phase_ = kDone;
                break;
              }
              // Keep the 0x1f pending until more input comes.
              move_input_to_pending(in, in_len);
              return ZR_OK;
            }
            if (second != 0x8b) {
              trailing_ = true;
              phase_ = kDone;
              break;
            }
            start_member();
            phase_ = kHeader;
            break;
          }
          break;
        }
        case kDone: {
          if (!trailing_ && (pend_.size() > pend_pos_ || (f_ != ZR_FORMAT_GZIP && in_len > 0))) trailing_ = true;
          if (!trailing_ && f_ == ZR_FORMAT_GZIP && single_ && in_len > 0) trailing_ = true;
          return trailing_ ? ZR_TRAILING_DATA : ZR_STREAM_END;
        }
      }
    }
  }

 private:
  enum Phase { kHeader, kZlibHeader, kBody, kTrailer, kBetween, kDone };
  enum { kNeedRoom = 1, kNeedInput = 2, kEnded = 3 };

  void start_member() {
    if (veksDecodeLZ77Reset_8u(st_) < 0) fail(ZR_E_STATE, "deflate decoder reset failed");
    hp_.reset();
    sum_ = f_ == ZR_FORMAT_ZLIB ? 1 : 0;
    member_out_ = 0;
    fixed_ = 0;
    tail_n_ = 0;
  }

  int need_input(zr_flush flush) {
    if (flush == ZR_FINISH) fail(ZR_E_TRUNCATED, "unexpected end of data");
    return ZR_OK;
  }

  // The bytes to read next: pending ones first, then the caller's.
  void source(const uint8_t* in, size_t in_len, const uint8_t*& p, size_t& n) const {
    if (pend_pos_ < pend_.size()) {
      p = pend_.data() + pend_pos_;
      n = pend_.size() - pend_pos_;
    } else {
      p = in;
      n = in_len;
    }
  }
  void consume_source(const uint8_t*& in, size_t& in_len, size_t k) {
    if (pend_pos_ < pend_.size()) {
      pend_pos_ += k;
      if (pend_pos_ == pend_.size()) {
        pend_.clear();
        pend_pos_ = 0;
      }
    } else {
      in += k;
      in_len -= k;
      total_in += k;
    }
  }
  bool peek_second(const uint8_t* in, size_t in_len, uint8_t* b) const {
    const size_t have = pend_.size() - pend_pos_;
    if (have >= 2) {
      *b = pend_[pend_pos_ + 1];
      return true;
    }
    if (have == 1) {
      if (in_len == 0) return false;
      *b = in[0];
      return true;
    }
    if (in_len < 2) return false;
    *b = in[1];
    return true;
  }
  void move_input_to_pending(const uint8_t*& in, size_t& in_len) {
    pend_.insert(pend_.end(), in, in + in_len);
    total_in += in_len;
    in += in_len;
    in_len = 0;
  }

  // Feeds a byte parser from pending bytes then the caller's input.
  template <typename Fn>
  bool read_through(Fn&& fn, const uint8_t*& in, size_t& in_len) {
    for (;;) {
      const uint8_t* p;
      size_t n;
      source(in, in_len, p, n);
      if (n == 0) return false;
      const uint8_t* start = p;
      bool done = fn(p, n);
      consume_source(in, in_len, static_cast<size_t>(p - start));
      if (done) return true;
    }
  }
  bool collect(size_t& have, size_t want, const uint8_t*& in, size_t& in_len) {
    return read_through(
        [&](const uint8_t*& p, size_t& n) {
          while (have < want && n > 0) {
            fixed_buf_[have++] = *p++;
            --n;
          }
          return have == want;
        },
        in, in_len);
  }

  // Decodes deflate blocks from the current source into the room.
  int body(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room) {
    for (;;) {
      const bool from_pend = pend_pos_ < pend_.size();
      const uint8_t* base;
      size_t avail;
      source(in, in_len, base, avail);
      static const uint8_t kNoInput = 0;
      if (avail == 0) base = &kNoInput;  // the decoder wants a pointer even with nothing in it
      const uint8_t* p = base;
      int32_t len = static_cast<int32_t>(std::min<size_t>(avail, 1u << 30));
      // With no room the decoder may still end a block; it wants a pointer.
      uint8_t none = 0;
      uint8_t* const start = room ? out : &none;
      uint8_t* o = start;
      int32_t r = static_cast<int32_t>(std::min<size_t>(room, 1u << 30));
      Status s;
      for (;;) {
        LZ77HuffMode type = HuffModeFixed;
        s = veksDecodeLZ77GetBlockType_8u(&p, &len, &type, st_);
        if (s == StatusOk) {
          if (type == HuffModeFixed) s = veksDecodeLZ77FixedHuffFull_8u(&p, &len, &o, &r, FlushNone, st_);
          else if (type == HuffModeDynamic) s = veksDecodeLZ77DynamicHuffFull_8u(&p, &len, &o, &r, FlushNone, st_);
          else s = veksDecodeLZ77StoredBlock_8u(&p, &len, &o, &r, st_);
        }
        if (s != StatusOk) break;
      }
      const size_t produced = static_cast<size_t>(o - start);
      if (produced) {
        if (f_ == ZR_FORMAT_GZIP) sum_ = crc32_update(sum_, out, produced);
        else if (f_ == ZR_FORMAT_ZLIB) sum_ = adler32_update(sum_, out, produced);
        member_out_ += produced;
        total_out += produced;
        out = o;
        room -= produced;
      }
      account(base, p, from_pend, in, in_len);
      if (s == StatusStreamEnd) return kEnded;
      if (s == StatusDstFull) {
        if (room == 0) return kNeedRoom;
        continue;
      }
      if (s == StatusSrcExhausted) {
        const uint8_t* q;
        size_t left;
        source(in, in_len, q, left);
        if (left == 0) return kNeedInput;
        continue;
      }
      fail(ZR_E_CORRUPT, "corrupt deflate data");
    }
  }

  // Records what a decoding call consumed from a source starting at base,
  // including bytes it handed back from before base.
  void account(const uint8_t* base, const uint8_t* p, bool from_pend, const uint8_t*& in, size_t& in_len) {
    const intptr_t used = reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(base);
    if (used >= 0) {
      remember(base, static_cast<size_t>(used));
      consume_source(in, in_len, static_cast<size_t>(used));
      return;
    }
    // Handed back past this source's start: those bytes are the last ones
    // remembered; they go in front of whatever is still to be read.
    const size_t k = static_cast<size_t>(-used);
    if (k > tail_n_) fail(ZR_E_STATE, "deflate decoder handed back more than it took");
    std::vector<uint8_t> again(tail_ + tail_n_ - k, tail_ + tail_n_);
    tail_n_ -= k;
    if (from_pend) again.insert(again.end(), pend_.begin() + static_cast<std::ptrdiff_t>(pend_pos_), pend_.end());
    pend_ = std::move(again);
    pend_pos_ = 0;
  }
  void remember(const uint8_t* p, size_t n) {
    if (n >= sizeof tail_) {
      std::memcpy(tail_, p + n - sizeof tail_, sizeof tail_);
      tail_n_ = sizeof tail_;
      return;
    }
    const size_t keep = std::min(tail_n_, sizeof tail_ - n);
    std::memmove(tail_, tail_ + tail_n_ - keep, keep);
    std::memcpy(tail_ + keep, p, n);
    tail_n_ = keep + n;
  }

  zr_format f_;
  bool single_;
  LZ77DecodeState* st_ = nullptr;
  Phase phase_ = kHeader;
  GzipHeaderParser hp_;
  std::vector<uint8_t> pend_;
  size_t pend_pos_ = 0;
  uint8_t tail_[8] = {};
  size_t tail_n_ = 0;
  uint8_t fixed_buf_[8] = {};
  size_t fixed_ = 0;
  uint32_t sum_ = 0;
  uint64_t member_out_ = 0;
  bool trailing_ = false;
};

}  // namespace

void deflate_family_compress(zr_format f, const StreamOptions& opt, const uint8_t* src, size_t n, ByteSink& out) {
  std::vector<uint8_t> h;
  if (f == ZR_FORMAT_GZIP) h = gzip_header(opt);
  else if (f == ZR_FORMAT_ZLIB) h = zlib_header(opt.level);
  out.put(h.data(), h.size());
  // Cut, primed and ended exactly as the streaming encoder's segments.
  DeflateEncoder enc(deflate_params(opt.level));
  size_t at = 0;
  for (;;) {
    const size_t len = std::min(kSegmentBytes, n - at);
    const size_t back = std::min(at, kWindow);
    enc.reset();
    enc.set_dictionary(src + at - back, back);
    enc.write(src + at, len, out);
    at += len;
    if (at == n) break;
    enc.sync(out);
  }
  enc.finish(out);
  std::vector<uint8_t> t;
  if (f == ZR_FORMAT_GZIP) {
    put_le32(t, crc32_update(0, src, n));
    put_le32(t, static_cast<uint32_t>(n));
  } else if (f == ZR_FORMAT_ZLIB) {
    put_be32(t, adler32_update(1, src, n));
  }
  out.put(t.data(), t.size());
}

std::unique_ptr<Stream> make_deflate_family_encoder(zr_format f, const StreamOptions& opt) {
  return std::make_unique<DeflateFamilyEncoder>(f, opt);
}
std::unique_ptr<Stream> make_deflate_family_decoder(zr_format f, const StreamOptions& opt) {
  return std::make_unique<DeflateFamilyDecoder>(f, opt);
}

}  // namespace zrf
