// A complete .bz2 writer and reader assembled from the library's
// block-sorting stages, for the interop tests and the chain benchmark.
// Uses only exported functions; failures throw std::runtime_error.
//
// Writer, per block: first-stage RLE (with the in-use map), BWT, symbol-set
// reduction, move-to-front, zero-run coding plus the end-of-block symbol,
// multi-table Huffman context and codes, block CRC. Reader: the reverse,
// with the Huffman stages sharing the bit accumulator of the stream reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeroro.h"

namespace zrbz2 {

using Bytes = std::vector<uint8_t>;

// Every failure in the chain ends here as an exception, so each step below may assume that the
// ones before it succeeded.
inline void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}
inline void check_status(Status s, Status want, const std::string& what) {
  check(s == want, what + ": status " + std::to_string(s));
}

// Bits most significant first, pending ones left-aligned in a 32-bit word,
// as the Huffman stages take them.
struct BitSink {
  Bytes bytes;
  // The top `bits` bits are pending and all bits below them are zero; put ORs into that space and
  // finish pads with it.
  uint32_t acc = 0;
  int32_t bits = 0;

  void move_bytes() {
    while (bits >= 8) {
      bytes.push_back(static_cast<uint8_t>(acc >> 24));
      acc <<= 8;
      bits -= 8;
    }
  }
  // n <= 24.
  void put(uint32_t v, int n) {
    // Draining first leaves at most 7 pending bits, so 24 more still fit in 32. With bits = 3 and
    // n = 5 the value is shifted left by 24 and lands right under the three pending bits.
    move_bytes();
    acc |= (v & ((1u << n) - 1)) << (32 - bits - n);
    bits += n;
  }
  // Split because put takes at most 24 bits at a time.
  void put32(uint32_t v) {
    put(v >> 16, 16);
    put(v & 0xFFFF, 16);
  }
  // Runs a library writer on `room` bytes appended to the sink.
  template <class Fn>
  Status write(size_t room, Fn&& fn) {
    // fn gets the room in n and must leave the count written there; the second resize trims the
    // rest. The pointer is taken after the first resize, which may move the buffer, so fn must not
    // grow bytes itself.
    const size_t old = bytes.size();
    bytes.resize(old + room);
    int32_t n = static_cast<int32_t>(room);
    const Status s = fn(bytes.data() + old, &n);
    bytes.resize(old + static_cast<size_t>(n));
    return s;
  }
  void finish() {
    move_bytes();
    // One to seven bits may remain; the zeros below them become the padding of the last byte.
    if (bits > 0) bytes.push_back(static_cast<uint8_t>(acc >> 24));
    acc = 0;
    bits = 0;
  }
};

struct EncodeOptions {
  int level = 9;               // block size digit 1..9
  int32_t block_bytes = 0;     // RLE output per block; 0: the level's maximum
  bool small_bwt = true;       // blocks of up to 32,768 bytes use the small-block BWT
};

// An empty range gives 0 without calling the library. The length must fit in int32_t.
inline uint32_t bz2_crc(const uint8_t* p, size_t n) {
  uint32_t crc = 0;
  if (n) check_status(veksCRC32_BZ2_8u(p, static_cast<int32_t>(n), &crc), StatusOk, "crc");
  return crc;
}

// Work buffers reused across blocks.
struct EncoderScratch {
  Bytes rle, bwt, work, huff_state;
  std::vector<uint16_t> symbols;
};

// Appends one block to out, which may stand at any bit position. rle_in is the first-stage output,
// while crc covers the raw bytes it was made from. All transforms run before the first bit is
// written, because the header needs the index and the tables need the symbol counts.
inline void encode_block(const Bytes& rle_in, const uint8_t in_use[256], uint32_t crc, BitSink& out,
                         const EncodeOptions& opt, EncoderScratch& w) {
  const int32_t n = static_cast<int32_t>(rle_in.size());
  int32_t index = 0, size = 0;
  w.bwt.resize(rle_in.size());
  // The two variants ask for different work sizes, so each size query must stay paired with its
  // own transform.
  if (opt.small_bwt && n <= 32768) {
    check_status(veksBWTGetSize_SmallBlock_8u(n, &size), StatusOk, "bwt size");
    w.work.resize(static_cast<size_t>(size));
    check_status(veksBWTFwd_SmallBlock_8u(rle_in.data(), w.bwt.data(), n, &index, w.work.data()), StatusOk, "bwt");
  } else {
    check_status(veksBWTFwdGetSize_8u(n, &size), StatusOk, "bwt size");
    w.work.resize(static_cast<size_t>(size));
    check_status(veksBWTFwd_8u(rle_in.data(), w.bwt.data(), n, &index, w.work.data()), StatusOk, "bwt");
  }
  int32_t dict = 0;
  // Replaces each byte in place by its rank among the used values and sets dict to their number.
  // This must come before move-to-front, so that positions stay below dict.
  check_status(veksReduceDictionary_8u_I(in_use, w.bwt.data(), n, &dict), StatusOk, "reduce");
  alignas(8) uint8_t mtf[256];
  auto* table = reinterpret_cast<MoveToFrontTable*>(mtf);
  // The table starts afresh for each block, as decode_block does too; carrying it over would make
  // blocks depend on each other.
  check_status(veksMTFInit_8u(table), StatusOk, "mtf init");
  check_status(veksMTFFwd_8u(w.bwt.data(), w.bwt.data(), n, table), StatusOk, "mtf");

  // Zero-run coding never yields more symbols than bytes, since a run of k zeros takes at most k
  // symbols. The extra slot is for the end-of-block symbol.
  w.symbols.resize(rle_in.size() + 1);
  uint32_t freq[258] = {};
  const uint8_t* src = w.bwt.data();
  int32_t src_len = n, sym_len = n;
  check_status(veksEncodeZ1Z2_BZ2_8u16u(&src, &src_len, w.symbols.data(), &sym_len, freq), StatusOk, "zero-run");
  // Symbols 0 and 1 are the run digits and a nonzero position p becomes p + 1, so the largest is
  // dict. With 3 used values the symbols are 0..3, the end symbol is 4 and the alphabet is dict +
  // 2 = 5.
  const int32_t eob = dict + 1;
  w.symbols[static_cast<size_t>(sym_len)] = static_cast<uint16_t>(eob);
  // The zero-run stage has not seen this symbol, so it is counted by hand; otherwise it would
  // reach the table builder with frequency 0.
  ++freq[eob];
  const int32_t sym_count = sym_len + 1;

  check_status(veksEncodeHuffGetSize_BZ2_16u8u(sym_count, &size), StatusOk, "huff size");
  w.huff_state.resize(static_cast<size_t>(size));
  auto* st = reinterpret_cast<MultiTableEncoderState*>(w.huff_state.data());
  check_status(veksEncodeHuffInit_BZ2_16u8u(dict + 2, freq, w.symbols.data(), sym_count, st), StatusOk, "huff init");

  // The 48-bit magic goes out in two halves to keep within put's limit; decompress compares the
  // same halves.
  out.put(0x314159, 24);
  out.put(0x265359, 24);
  out.put32(crc);
  out.put(0, 1);  // not randomised
  out.put(static_cast<uint32_t>(index), 24);
  // One bit per group of 16 byte values, highest bit first, then a 16-bit map for each group that
  // is present. 'a' is 97 = 6 * 16 + 1, so it sets 0x0200 in ranges and 0x4000 in the map of group
  // 6.
  uint32_t ranges = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j)
      if (in_use[i * 16 + j]) ranges |= 0x8000u >> i;
  out.put(ranges, 16);
  for (int i = 0; i < 16; ++i) {
    if (!(ranges & (0x8000u >> i))) continue;
    uint32_t m = 0;
    for (int j = 0; j < 16; ++j)
      if (in_use[i * 16 + j]) m |= 0x8000u >> j;
    out.put(m, 16);
  }
  // Leaves fewer than 8 bits in acc; the library writers carry on from those through &out.acc and
  // &out.bits.
  out.move_bytes();
  // An upper bound: a byte per symbol more than covers the table selectors, and the last term
  // allows for six tables of 258 symbols. Unused room is trimmed by write.
  const size_t context_room = 16 + static_cast<size_t>(sym_count) + 6 * 258 * 5;
  check_status(out.write(context_room,
                         [&](uint8_t* d, int32_t* len) { return veksPackHuffContext_BZ2_16u8u(&out.acc, &out.bits, d, len, st); }),
               StatusOk, "context");
  const uint16_t* syms = w.symbols.data();
  int32_t syms_left = sym_count;
  // Room for 17 bits per symbol: 1,000 symbols get 2,125 + 16 bytes.
  check_status(out.write(static_cast<size_t>(sym_count) * 17 / 8 + 16,
                         [&](uint8_t* d, int32_t* len) {
                           return veksEncodeHuff_BZ2_16u8u(&out.acc, &out.bits, &syms, &syms_left, d, len, st);
                         }),
               StatusOk, "codes");
}

// Blocks are cut where the RLE output is full, not at fixed input offsets, so the input bytes per
// block vary with the data. n must fit in int32_t.
inline Bytes compress(const uint8_t* data, size_t n, const EncodeOptions& opt = {}) {
  BitSink out;
  for (char c : std::string("BZh")) out.put(static_cast<uint8_t>(c), 8);
  out.put(static_cast<uint32_t>('0' + opt.level), 8);
  // Level 9 gives 899,981 bytes, below the 900,000 that decode_block accepts for that level.
  const int32_t limit = opt.block_bytes > 0 ? opt.block_bytes : opt.level * 100000 - 19;
  EncoderScratch w;
  alignas(8) uint8_t rle_state[264];
  auto* rs = reinterpret_cast<FirstStageRLEState*>(rle_state);
  uint32_t combined = 0;
  size_t pos = 0;
  while (pos < n) {
    // Restarting the state per block keeps runs from crossing a block boundary and limits the
    // in-use map to this block's bytes.
    check_status(veksEncodeRLEInit_BZ2_8u(rs), StatusOk, "rle init");
    w.rle.resize(static_cast<size_t>(limit));
    const uint8_t* src = data + pos;
    int32_t src_len = static_cast<int32_t>(n - pos);
    int32_t rle_len = limit - 1;  // one byte kept for the flush
    const Status s = veksEncodeRLE_BZ2_8u(&src, &src_len, w.rle.data(), &rle_len, rs);
    // A full destination is the normal end of a block that is not the last; src then marks where
    // the next one starts.
    check(s == StatusOk || s == StatusDstFull, "rle");
    // A run still open at the end of the block is closed here, within the byte held back above, so
    // the block never exceeds limit.
    int32_t flushed = 1;
    check_status(veksEncodeRLEFlush_BZ2_8u(w.rle.data() + rle_len, &flushed, rs), StatusOk, "rle flush");
    w.rle.resize(static_cast<size_t>(rle_len + flushed));
    uint8_t in_use[256];
    check_status(veksRLEGetInUseTable_8u(in_use, rs), StatusOk, "in use");
    const size_t consumed = static_cast<size_t>(src - (data + pos));
    const uint32_t crc = bz2_crc(data + pos, consumed);
    // Rotate left by one, then XOR, which makes the result depend on block order: 0x80000001
    // becomes 0x00000003 before the XOR. With a single block the result is that block's CRC.
    combined = ((combined << 1) | (combined >> 31)) ^ crc;
    encode_block(w.rle, in_use, crc, out, opt, w);
    pos += consumed;
  }
  // Empty input skips the loop and comes straight here, giving 4 header bytes, 6 of magic and a
  // zero CRC, 14 in all.
  out.put(0x177245, 24);
  out.put(0x385090, 24);
  out.put32(combined);
  out.finish();
  // A member is not moved implicitly on return; without std::move the whole stream would be
  // copied.
  return std::move(out.bytes);
}

// Stream reader sharing its accumulator with the Huffman decoder.
struct BitSource {
  const uint8_t* p;
  const uint8_t* end;
  // Same layout as in BitSink: pending bits at the top, zeros below, which the OR in get relies
  // on.
  uint32_t acc = 0;
  int32_t bits = 0;

  // n <= 24.
  uint32_t get(int n) {
    // At most 23 bits are pending when a byte is added, so the shift stays positive and nothing
    // overflows. With bits = 3 and n = 8 the byte is shifted by 21, bits becomes 11, and 3 remain
    // after the read.
    while (bits < n) {
      check(p < end, "unexpected end of stream");
      acc |= static_cast<uint32_t>(*p++) << (24 - bits);
      bits += 8;
    }
    const uint32_t v = acc >> (32 - n);
    acc <<= n;
    bits -= n;
    return v;
  }
  uint32_t get32() {
    // Read in a statement of its own, because the operands of | have no fixed evaluation order and
    // the halves could be swapped.
    const uint32_t hi = get(16);
    return (hi << 16) | get(16);
  }
  int32_t left() const { return static_cast<int32_t>(end - p); }
};

struct DecoderScratch {
  Bytes huff_state, block, bwt_out, work;
  std::vector<uint16_t> symbols;
};

// Decodes one block after its magic; appends the bytes to out, returns the CRC.
inline uint32_t decode_block(BitSource& in, int level, Bytes& out, DecoderScratch& w) {
  const int32_t max_block = level * 100000;
  const uint32_t stored_crc = in.get32();
  check(in.get(1) == 0, "randomised blocks are not produced any more");
  const int32_t index = static_cast<int32_t>(in.get(24));
  uint8_t in_use[256] = {};
  const uint32_t ranges = in.get(16);
  int32_t dict = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(ranges & (0x8000u >> i))) continue;
    const uint32_t m = in.get(16);
    for (int j = 0; j < 16; ++j)
      if (m & (0x8000u >> j)) {
        in_use[i * 16 + j] = 1;
        ++dict;
      }
  }
  check(dict > 0, "empty symbol map");
  int32_t size = 0;
  check_status(veksDecodeHuffGetSize_BZ2_8u16u(max_block, &size), StatusOk, "huff size");
  w.huff_state.resize(static_cast<size_t>(size));
  auto* st = reinterpret_cast<MultiTableDecoderState*>(w.huff_state.data());
  check_status(veksDecodeHuffInit_BZ2_8u16u(dict + 2, st), StatusOk, "huff init");
  // Starts as exhausted so that the loop runs at least once. If the library wants more input and
  // none is left, the check throws instead of looping.
  Status s = StatusSrcExhausted;
  while (s == StatusSrcExhausted) {
    check(in.p < in.end, "stream ends in a context");
    int32_t len = in.left();
    s = veksUnpackHuffContext_BZ2_8u16u(&in.acc, &in.bits, &in.p, &len, st);
  }
  check_status(s, StatusOk, "context");
  w.symbols.resize(static_cast<size_t>(max_block) + 2);
  int32_t got = 0;
  for (;;) {
    int32_t len = in.left();
    // room goes in as free slots and comes back as symbols stored. One slot beyond the largest
    // block is offered, and a block that fills it without ending is rejected on the next pass.
    int32_t room = max_block + 1 - got;
    check(room > 0, "block too long");
    s = veksDecodeHuff_BZ2_8u16u(&in.acc, &in.bits, &in.p, &len, w.symbols.data() + got, &room, st);
    got += room;
    if (s == StatusOk) break;
    check(s == StatusSrcExhausted && in.p < in.end, "codes: status " + std::to_string(s));
  }
  w.block.resize(static_cast<size_t>(max_block));
  int32_t m = 0;
  if (got > 0) {
    const uint16_t* syms = w.symbols.data();
    int32_t syms_left = got;
    m = max_block;
    check_status(veksDecodeZ1Z2_BZ2_16u8u(&syms, &syms_left, w.block.data(), &m), StatusOk, "zero-run");
  }
  // An empty block leaves m at 0 and is refused here. The index comes from 24 free bits of the
  // stream, so it must be bounded by m before the inverse transform uses it.
  check(m > 0 && index < m, "bad block length or origin");
  alignas(8) uint8_t mtf[256];
  auto* table = reinterpret_cast<MoveToFrontTable*>(mtf);
  check_status(veksMTFInit_8u(table), StatusOk, "mtf init");
  check_status(veksMTFInv_8u(w.block.data(), w.block.data(), m, table), StatusOk, "mtf");
  // Undoes the reduction after move-to-front, mirroring the encoder's order: with a, b and n in
  // use, rank 2 becomes 'n' again.
  check_status(veksExpandDictionary_8u_I(in_use, w.block.data(), m, dict), StatusOk, "expand");
  w.bwt_out.resize(static_cast<size_t>(m));
  if (m <= 32768 && (m & 1)) {
    // Odd short blocks through the small-block inverse, the rest through
    // the large one, so both meet real streams.
    check_status(veksBWTGetSize_SmallBlock_8u(m, &size), StatusOk, "inverse size");
    w.work.resize(static_cast<size_t>(size));
    check_status(veksBWTInv_SmallBlock_8u(w.block.data(), w.bwt_out.data(), m, index, w.work.data()), StatusOk,
                 "inverse bwt");
  } else {
    check_status(veksBWTInvGetSize_8u(m, &size), StatusOk, "inverse size");
    w.work.resize(static_cast<size_t>(size));
    check_status(veksBWTInv_8u(w.block.data(), w.bwt_out.data(), m, index, w.work.data()), StatusOk, "inverse bwt");
  }
  // Exact decoded size from the run structure (four equal bytes, then a
  // count), plus one byte so that a full destination means an error.
  size_t decoded = 0;
  {
    const uint8_t* b = w.bwt_out.data();
    int run = 0;
    for (int32_t i = 0; i < m; ++i) {
      // The byte after four equal ones is a count and not data: a a a a 3 stands for 4 + 3 = 7
      // bytes.
      if (run == 4) {
        decoded += b[i];
        run = 0;
        continue;
      }
      // The run > 0 test stops a count from pairing with the next byte. In A A A A 65 A the count
      // equals 'A', yet the last A starts a new run, and the total is 4 + 65 + 1 = 70.
      run = (i > 0 && run > 0 && b[i] == b[i - 1]) ? run + 1 : 1;
      ++decoded;
    }
  }
  const size_t old = out.size();
  const size_t room = decoded + 1;
  out.resize(old + room);
  const uint8_t* rs = w.bwt_out.data();
  int32_t rs_len = m;
  int32_t n = static_cast<int32_t>(room);
  check_status(veksDecodeRLE_BZ2_8u(&rs, &rs_len, out.data() + old, &n), StatusOk, "rle");
  // The output must be cut to its real length before the CRC, which covers just this block's
  // bytes.
  out.resize(old + static_cast<size_t>(n));
  const uint32_t crc = bz2_crc(out.data() + old, static_cast<size_t>(n));
  check(crc == stored_crc, "block CRC mismatch");
  return crc;
}

// Decodes one or more concatenated streams.
inline Bytes decompress(const uint8_t* data, size_t n) {
  Bytes out;
  DecoderScratch w;
  BitSource in{data, data + n};
  // The body runs at least once, so zero-length input throws instead of returning an empty result.
  do {
    // && evaluates left to right, so the three reads keep their order and stop at the first
    // mismatch.
    check(in.get(8) == 'B' && in.get(8) == 'Z' && in.get(8) == 'h', "not a .bz2 stream");
    const int level = static_cast<int>(in.get(8)) - '0';
    check(level >= 1 && level <= 9, "bad block size");
    uint32_t combined = 0;
    for (;;) {
      const uint32_t hi = in.get(24);
      const uint32_t lo = in.get(24);
      if (hi == 0x314159 && lo == 0x265359) {
        const uint32_t crc = decode_block(in, level, out, w);
        // Must fold exactly as compress does, in stream order, or the check against the trailer
        // fails.
        combined = ((combined << 1) | (combined >> 31)) ^ crc;
      } else {
        check(hi == 0x177245 && lo == 0x385090, "bad block magic");
        check(in.get32() == combined, "stream CRC mismatch");
        break;
      }
    }
    // Padding to a byte; whole pending bytes belong to a following stream.
    if (in.bits % 8) in.get(in.bits % 8);
    // Steps back over whole bytes already taken into acc, so the next stream's header is read from
    // its first byte. acc is then cleared, because get ORs new bytes into it.
    in.p -= in.bits / 8;
    in.acc = 0;
    in.bits = 0;
  } while (in.p < in.end);
  return out;
}

}  // namespace zrbz2
