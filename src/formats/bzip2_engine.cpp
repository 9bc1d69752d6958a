// bzip2 blocks from the block-sorting stages: first-stage run-length coding,
// forward transform, symbol-set reduction, move-to-front, zero-run coding and
// the multi-table Huffman coder; and the same stages backwards.
#include <zeroro.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "formats_internal.h"

namespace zrf {

namespace {

constexpr uint64_t kBlockMagic = kBz2BlockMagic;
// Largest slice handed to one checksum call (its length is a signed 32-bit).
constexpr size_t kMaxPiece = size_t{1} << 30;

[[noreturn]] void bad_block() { fail(ZR_E_CORRUPT, "bzip2 data is corrupt"); }
[[noreturn]] void truncated() { fail(ZR_E_TRUNCATED, "unexpected end of bzip2 data"); }

void check(Status s, const char* what) {
  if (s < 0) fail(s == StatusNoMemory ? ZR_E_NOMEM : ZR_E_STATE, what);
}

uint32_t bz2_crc(uint32_t crc, const uint8_t* p, size_t n) { return bz2_crc_update(crc, p, n); }

// The most a block of this level may hold after the first stage, kept a
// little under the format's limit as the standard encoder keeps it.
int32_t block_capacity(int level) { return 100000 * level - 19; }

// Hands the partial last byte of a bit string to a 32-bit accumulator whose
// pending bits sit at the top.
void split_tail(BitWriter& w, uint32_t* buf, int32_t* count) {
  int tail = static_cast<int>(w.bit_count() % 8);
  *buf = 0;
  *count = tail;
  if (tail) {
    *buf = static_cast<uint32_t>(w.bytes().back()) << 24;
    w.bytes().pop_back();
  }
}

// Bytes every stage writes before it reads them, grown without the zero
// fill a vector gives: that would clear several megabytes per block.
template <class T>
class Scratch {
 public:
  T* get(size_t n) {
    if (n > cap_) {
      data_.reset(new T[n]);
      cap_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<T[]> data_;
  size_t cap_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

struct Bz2Blocker::Impl {
  int level;
  int32_t capacity;
  std::vector<uint8_t> state;  // first-stage encoder state
  Bz2Block block;              // crc and original_bytes; rle is filled on take
  Scratch<uint8_t> rle;        // the block's first-stage bytes, [0, used)
  int32_t used = 0;
  bool full = false;

  explicit Impl(int lv) : level(lv), capacity(block_capacity(lv)) {
    int32_t size = 0;
    check(veksRLEGetSize_BZ2_8u(&size), "run-length size query");
    state.resize(static_cast<size_t>(size));
    start();
  }
  // The first-stage state lives in a byte vector; keep it 8-byte aligned.
  FirstStageRLEState* st() { return reinterpret_cast<FirstStageRLEState*>(state.data()); }
  void start() {
    check(veksEncodeRLEInit_BZ2_8u(st()), "run-length init");
    block = Bz2Block();
    rle.get(static_cast<size_t>(capacity));
    used = 0;
    full = false;
  }
};

Bz2Blocker::Bz2Blocker(int level) : impl_(std::make_unique<Impl>(level)) {}
Bz2Blocker::~Bz2Blocker() = default;
void Bz2Blocker::reset() { impl_->start(); }

size_t Bz2Blocker::add(const uint8_t* p, size_t n) {
  Impl& b = *impl_;
  size_t taken = 0;
  while (taken < n && !b.full) {
    // One byte stays free for the count byte of a run the flush closes.
    int32_t room = b.capacity - 1 - b.used;
    if (room < 1) {
      b.full = true;
      break;
    }
    const uint8_t* src = p + taken;
    int32_t src_len = static_cast<int32_t>(std::min(n - taken, kMaxPiece));
    const int32_t offered = src_len;
    int32_t dst_len = room;
    Status s = veksEncodeRLE_BZ2_8u(&src, &src_len, b.rle.get(0) + b.used, &dst_len, b.st());
    check(s, "run-length coding");
    size_t consumed = static_cast<size_t>(offered - src_len);
    b.block.crc = bz2_crc(b.block.crc, p + taken, consumed);
    b.block.original_bytes += consumed;
    b.used += dst_len;
    taken += consumed;
    if (s == StatusDstFull || b.used >= b.capacity - 1) b.full = true;
  }
  return taken;
}

bool Bz2Blocker::full() const { return impl_->full; }
bool Bz2Blocker::empty() const { return impl_->block.original_bytes == 0; }

Bz2Block Bz2Blocker::take() {
  Impl& b = *impl_;
  int32_t len = b.capacity - b.used;
  uint8_t* const rle = b.rle.get(0);
  check(veksEncodeRLEFlush_BZ2_8u(rle + b.used, &len, b.st()), "run-length flush");
  b.used += len;
  b.block.rle.assign(rle, rle + b.used);
  Bz2Block out = std::move(b.block);
  b.start();
  return out;
}

// ---------------------------------------------------------------------------

// The transform's work area, 6n + 70145 bytes, is free once the transform
// is done and then holds the symbols (2n + 2 bytes) and the coded bytes
// (under 2.2n + 20000): fewer fresh pages per block.
struct Bz2BlockEncoder::Impl {
  Scratch<uint8_t> bwt_work, bwt, huff_state;
};

Bz2BlockEncoder::Bz2BlockEncoder() : impl_(std::make_unique<Impl>()) {}
Bz2BlockEncoder::~Bz2BlockEncoder() = default;

void Bz2BlockEncoder::encode(const Bz2Block& block, BitWriter& out) {
  Impl& e = *impl_;
  const int32_t n = static_cast<int32_t>(block.rle.size());
  if (n < 1) fail(ZR_E_STATE, "bzip2: empty block");

  // The first stage has already marked the values in use; recount them from
  // the block itself so the map matches these bytes exactly.
  uint8_t in_use[256] = {};
  for (uint8_t v : block.rle) in_use[v] = 1;

  int32_t size = 0;
  check(veksBWTFwdGetSize_8u(n, &size), "transform size query");
  const size_t work_bytes = static_cast<size_t>(size);
  uint8_t* const work = e.bwt_work.get(work_bytes);
  uint8_t* const bwt = e.bwt.get(static_cast<size_t>(n));
  int32_t origin = 0;
  check(veksBWTFwd_8u(block.rle.data(), bwt, n, &origin, work), "transform");

  // Symbol-set reduction folded into move-to-front: a list that starts
  // with the values in use, in order, gives every byte the index its rank
  // would get from the identity list (and no pass, nor the library's
  // parallel call, which a job given one thread must not start).
  // (The forward table holds each value's position.)
  uint8_t mtf_table[256];
  int32_t alphabet_in_use = 0;
  for (int v = 0; v < 256; ++v)
    if (in_use[v]) mtf_table[v] = static_cast<uint8_t>(alphabet_in_use++);
  for (int v = 0, k = alphabet_in_use; v < 256; ++v)
    if (!in_use[v]) mtf_table[v] = static_cast<uint8_t>(k++);
  uint8_t* const mtf = bwt;
  check(veksMTFFwd_8u(bwt, mtf, n, reinterpret_cast<MoveToFrontTable*>(mtf_table)), "move-to-front");

  // Zero runs never take more symbols than bytes; one more for end-of-block.
  // (The work area comes from new[], aligned for 16-bit symbols.)
  uint16_t* const symbols = reinterpret_cast<uint16_t*>(work);
  const size_t symbol_bytes = 2 * (static_cast<size_t>(n) + 1);
  uint32_t freq[260] = {};
  const uint8_t* src = mtf;
  int32_t src_len = n;
  int32_t sym_len = n;
  Status s = veksEncodeZ1Z2_BZ2_8u16u(&src, &src_len, symbols, &sym_len, freq);
  check(s, "zero-run coding");
  if (s != StatusOk || src_len != 0) fail(ZR_E_STATE, "bzip2: zero-run coding did not finish");
  const int32_t eob = alphabet_in_use + 1;
  symbols[sym_len] = static_cast<uint16_t>(eob);
  freq[eob] += 1;
  const int32_t sym_count = sym_len + 1;
  const int32_t alphabet = alphabet_in_use + 2;

  check(veksEncodeHuffGetSize_BZ2_16u8u(sym_count, &size), "Huffman size query");
  auto* hs = reinterpret_cast<MultiTableEncoderState*>(e.huff_state.get(static_cast<size_t>(size)));
  check(veksEncodeHuffInit_BZ2_16u8u(alphabet, freq, symbols, sym_count, hs), "Huffman init");

  // Block header and symbol map, then the coder's own fields.
  BitWriter head;
  head.put(static_cast<uint32_t>(kBlockMagic >> 24), 24);
  head.put(static_cast<uint32_t>(kBlockMagic & 0xFFFFFF), 24);
  head.put(block.crc, 32);
  head.put_bit(0);  // not randomised
  head.put(static_cast<uint32_t>(origin), 24);
  uint32_t groups = 0;
  for (int g = 0; g < 16; ++g) {
    bool any = false;
    for (int v = 0; v < 16; ++v) any = any || in_use[g * 16 + v];
    if (any) groups |= 1u << (15 - g);
  }
  head.put(groups, 16);
  for (int g = 0; g < 16; ++g) {
    if (!(groups & (1u << (15 - g)))) continue;
    uint32_t bits = 0;
    for (int v = 0; v < 16; ++v)
      if (in_use[g * 16 + v]) bits |= 1u << (15 - v);
    head.put(bits, 16);
  }
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  split_tail(head, &acc, &acc_bits);
  out.put_bytes(head.bytes().data(), head.bytes().size());

  // Context: under 6 tables x 258 lengths x 40 bits plus the selectors;
  // codes: at most 17 bits a symbol.
  const size_t cap = static_cast<size_t>(sym_count) * 17 / 8 + 20000;
  if (symbol_bytes + cap > work_bytes) fail(ZR_E_STATE, "bzip2: work area too small");
  uint8_t* const coded = work + symbol_bytes;
  int32_t written = static_cast<int32_t>(cap);
  s = veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, coded, &written, hs);
  check(s, "Huffman context");
  if (s != StatusOk) fail(ZR_E_STATE, "bzip2: Huffman context overflow");
  size_t total = static_cast<size_t>(written);
  const uint16_t* sym = symbols;
  int32_t sym_left = sym_count;
  written = static_cast<int32_t>(cap - total);
  s = veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &sym, &sym_left, coded + total, &written, hs);
  check(s, "Huffman coding");
  if (s != StatusOk) fail(ZR_E_STATE, "bzip2: Huffman output overflow");
  total += static_cast<size_t>(written);
  out.put_bytes(coded, total);
  while (acc_bits > 0) {
    int take = acc_bits > 8 ? 8 : acc_bits;
    out.put(acc >> (32 - take), take);
    acc <<= take;
    acc_bits -= take;
  }
}

// ---------------------------------------------------------------------------

struct Bz2BlockDecoder::Impl {
  // A block's fields come in order: the header (CRC, origin pointer, symbol
  // map) read whole, then the Huffman context and the symbols, each read on
  // as bytes come in the accumulator below.
  enum Phase { kHead, kContext, kSymbols };
  int level;
  Phase phase = kHead;
  uint32_t stored_crc = 0;
  int32_t origin = 0, alphabet_in_use = 0, sym_len = 0;
  uint8_t in_use[256] = {};
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  std::vector<uint8_t> huff_state, trial_state;
  // The symbols, then (once they are move-to-front values) the inverse
  // transform's work area: one stretch of memory, so a block touches less.
  Scratch<uint16_t> area;
  Scratch<uint8_t> mtf, rle, piece;
};

Bz2BlockDecoder::Bz2BlockDecoder(int level) : impl_(std::make_unique<Impl>()) { impl_->level = level; }
Bz2BlockDecoder::~Bz2BlockDecoder() = default;

namespace {

// Undoes the first stage: in one call where the output fits the free room
// given (most blocks), else in pieces that end right after a count byte,
// where the decoder's restart matches the running state, so that no piece
// needs more than about a mebibyte of output.
uint32_t undo_first_stage(const uint8_t* rle, size_t rle_len, uint8_t* free_room, size_t room,
                          Scratch<uint8_t>& piece, ByteSink& out) {
  {
    uint8_t* dst = free_room;
    const uint8_t* src = rle;
    int32_t src_len = static_cast<int32_t>(rle_len);
    int32_t dst_len = static_cast<int32_t>(room);
    const Status s = veksDecodeRLE_BZ2_8u(&src, &src_len, dst, &dst_len);
    if (s == StatusOk && src_len == 0) {
      out.put(dst, static_cast<size_t>(dst_len));
      return bz2_crc(0, dst, static_cast<size_t>(dst_len));
    }
    check(s, "run-length decoding");
  }
  uint32_t crc = 0;
  size_t start = 0, i = 0;
  uint64_t piece_out = 0;
  int last = -1, equal = 0;
  auto emit = [&](size_t end) {
    if (end == start) return;
    int32_t dst_len = static_cast<int32_t>(piece_out) + 1;
    uint8_t* dst = piece.get(static_cast<size_t>(dst_len));
    const uint8_t* src = rle + start;
    int32_t src_len = static_cast<int32_t>(end - start);
    check(veksDecodeRLE_BZ2_8u(&src, &src_len, dst, &dst_len), "run-length decoding");
    if (src_len != 0 || static_cast<uint64_t>(dst_len) != piece_out) bad_block();
    crc = bz2_crc(crc, dst, static_cast<size_t>(dst_len));
    out.put(dst, static_cast<size_t>(dst_len));
    start = end;
    piece_out = 0;
  };
  while (i < rle_len) {
    uint8_t b = rle[i++];
    if (equal == 4) {
      piece_out += b;
      equal = 0;
      if (piece_out >= (1u << 20)) emit(i);
      continue;
    }
    equal = (b == last) ? equal + 1 : 1;
    last = b;
    piece_out += 1;
  }
  emit(rle_len);
  return crc;
}

// Reads the header fields after the magic once all of them are in: the
// CRC, the randomised flag, the origin pointer and the symbol map.
bool read_head(BitReader& in, uint32_t* crc, int32_t* origin, uint8_t in_use[256], int32_t* in_use_count) {
  BitReader r = in;
  if (!r.has(32 + 1 + 24 + 16)) return false;
  *crc = r.get(32);
  if (r.get(1)) fail(ZR_E_UNSUPPORTED, "bzip2: randomised blocks are not supported");
  *origin = static_cast<int32_t>(r.get(24));
  const uint32_t groups = r.get(16);
  if (!r.has(16ull * static_cast<unsigned>(__builtin_popcount(groups)))) return false;
  int32_t count = 0;
  std::memset(in_use, 0, 256);
  for (int g = 0; g < 16; ++g) {
    if (!(groups & (1u << (15 - g)))) continue;
    const uint32_t bits = r.get(16);
    for (int v = 0; v < 16; ++v)
      if (bits & (1u << (15 - v))) {
        in_use[g * 16 + v] = 1;
        ++count;
      }
  }
  if (count == 0) bad_block();
  *in_use_count = count;
  in = r;
  return true;
}

}  // namespace

void Bz2BlockDecoder::start() {
  impl_->phase = Impl::kHead;
  impl_->sym_len = 0;
}

uint32_t Bz2BlockDecoder::decode(BitReader& in, ByteSink& out) {
  start();
  uint32_t crc = 0;
  if (!resume(in, out, &crc, false)) truncated();
  return crc;
}

bool Bz2BlockDecoder::resume(BitReader& in, ByteSink& out, uint32_t* crc, bool cut) {
  Impl& d = *impl_;
  const int32_t max_block = 100000 * d.level;
  if (d.phase == Impl::kHead) {
    if (!read_head(in, &d.stored_crc, &d.origin, d.in_use, &d.alphabet_in_use)) return false;
    int32_t size = 0;
    // Room for the most selectors a block of this level can carry.
    check(veksDecodeHuffGetSize_BZ2_8u16u(max_block + 100, &size), "Huffman size query");
    if (d.huff_state.size() < static_cast<size_t>(size)) d.huff_state.resize(static_cast<size_t>(size));
    check(veksDecodeHuffInit_BZ2_8u16u(d.alphabet_in_use + 2,
                                       reinterpret_cast<MultiTableDecoderState*>(d.huff_state.data())),
          "Huffman init");
    // Hand the reader's position to the byte-fed accumulator.
    uint64_t pos = in.pos();
    d.acc = 0;
    d.acc_bits = 0;
    if (pos % 8) {
      d.acc_bits = 8 - static_cast<int32_t>(pos % 8);
      d.acc = (static_cast<uint32_t>(in.data()[pos / 8]) << (24 + (pos % 8)));
      pos += static_cast<uint64_t>(d.acc_bits);
    }
    in.set_pos(pos);
    d.sym_len = 0;
    d.phase = Impl::kContext;
  }

  // From here the reader sits on a byte boundary, the bits before it in the
  // accumulator. Both readers keep their place in the state when the bytes
  // run out.
  const uint8_t* const base = in.data();
  const size_t at = static_cast<size_t>(in.pos() / 8);
  const uint8_t* src = base + at;
  int32_t src_len = static_cast<int32_t>(std::min(in.bytes() - at, kMaxPiece));
  auto* hs = reinterpret_cast<MultiTableDecoderState*>(d.huff_state.data());
  // Room for the largest block's work area, which also holds its symbols.
  const size_t area_bytes = 4 * static_cast<size_t>(max_block) + 1024;
  uint16_t* const symbols = d.area.get(area_bytes / 2);
  bool ran_out = false;
  if (d.phase == Impl::kContext) {
    if (src_len < 1) {
      ran_out = true;
    } else {
      const Status s = veksUnpackHuffContext_BZ2_8u16u(&d.acc, &d.acc_bits, &src, &src_len, hs);
      if (s == StatusSrcExhausted) ran_out = true;
      else if (s != StatusOk) bad_block();
      else d.phase = Impl::kSymbols;
    }
  }
  if (!ran_out) {
    int32_t got = max_block - d.sym_len;
    if (got < 1) bad_block();
    const Status s =
        veksDecodeHuff_BZ2_8u16u(&d.acc, &d.acc_bits, &src, &src_len, symbols + d.sym_len, &got, hs);
    d.sym_len += got;
    if (s == StatusSrcExhausted) ran_out = true;
    else if (s != StatusOk) bad_block();
  }
  in.set_pos(static_cast<uint64_t>(src - base) * 8);
  if (ran_out) {
    if (!cut) return false;
    // The block may end in the bits in hand, but the readers want some
    // lookahead: zero bytes stand in for it, on a copy of the state, and
    // the block counts as ended only where no stand-in bit was used.
    const size_t left = static_cast<size_t>(src_len);
    uint8_t tail[64] = {};
    if (left + 8 > sizeof tail) return false;
    if (left) std::memcpy(tail, src, left);
    d.trial_state = d.huff_state;
    auto* ts = reinterpret_cast<MultiTableDecoderState*>(d.trial_state.data());
    uint32_t acc = d.acc;
    int32_t acc_bits = d.acc_bits;
    const uint8_t* t = tail;
    int32_t t_len = static_cast<int32_t>(left + 8);
    if (d.phase == Impl::kContext && veksUnpackHuffContext_BZ2_8u16u(&acc, &acc_bits, &t, &t_len, ts) != StatusOk)
      return false;
    int32_t got = max_block - d.sym_len;
    if (got < 1) return false;
    if (veksDecodeHuff_BZ2_8u16u(&acc, &acc_bits, &t, &t_len, symbols + d.sym_len, &got, ts) != StatusOk)
      return false;
    const uint64_t end = static_cast<uint64_t>(src - base + (t - tail)) * 8 - static_cast<uint64_t>(acc_bits);
    if (end > 8ull * in.bytes()) return false;
    d.sym_len += got;
    in.set_pos(end);
  } else {
    in.set_pos(in.pos() - static_cast<uint64_t>(d.acc_bits));
  }
  d.phase = Impl::kHead;

  // Symbols back to move-to-front values; a block may not grow past its level.
  uint8_t* const mtf = d.mtf.get(static_cast<size_t>(max_block));
  int32_t n = 0;
  if (d.sym_len > 0) {
    const uint16_t* sp = symbols;
    int32_t sp_len = d.sym_len;
    n = max_block;
    const Status s = veksDecodeZ1Z2_BZ2_16u8u(&sp, &sp_len, mtf, &n);
    if (s != StatusOk || sp_len != 0) bad_block();
  }
  if (n < 1 || d.origin >= n) bad_block();

  // An index past the values in use would bring one that is not in use.
  uint8_t top = 0;
  for (int32_t i = 0; i < n; ++i) top = std::max(top, mtf[i]);
  if (top >= d.alphabet_in_use) bad_block();
  // The list starts with the values in use, in order, so the inverse gives
  // the bytes themselves (symbol-set expansion folded in); the inverse
  // table holds the value at each position.
  uint8_t mtf_table[256];
  for (int v = 0, k = 0; v < 256; ++v)
    if (d.in_use[v]) mtf_table[k++] = static_cast<uint8_t>(v);
  for (int v = 0, k = d.alphabet_in_use; v < 256; ++v)
    if (!d.in_use[v]) mtf_table[k++] = static_cast<uint8_t>(v);
  check(veksMTFInv_8u(mtf, mtf, n, reinterpret_cast<MoveToFrontTable*>(mtf_table)), "move-to-front");

  int32_t size = 0;
  check(veksBWTInvGetSize_8u(n, &size), "inverse transform size query");
  uint8_t* const rle = d.rle.get(static_cast<size_t>(n));
  if (static_cast<size_t>(size) > area_bytes) fail(ZR_E_STATE, "inverse transform work area");
  check(veksBWTInv_8u(mtf, rle, n, d.origin, reinterpret_cast<uint8_t*>(symbols)), "inverse transform");

  // The work area is free again: the first stage's output goes there.
  if (undo_first_stage(rle, static_cast<size_t>(n), reinterpret_cast<uint8_t*>(symbols), area_bytes, d.piece, out) !=
      d.stored_crc)
    fail(ZR_E_CORRUPT, "bzip2 block CRC check failed");
  *crc = d.stored_crc;
  return true;
}

}  // namespace zrf

namespace zrf {

void BitWriter::put_bytes(const uint8_t* p, size_t n, int tail_bits) {
  if ((bits_ & 7) == 0) {
    bytes_.insert(bytes_.end(), p, p + n);
    bits_ += 8 * n;
  } else if (n) {
    // Each byte straddles two output bytes: its top bits finish the
    // current byte, its low bits start the next.
    const unsigned shift = static_cast<unsigned>(bits_ & 7);
    size_t at = bytes_.size();
    bytes_.resize(at + n);
    uint8_t* q = bytes_.data() + at - 1;  // the partial byte, then the new ones
    for (size_t i = 0; i < n; ++i) {
      q[i] |= static_cast<uint8_t>(p[i] >> shift);
      q[i + 1] = static_cast<uint8_t>(p[i] << (8 - shift));
    }
    bits_ += 8 * n;
  }
  if (tail_bits) put(static_cast<uint32_t>(p[n]) >> (8 - tail_bits), tail_bits);
}

void BitWriter::send_whole_bytes(ByteSink& out) {
  size_t whole = static_cast<size_t>(bits_ / 8);
  if (whole == 0) return;
  out.put(bytes_.data(), whole);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
  bits_ -= 8 * whole;
}

namespace {

// For a magic at bit offset s (0-7) in the 64 bits from some byte, window
// bytes 1 to 5 are fixed by the magic and s. Two of them, looked up in
// tables of which (magic, offset) pairs they fit, rule out almost every
// byte position with two loads; the rest get the full 48-bit test.
struct MagicTables {
  uint16_t byte1[256] = {}, byte2[256] = {};
  MagicTables() {
    const uint64_t magics[2] = {kBz2BlockMagic, kBz2EndMagic};
    for (int m = 0; m < 2; ++m)
      for (int sh = 0; sh < 8; ++sh) {
        const uint64_t w = magics[m] << (16 - sh);
        const uint16_t bit = static_cast<uint16_t>(1u << (m * 8 + sh));
        byte1[(w >> 48) & 0xFF] |= bit;
        byte2[(w >> 40) & 0xFF] |= bit;
      }
  }
};
const MagicTables kMagicTables;

}  // namespace

uint64_t find_bz2_magic(const uint8_t* p, size_t n, uint64_t from) {
  constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;
  if (n < 6) return UINT64_MAX;
  const uint64_t last = 8ull * n - 48;  // the last bit position whose window fits
  uint64_t byte = from / 8;
  const auto test = [&](uint64_t at, uint64_t w, unsigned shifts) -> uint64_t {
    for (int sh = 0; sh < 8; ++sh) {
      if (!(shifts & (1u << sh))) continue;
      const uint64_t pos = at * 8 + static_cast<uint64_t>(sh);
      if (pos < from || pos > last) continue;
      const uint64_t v = (w >> (16 - sh)) & kMask;
      if (v == kBz2BlockMagic || v == kBz2EndMagic) return pos;
    }
    return UINT64_MAX;
  };
  const uint16_t* t1 = kMagicTables.byte1;
  const uint16_t* t2 = kMagicTables.byte2;
  for (; byte + 8 <= n && byte * 8 <= last; ++byte) {
    const unsigned hit = t1[p[byte + 1]] & t2[p[byte + 2]];
    if (!hit) continue;
    uint64_t w;
    std::memcpy(&w, p + byte, 8);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    w = __builtin_bswap64(w);  // the stream's bits run from the first byte's top
#endif
    const uint64_t pos = test(byte, w, (hit | (hit >> 8)) & 0xFF);
    if (pos != UINT64_MAX) return pos;
  }
  // The last few bytes, with the window padded by zeros.
  for (; byte * 8 <= last; ++byte) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8 && byte + k < n; ++k) w |= uint64_t{p[byte + k]} << (56 - 8 * k);
    const uint64_t pos = test(byte, w, 0xFF);
    if (pos != UINT64_MAX) return pos;
  }
  return UINT64_MAX;
}

}  // namespace zrf
