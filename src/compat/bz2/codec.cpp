// The single-threaded .bz2 coder behind a stream, on the format library's
// block engines: "BZh" and the level digit, blocks packed with no byte
// alignment, the end-of-stream magic with the combined CRC, padding.
//
// The decompressor decodes a block as its bits come in, reading each bit
// once however the input is cut. Input is copied in pieces; the next magic
// (block or end-of-stream, at any bit offset) bounds what is taken: a piece
// is cut right after the magic that ends the current block (or after the
// trailer's CRC) and the rest is handed back, so bytes after the stream
// are never consumed and input waits with the caller while output does. A
// magic that turns out to lie inside a block's data only means more input
// is taken and the search goes on past it. Once all input given is in and
// no magic follows, the block is tried as ending right at the input, for a
// stream cut before its trailer.
#include <zeroro/formats.h>

#include <algorithm>
#include <new>

#include "bz2_compat.h"

namespace zbz {

namespace {

uint32_t combine(uint32_t combined, uint32_t block_crc) { return ((combined << 1) | (combined >> 31)) ^ block_crc; }

void put48(zrf::BitWriter& w, uint64_t v) {
  w.put(static_cast<uint32_t>(v >> 24), 24);
  w.put(static_cast<uint32_t>(v & 0xFFFFFF), 24);
}

// Input taken at once while looking for a block's end.
constexpr size_t kPiece = 256 * 1024;
// No coded block is longer (900,002 symbols of at most 20 bits, tables and
// selectors stay under 2.3 MB); past this the data is corrupt.
constexpr uint64_t kMaxBlockBits = 8ull * (3u << 20);

}  // namespace

int result_of_current_exception() {
  try {
    throw;
  } catch (const zrf::Failure& f) {
    return f.code == ZR_E_NOMEM ? kMemError : kDataError;
  } catch (const std::bad_alloc&) {
    return kMemError;
  } catch (...) {
    return kDataError;
  }
}

// ---------------------------------------------------------------------------

Compressor::Compressor(int level) : level_(level), blocker_(level) {}

// The header goes out with the first block or the trailer, so a call that
// takes no input gives nothing either.
void Compressor::start() {
  if (started_) return;
  started_ = true;
  bits_.put('B', 8);
  bits_.put('Z', 8);
  bits_.put('h', 8);
  bits_.put(static_cast<uint32_t>('0' + level_), 8);
}

void Compressor::code_block() {
  start();
  zrf::Bz2Block block = blocker_.take();
  encoder_.encode(block, bits_);
  combined_ = combine(combined_, block.crc);
  bits_.send_whole_bytes(queue_);
}

bool Compressor::step(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, bool flush, bool finish,
                      bool* pending) {
  bool progress = false;
  for (;;) {
    uint8_t* const out0 = out;
    queue_.drain(out, room);
    if (out != out0) progress = true;
    // Input fills the block even while output waits for room.
    if (in_len > 0 && !blocker_.full()) {
      const size_t n = blocker_.add(in, in_len);
      in += n;
      in_len -= n;
      if (n) progress = true;
    }
    if (!queue_.empty()) break;
    if (blocker_.full()) {
      code_block();
      continue;
    }
    if (in_len > 0) continue;
    if ((flush || finish) && !blocker_.empty()) {
      code_block();
      continue;
    }
    if (finish && !ended_) {
      start();
      put48(bits_, zrf::kBz2EndMagic);
      bits_.put(combined_, 32);
      while (bits_.bit_count() % 8) bits_.put_bit(0);
      bits_.send_whole_bytes(queue_);
      ended_ = true;
      continue;
    }
    break;
  }
  *pending = !queue_.empty() || in_len > 0 || ((flush || finish) && !blocker_.empty()) || (finish && !ended_);
  return progress;
}

// ---------------------------------------------------------------------------

uint64_t Decompressor::read_bits(uint64_t at, int n) const {
  zrf::BitReader r(buf_.data(), buf_.size(), at);
  uint64_t v = 0;
  while (n > 0) {
    const int k = n > 24 ? 24 : n;
    v = (v << k) | r.get(k);
    n -= k;
  }
  return v;
}

// Drops the whole bytes before the next block once they are most of the buffer.
void Decompressor::compact() {
  const size_t drop = static_cast<size_t>(bit_ / 8);
  if (drop == 0 || drop * 2 < buf_.size()) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(drop));
  const uint64_t d = 8ull * drop;
  bit_ -= d;
  scan_from_ = scan_from_ > d ? scan_from_ - d : 0;
  if (in_block_) resume_at_ -= d;
}

// Copies up to max_bytes of input, then hands back all that follows what
// the next step needs: the magic that ends the current block, or the
// trailer's CRC when the read position is at the trailer. So input stays
// with the caller until the output before it has been given (a caller may
// take input all taken to mean that all output is out, or keep feeding
// while output waits), and bytes after a stream are never taken.
size_t Decompressor::absorb(const uint8_t*& in, size_t& in_len, size_t max_bytes) {
  const size_t n = std::min(in_len, max_bytes);
  if (n == 0) return 0;
  buf_.insert(buf_.end(), in, in + n);
  in += n;
  in_len -= n;
  if (phase_ != kBlocks || end_bit() < bit_ + 48) return n;
  uint64_t keep_bits;
  if (read_bits(bit_, 48) == zrf::kBz2EndMagic) {
    keep_bits = bit_ + 80;
  } else {
    const uint64_t m = zrf::find_bz2_magic(buf_.data(), buf_.size(), std::max(scan_from_, bit_ + 48));
    // No magic lies before where this search stopped, so the next one starts there.
    if (m == UINT64_MAX) {
      scan_from_ = std::max(scan_from_, end_bit() - std::min<uint64_t>(end_bit(), 47));
      return n;
    }
    scan_from_ = m;
    keep_bits = m + 48;
  }
  const size_t keep = static_cast<size_t>((keep_bits + 7) / 8);
  if (buf_.size() <= keep) return n;
  // What is kept was not all in before this piece (no further magic was),
  // so all that is handed back came in this call.
  const size_t excess = std::min(buf_.size() - keep, n);
  buf_.resize(buf_.size() - excess);
  in -= excess;
  in_len += excess;
  return n - excess;
}

int Decompressor::step(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room) {
  for (;;) {
    queue_.drain(out, room);
    if (!queue_.empty()) return kOk;
    switch (phase_) {
      case kHeader: {
        // Byte by byte, so a wrong byte is reported as soon as it comes.
        static const char kMagic[3] = {'B', 'Z', 'h'};
        while (buf_.size() < 4 && in_len > 0) {
          const uint8_t b = *in;
          const size_t i = buf_.size();
          if (i < 3 ? b != static_cast<uint8_t>(kMagic[i]) : (b < '1' || b > '9')) return kDataErrorMagic;
          absorb(in, in_len, 1);
        }
        if (buf_.size() < 4) return kOk;
        level_ = buf_[3] - '0';
        decoder_ = std::make_unique<zrf::Bz2BlockDecoder>(level_);
        buf_.clear();
        bit_ = scan_from_ = 0;
        phase_ = kBlocks;
        break;
      }
      case kBlocks: {
        compact();
        while (end_bit() < bit_ + 48) {
          if (in_len == 0) return kOk;
          absorb(in, in_len, kPiece);
        }
        const uint64_t magic = read_bits(bit_, 48);
        if (magic == zrf::kBz2EndMagic) {
          while (end_bit() < bit_ + 80) {
            if (in_len == 0) return kOk;
            absorb(in, in_len, kPiece);
          }
          if (static_cast<uint32_t>(read_bits(bit_ + 48, 32)) != combined_) return kDataError;
          phase_ = kDone;
          return kStreamEnd;
        }
        if (magic != zrf::kBz2BlockMagic) return kDataError;
        // The fields after the CRC are checked as soon as they are in.
        if (end_bit() >= bit_ + 48 + 32 + 1 + 24) {
          if (read_bits(bit_ + 80, 1) != 0) return kDataError;  // randomised blocks are not read
          if (read_bits(bit_ + 81, 24) > 10 + 100000ull * static_cast<unsigned>(level_)) return kDataError;
        }
        // The block is decoded as its bits come, each bit once; the next
        // magic only bounds the input taken (see absorb).
        if (!in_block_) {
          decoder_->start();
          resume_at_ = bit_ + 48;
          in_block_ = true;
        }
        scan_from_ = std::max(scan_from_, bit_ + 48);
        const uint64_t m = zrf::find_bz2_magic(buf_.data(), buf_.size(), scan_from_);
        if (m == UINT64_MAX) scan_from_ = std::max(scan_from_, end_bit() - std::min<uint64_t>(end_bit(), 47));
        // With all input in and no magic after the block, the input may
        // have been cut right after it, whose output is then due now.
        const bool cut = m == UINT64_MAX && in_len == 0;
        zrf::BitReader r(buf_.data(), buf_.size(), resume_at_);
        uint32_t crc = 0;
        bool done;
        try {
          done = decoder_->resume(r, queue_, &crc, cut);
        } catch (const zrf::Failure& f) {
          queue_.clear();
          return f.code == ZR_E_NOMEM ? kMemError : kDataError;
        }
        resume_at_ = r.pos();
        if (done) {
          combined_ = combine(combined_, crc);
          bit_ = r.pos();
          scan_from_ = bit_;
          in_block_ = false;
          break;
        }
        if (end_bit() - bit_ > kMaxBlockBits) return kDataError;
        // A magic before the block's end lay inside its data: search on past it.
        if (m != UINT64_MAX) {
          scan_from_ = m + 1;
          if (in_len == 0) break;
        }
        if (in_len == 0) return kOk;
        absorb(in, in_len, kPiece);
        break;
      }
      case kDone:
        return kStreamEnd;
    }
  }
}

}  // namespace zbz
