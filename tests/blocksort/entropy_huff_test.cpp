// Multi-table Huffman encoder and decoder: context bits, table choices,
// length limits, round trips under every chunking, and hostile contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "blocksort/entropy_internal.h"
#include "support/bit_writer.h"
#include "support/guarded.h"
#include "support/test_data.h"
#include "zeroro.h"

namespace {

using Symbols = std::vector<uint16_t>;
using zrtest::Bytes;

// MSB-first bit strings for hand-made contexts and for reading results.
using Bits = zrtest::MsbBitWriter;

// The pending bits sit at the top of `acc`, so they are shifted down before being appended. The
// guard on zero matters because a shift of a 32-bit value by 32 is undefined.
Bits bits_of(const Bytes& bytes, uint32_t acc, int acc_bits) {
  Bits b;
  for (uint8_t x : bytes) b.put(x, 8);
  if (acc_bits > 0) b.put(acc >> (32 - acc_bits), acc_bits);
  return b;
}

std::vector<uint32_t> frequencies(const Symbols& s, int alphabet) {
  std::vector<uint32_t> f(static_cast<size_t>(alphabet));
  for (uint16_t x : s) ++f[x];
  return f;
}

// Owns the raw memory that the encoder treats as its state. The library gives the size for
// `max_symbols`, so a block must not be initialised with more symbols than it was built for.
struct EncoderBlock {
  std::vector<uint8_t> raw;
  explicit EncoderBlock(int32_t max_symbols) {
    int32_t size = 0;
    EXPECT_EQ(veksEncodeHuffGetSize_BZ2_16u8u(max_symbols, &size), StatusOk);
    raw.resize(static_cast<size_t>(size));
  }
  MultiTableEncoderState* get() { return reinterpret_cast<MultiTableEncoderState*>(raw.data()); }
  const veks::blocksort::EncoderState& view() { return *get(); }
};

// Context plus codes, with the pending bits written out, zero-padded to a
// byte; `tail_bytes` zero bytes follow (a real stream always has more bits
// after a block).
Bytes encode_block(const Symbols& syms, int alphabet, size_t tail_bytes = 4) {
  EncoderBlock st(static_cast<int32_t>(syms.size()));
  const std::vector<uint32_t> freq = frequencies(syms, alphabet);
  EXPECT_EQ(veksEncodeHuffInit_BZ2_16u8u(alphabet, freq.data(), syms.data(), static_cast<int32_t>(syms.size()),
                                         st.get()),
            StatusOk);
  // Codes take at most 17 bits, so three bytes per symbol leave spare room, which also covers a
  // selector for each 50 symbols. The fixed 8000 is there for the context of short inputs.
  Bytes out(syms.size() * 3 + 8000);
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  // `n` goes in as the room in bytes and comes back as the bytes written. Up to 32 further bits
  // may still wait in `acc`.
  int32_t n = static_cast<int32_t>(out.size());
  EXPECT_EQ(veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, out.data(), &n, st.get()), StatusOk);
  size_t used = static_cast<size_t>(n);
  const uint16_t* src = syms.data();
  int32_t src_len = static_cast<int32_t>(syms.size());
  n = static_cast<int32_t>(out.size() - used);
  // The same `acc` and `acc_bits` continue from the context call, because the first code starts at
  // the very next bit and not on a byte boundary.
  EXPECT_EQ(veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &src, &src_len, out.data() + used, &n, st.get()), StatusOk);
  EXPECT_EQ(src_len, 0);
  used += static_cast<size_t>(n);
  out.resize(used);
  // Takes the top byte each time. With 11 bits pending it emits two bytes, the second holding
  // three stream bits, and `acc_bits` ends at -5, which stops the loop.
  for (; acc_bits > 0; acc_bits -= 8, acc <<= 8) out.push_back(static_cast<uint8_t>(acc >> 24));
  out.insert(out.end(), tail_bytes, 0);
  return out;
}

struct DecoderBlock {
  std::vector<uint8_t> raw;
  explicit DecoderBlock(int alphabet, int32_t max_symbols = 1000) {
    int32_t size = 0;
    EXPECT_EQ(veksDecodeHuffGetSize_BZ2_8u16u(max_symbols, &size), StatusOk);
    raw.resize(static_cast<size_t>(size));
    // Must come after the resize, since `get()` points into `raw` and initialisation writes there.
    EXPECT_EQ(veksDecodeHuffInit_BZ2_8u16u(alphabet, get()), StatusOk);
  }
  MultiTableDecoderState* get() { return reinterpret_cast<MultiTableDecoderState*>(raw.data()); }
};

struct Decoded {
  Status status = StatusOk;
  Symbols symbols;  // end-of-block symbol excluded
  size_t bit_position = 0;  // stream bits consumed (bytes taken minus bits pending)
};

// Feeds `in_step` bytes per call and gives `out_step` symbols of room.
Decoded decode_block(const Bytes& in, int alphabet, size_t in_step, int32_t out_step) {
  // Room for 2^20 symbols exceeds the largest block decoded in these tests, the 514,229 symbols of
  // the length-limit test.
  DecoderBlock st(alphabet, 1 << 20);
  Decoded d;
  uint32_t acc = 0;
  int32_t acc_bits = 0;
  size_t pos = 0;
  Status s = StatusSrcExhausted;
  while (s == StatusSrcExhausted) {
    // Checked before the call because a source length of zero is refused with StatusBadSize, which
    // would hide the fact that the input simply ran out.
    if (pos >= in.size()) return {StatusSrcExhausted, {}, pos};
    const uint8_t* src = in.data() + pos;
    int32_t len = static_cast<int32_t>(std::min(in_step, in.size() - pos));
    // Progress within the context lives in the state, `acc` and `acc_bits`, so the loop only has
    // to pass the next bytes until the status stops being StatusSrcExhausted.
    s = veksUnpackHuffContext_BZ2_8u16u(&acc, &acc_bits, &src, &len, st.get());
    pos = static_cast<size_t>(src - in.data());
  }
  if (s != StatusOk) return {s, {}, pos};
  // One element more than the room offered: the decoder stores the end-of-block symbol just after
  // the symbols it counts, even when those fill the whole room.
  Symbols chunk(static_cast<size_t>(out_step) + 1);
  for (;;) {
    const uint8_t* src = in.data() + pos;
    int32_t len = static_cast<int32_t>(std::min(in_step, in.size() - pos));
    int32_t room = out_step;
    s = veksDecodeHuff_BZ2_8u16u(&acc, &acc_bits, &src, &len, chunk.data(), &room, st.get());
    pos = static_cast<size_t>(src - in.data());
    // Negative statuses are errors. Output of the failing call is dropped, while symbols from
    // earlier calls are kept.
    if (s < 0) return {s, d.symbols, pos};
    // Done before the other statuses are looked at, because a call that stops on a full
    // destination or an empty source has still delivered `room` valid symbols.
    d.symbols.insert(d.symbols.end(), chunk.begin(), chunk.begin() + room);
    if (s == StatusOk) {
      EXPECT_EQ(chunk[static_cast<size_t>(room)], alphabet - 1);  // stored, not counted
      break;
    }
    if (s == StatusSrcExhausted && pos >= in.size()) return {s, d.symbols, pos};
  }
  // How many bytes were taken early depends on the chunking, but bytes taken minus bits still
  // pending does not. With 10 bytes taken and 13 bits pending the position is 67.
  d.bit_position = pos * 8 - static_cast<size_t>(acc_bits);
  return d;
}

// A symbol stream shaped like MTF/zero-run output, ending in its
// end-of-block symbol.
Symbols block_symbols(size_t n, int alphabet, uint32_t seed) {
  zrtest::Rng rng(seed);
  Symbols s;
  // Produces n - 1 ordinary symbols, so the end-of-block symbol pushed last brings the total to n.
  // For n = 1 the loop does not run and the block is that symbol alone.
  for (size_t i = 0; i + 1 < n; ++i) {
    const uint32_t r = rng.below(100);
    // Half the draws give 0 or 1, three in ten give 2 to 5, and the rest are spread over the
    // alphabet without its last value.
    uint32_t v = r < 50 ? rng.below(2) : r < 80 ? 2 + rng.below(4) : rng.below(static_cast<uint32_t>(alphabet - 1));
    // Drifting statistics so that several tables pay off.
    if ((i / 700) % 2 && v < 2) v = static_cast<uint32_t>(alphabet - 2);
    // The clamp keeps alphabet - 1 free for the end of the block. With three symbols, a drawn 5
    // becomes 1; without the clamp it would lie outside the alphabet.
    s.push_back(static_cast<uint16_t>(std::min<uint32_t>(v, static_cast<uint32_t>(alphabet - 2))));
  }
  s.push_back(static_cast<uint16_t>(alphabet - 1));
  return s;
}

TEST(MultiTableEncoder, ThreeSymbolContextBits) {
  const Symbols syms{0, 1, 2};
  // The expected string reads: two tables, one selector, selector value 0, then two equal tables.
  // Each starts at length 2, keeps it for symbols 0 and 1 with a lone 0 bit, and steps down once
  // (11) to length 1 for symbol 2. That is 3 + 15 + 1 + 2 * 10 = 39 bits.
  const Bytes out = encode_block(syms, 3, 0);
  EXPECT_EQ(bits_of(out, 0, 0).str(3 + 15 + 1 + 2 * 10),
            "010" "000000000000001" "0" "00010" "0" "0" "11" "0" "00010" "0" "0" "11" "0");
}

TEST(MultiTableEncoder, TableAndSelectorCounts) {
  struct Case {
    int32_t symbols;
    int tables;
    int selectors;
  };
  // The sizes sit on both sides of the steps at 200, 600, 1200 and 2400 symbols, where one more
  // table is used. Selectors are the symbol count divided by 50, rounded up: 51 gives 2 and 199
  // gives 4.
  for (const Case c : {Case{50, 2, 1}, Case{51, 2, 2}, Case{199, 2, 4}, Case{200, 3, 4}, Case{599, 3, 12},
                       Case{600, 4, 12}, Case{1199, 4, 24}, Case{1200, 5, 24}, Case{2399, 5, 48},
                       Case{2400, 6, 48}}) {
    const Symbols syms = block_symbols(static_cast<size_t>(c.symbols), 20, 5);
    const Bits b = bits_of(encode_block(syms, 20, 0), 0, 0);
    EXPECT_EQ(std::stoi(b.str(3), nullptr, 2), c.tables) << c.symbols;
    EXPECT_EQ(std::stoi(b.str(18).substr(3), nullptr, 2), c.selectors) << c.symbols;
  }
}

// Kraft sum of a table's lengths, scaled by 2^17 (complete code: 2^17).
uint64_t kraft17(const uint8_t* lengths, int n) {
  // Lengths 2, 2, 1 add 2^15 + 2^15 + 2^16 = 2^17, a complete code. A length above 17 would make
  // the shift count negative, which is undefined.
  uint64_t k = 0;
  for (int s = 0; s < n; ++s) k += uint64_t{1} << (17 - lengths[s]);
  return k;
}

TEST(MultiTableEncoder, LengthsLimitedTo17AndComplete) {
  // Fibonacci-like weights give a natural code far deeper than 17 bits.
  const int alphabet = 40;
  Symbols syms;
  uint64_t a = 1, b = 1;
  for (int s = 0; s < 27; ++s) {
    // Symbol s is repeated as often as its Fibonacci weight: 1, 1, 2, 3, 5 and so on up to 196,418
    // for symbol 26. Symbols 27 to 38 never occur and must still receive codes.
    syms.insert(syms.end(), static_cast<size_t>(a), static_cast<uint16_t>(s));
    const uint64_t c = a + b;
    a = b;
    b = c;
  }
  // The groups of 50 each see a mixture; shuffle deterministically so every
  // table gets deep statistics.
  zrtest::Rng rng(3);
  for (size_t i = syms.size() - 1; i > 0; --i) std::swap(syms[i], syms[rng.below(static_cast<uint32_t>(i + 1))]);
  // Added after the shuffle so that it stays last; anywhere else the decoder would end the block
  // early.
  syms.push_back(alphabet - 1);
  // A separate state from the one inside `encode_block`, so that the chosen lengths can be read
  // directly.
  EncoderBlock st(static_cast<int32_t>(syms.size()));
  const std::vector<uint32_t> freq = frequencies(syms, alphabet);
  ASSERT_EQ(veksEncodeHuffInit_BZ2_16u8u(alphabet, freq.data(), syms.data(), static_cast<int32_t>(syms.size()),
                                         st.get()),
            StatusOk);
  const auto& v = st.view();
  int deepest = 0;
  for (int t = 0; t < v.table_count; ++t) {
    EXPECT_EQ(kraft17(v.lengths[t], alphabet), uint64_t{1} << 17) << t;
    for (int s = 0; s < alphabet; ++s) {
      EXPECT_GE(v.lengths[t][s], 1);
      EXPECT_LE(v.lengths[t][s], 17);
      deepest = std::max<int>(deepest, v.lengths[t][s]);
    }
  }
  // Shows that the limit was really reached. Without this, input that produced only shallow codes
  // would pass the range checks and prove nothing.
  EXPECT_EQ(deepest, 17);
  const Bytes out = encode_block(syms, alphabet);
  const Decoded d = decode_block(out, alphabet, out.size(), 1 << 20);
  ASSERT_EQ(d.status, StatusOk);
  syms.pop_back();
  EXPECT_EQ(d.symbols, syms);
}

TEST(MultiTableEncoder, UnusedSymbolsStillGetCodes) {
  const Symbols syms{5, 5, 5, 5, 9};
  EncoderBlock st(5);
  const std::vector<uint32_t> freq = frequencies(syms, 10);
  ASSERT_EQ(veksEncodeHuffInit_BZ2_16u8u(10, freq.data(), syms.data(), 5, st.get()), StatusOk);
  // The sum runs over all ten symbols although only two occur. A length of 0 for an unused symbol
  // would add a full 2^17 by itself and break the equality. Five symbols are below the 200 step,
  // hence two tables.
  for (int t = 0; t < 2; ++t) EXPECT_EQ(kraft17(st.view().lengths[t], 10), uint64_t{1} << 17);
}

TEST(MultiTableEncoder, RejectsOutOfRangeInput) {
  const Symbols syms{0, 1, 2, 3};
  const std::vector<uint32_t> freq{1, 1, 1, 1};
  EncoderBlock st(100);
  auto init = [&](int alphabet, const Symbols& s) {
    return veksEncodeHuffInit_BZ2_16u8u(alphabet, freq.data(), s.data(), static_cast<int32_t>(s.size()), st.get());
  };
  EXPECT_EQ(init(1, syms), StatusBadSize);
  // `freq` holds only four counters, so this size has to be refused before the table is read.
  EXPECT_EQ(init(259, syms), StatusBadSize);
  EXPECT_EQ(init(3, syms), StatusBadSize);  // symbol 3 >= alphabet 3
  EXPECT_EQ(veksEncodeHuffInit_BZ2_16u8u(4, freq.data(), syms.data(), 0, st.get()), StatusBadSize);
  // This count needs 32,768 selectors, one more than the 15-bit field can state. `syms` has just
  // four elements, so the refusal must also come before the symbols are read.
  EXPECT_EQ(veksEncodeHuffInit_BZ2_16u8u(4, freq.data(), syms.data(), 50 * 32767 + 1, st.get()), StatusBadSize);
  EXPECT_EQ(veksEncodeHuffInit_BZ2_16u8u(4, nullptr, syms.data(), 4, st.get()), StatusNullPtr);
  // Leaves a valid state with four symbols and one selector, which the encode and pack checks
  // below depend on.
  ASSERT_EQ(init(4, syms), StatusOk);

  uint8_t out[64];
  uint32_t acc = 0;
  int32_t acc_bits = 0, room = 64;
  const Symbols too_many(51, 0);
  const uint16_t* src = too_many.data();
  int32_t len = 51;  // one selector covers 50
  EXPECT_EQ(veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &src, &len, out, &room, st.get()), StatusBadSize);
  const Symbols bad{0, 4};
  src = bad.data();
  len = 2;
  EXPECT_EQ(veksEncodeHuff_BZ2_16u8u(&acc, &acc_bits, &src, &len, out, &room, st.get()), StatusBadSize);
  // The accumulator has 32 bits, so 33 pending bits cannot exist.
  acc_bits = 33;
  EXPECT_EQ(veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, out, &room, st.get()), StatusBadSize);

  int32_t size = 0;
  EXPECT_EQ(veksEncodeHuffGetSize_BZ2_16u8u(0, &size), StatusBadSize);
  EXPECT_EQ(veksEncodeHuffGetSize_BZ2_16u8u(INT32_MAX, &size), StatusOk);
  // INT32_MAX / 50 is 42,949,672 and a remainder, so 42,949,673 groups. Doubled, plus 7764, that
  // gives 85,907,110, which still fits the 32-bit result.
  EXPECT_EQ(size, 2 * ((INT32_MAX / 50) + 1) + 7764);
  MultiTableEncoderState* owned = reinterpret_cast<MultiTableEncoderState*>(1);
  EXPECT_EQ(veksEncodeHuffInitAlloc_BZ2_16u8u(3, 4, freq.data(), syms.data(), 4, &owned), StatusBadSize);
  // ASSERT and not EXPECT: on failure the test has to stop before the made-up pointer value 1
  // could reach the free call.
  ASSERT_EQ(veksEncodeHuffInitAlloc_BZ2_16u8u(4, 4, freq.data(), syms.data(), 4, &owned), StatusOk);
  veksEncodeHuffFree_BZ2_16u8u(owned);
}

TEST(MultiTableEncoder, FullDestinationStopsAtASymbolBoundary) {
  const Symbols syms = block_symbols(3000, 30, 11);
  const Bytes whole = encode_block(syms, 30, 0);
  EncoderBlock st(3000);
  const std::vector<uint32_t> freq = frequencies(syms, 30);
  ASSERT_EQ(veksEncodeHuffInit_BZ2_16u8u(30, freq.data(), syms.data(), 3000, st.get()), StatusOk);
  // A context that does not fit: 33, and never more than 32 bits pending.
  uint8_t small[8];
  uint32_t acc = 0;
  int32_t acc_bits = 0, room = 8;
  // 3000 symbols mean 60 selectors and six tables. Even at one bit per selector and per symbol
  // length the context needs 18 + 60 + 6 * 35 = 288 bits, against 64 bits of room and 32 pending.
  EXPECT_EQ(veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, small, &room, st.get()), StatusDstFull);
  EXPECT_LE(acc_bits, 32);

  Bytes out(whole.size());
  // The failed attempt left its own bits pending, so packing starts again from an empty
  // accumulator. The state itself is reused.
  acc = 0;
  acc_bits = 0;
  int32_t n = static_cast<int32_t>(out.size());
  ASSERT_EQ(veksPackHuffContext_BZ2_16u8u(&acc, &acc_bits, out.data(), &n, st.get()), StatusOk);
  // Only whole bytes count here. The context bits still in `acc` belong to the byte of `whole` at
  // this offset, which is why the comparison below can start there.
  const size_t context_bytes = static_cast<size_t>(n);
  for (size_t room_bytes : {size_t{1}, size_t{5}, size_t{777}}) {
    // Each room works on copies, so every pass starts from the same point right after the context.
    uint32_t a = acc;
    int32_t ab = acc_bits;
    const uint16_t* src = syms.data();
    int32_t len = 3000;
    int32_t r = static_cast<int32_t>(room_bytes);
    Bytes part(room_bytes);
    ASSERT_EQ(veksEncodeHuff_BZ2_16u8u(&a, &ab, &src, &len, part.data(), &r, st.get()), StatusDstFull);
    EXPECT_EQ(r, static_cast<int32_t>(room_bytes));
    EXPECT_GT(len, 0);
    // The source pointer and the remaining length must move together, otherwise a caller could not
    // resume from them.
    EXPECT_EQ(src - syms.data() + len, 3000);
    EXPECT_LE(ab, 32);
    // What was written, plus the pending bits, is a prefix of the whole.
    const Bits got = bits_of(part, a, ab);
    const Bits all = bits_of(Bytes(whole.begin() + static_cast<long>(context_bytes), whole.end()), 0, 0);
    const std::string g = got.str(got.bit_count());
    EXPECT_EQ(all.str(g.size()), g);
  }
}

TEST(MultiTableCoder, RoundTripUnderEveryChunking) {
  struct Case {
    size_t symbols;
    int alphabet;
  };
  // One symbol is a block with only its end marker, 50 and 51 lie on both sides of a group
  // boundary, and 258 is the largest alphabet accepted.
  for (const Case c : {Case{1, 2}, Case{2, 3}, Case{50, 4}, Case{51, 4}, Case{1234, 60}, Case{5000, 258}}) {
    Symbols syms = block_symbols(c.symbols, c.alphabet, static_cast<uint32_t>(c.symbols));
    const Bytes enc = encode_block(syms, c.alphabet);
    const Decoded whole = decode_block(enc, c.alphabet, enc.size(), 1 << 20);
    ASSERT_EQ(whole.status, StatusOk) << c.symbols;
    syms.pop_back();
    EXPECT_EQ(whole.symbols, syms) << c.symbols;
    // Steps of eight bytes or more take the decoder's group-at-a-time loop;
    // rooms of 37 and 49 stop it inside a group.
    const std::pair<size_t, int32_t> chunkings[] = {{1, 1}, {1, 49}, {3, 50}, {7, 1 << 20}, {64, 49}, {1 << 20, 37}};
    for (const auto& [in_step, out_step] : chunkings) {
      if (c.symbols > 1300 && in_step == 1 && out_step == 1) continue;  // bounded run time
      const Decoded d = decode_block(enc, c.alphabet, in_step, out_step);
      ASSERT_EQ(d.status, StatusOk) << c.symbols << " " << in_step << " " << out_step;
      EXPECT_EQ(d.symbols, syms);
      // Equal symbols alone would not show a decoder that took too many or too few bits at the end
      // of the block; whatever follows in the stream depends on this position.
      EXPECT_EQ(d.bit_position, whole.bit_position);
    }
  }
}

// ---- decoder on hand-made contexts ------------------------------------------

// Table header + selectors + for each table the lengths, delta-coded.
Bits context(int tables, const std::vector<int>& mtf_selectors, const std::vector<std::vector<int>>& lengths) {
  Bits b;
  b.put(static_cast<uint32_t>(tables), 3);
  b.put(static_cast<uint32_t>(mtf_selectors.size()), 15);
  // Writes j one-bits and a closing zero: j = 2 gives 110.
  for (int j : mtf_selectors) b.put(((1u << j) - 1) << 1, j + 1);
  for (const auto& t : lengths) {
    // The running length starts at the first symbol's own length and carries over from symbol to
    // symbol. Each 10 raises it, each 11 lowers it and 0 accepts it, so 2, 2, 1 becomes 00010 0 0
    // 11 0.
    int cur = t[0];
    b.put(static_cast<uint32_t>(cur), 5);
    for (int len : t) {
      for (; cur < len; ++cur) b.put(2, 2);
      for (; cur > len; --cur) b.put(3, 2);
      b.put(0, 1);
    }
  }
  return b;
}

struct UnpackResult {
  Status status;
  size_t consumed;
  uint32_t acc;
  int32_t acc_bits;
};

UnpackResult unpack(const Bits& b, int alphabet, MultiTableDecoderState* st) {
  Bytes in = b.bytes();
  // The extra zero bytes keep the decoder from running out of input, so that a bad context shows
  // up as StatusBadCode and not as exhaustion.
  in.resize(in.size() + 8, 0);
  const uint8_t* src = in.data();
  int32_t len = static_cast<int32_t>(in.size());
  uint32_t acc = 0x12345678;  // garbage below the (zero) pending bits is ignored
  int32_t acc_bits = 0;
  const Status s = veksUnpackHuffContext_BZ2_8u16u(&acc, &acc_bits, &src, &len, st);
  (void)alphabet;
  return {s, static_cast<size_t>(src - in.data()), acc, acc_bits};
}

TEST(MultiTableDecoder, RejectsBadContextsLeavingPositionsUnchanged) {
  const std::vector<int> l3{2, 2, 1};
  struct Case {
    const char* what;
    Bits bits;
  };
  Bits mixed;  // symbol 0 goes up then down
  mixed.put("010 000000000000001 0 00010 10 11 0 0 0");
  Bits too_long;  // a length reaching 21
  // Binary 10100 is 20, still allowed as a start; the step 10 then raises it to 21, which is
  // refused.
  too_long.put("010 000000000000001 0 10100 10 0");
  Bits big_selector;  // 2 tables, selector value 2
  big_selector.put("010 000000000000001 110");
  Bits seven_ones;
  seven_ones.put("110 000000000000001 1111111 0");
  // Apart from the defect named, the fields are kept plausible. The over-subscribed table has
  // three 1-bit codes, which would need 3/2 of the code space.
  const Case cases[] = {
      {"one table", context(1, {0}, {l3})},
      {"seven tables", context(7, {0}, {l3, l3, l3, l3, l3, l3, l3})},
      {"no selectors", context(2, {}, {l3, l3})},
      {"selector >= tables", big_selector},
      {"seven one-bits", seven_ones},
      {"start length 0", context(2, {0}, {{0, 1, 1}, l3})},
      {"start length 21", context(2, {0}, {{21, 1, 1}, l3})},
      {"length 21", too_long},
      {"up then down", mixed},
      {"over-subscribed", context(2, {0}, {{1, 1, 1}, l3})},
  };
  for (const Case& c : cases) {
    DecoderBlock st(3);
    const UnpackResult r = unpack(c.bits, 3, st.get());
    EXPECT_EQ(r.status, StatusBadCode) << c.what;
    // A refused context must leave the caller's source and bit count as they were, and the state
    // in phase 0, even though several fields were read before the error was found.
    EXPECT_EQ(r.consumed, 0u) << c.what;
    EXPECT_EQ(r.acc_bits, 0) << c.what;
    EXPECT_EQ(st.get()->phase, 0) << c.what;
  }
}

TEST(MultiTableDecoder, ContextSplitAtEveryByteEqualsOneCall) {
  const Symbols syms = block_symbols(2600, 40, 9);
  const Bytes enc = encode_block(syms, 40);
  DecoderBlock one(40);
  uint32_t acc1 = 0;
  int32_t bits1 = 0;
  const uint8_t* src = enc.data();
  int32_t len = static_cast<int32_t>(enc.size());
  ASSERT_EQ(veksUnpackHuffContext_BZ2_8u16u(&acc1, &bits1, &src, &len, one.get()), StatusOk);
  const size_t used1 = static_cast<size_t>(src - enc.data());

  DecoderBlock split(40);
  uint32_t acc = 0;
  int32_t bits = 0;
  size_t pos = 0;
  Status s = StatusSrcExhausted;
  while (s == StatusSrcExhausted) {
    ASSERT_LT(pos, enc.size());
    src = enc.data() + pos;
    len = 1;
    s = veksUnpackHuffContext_BZ2_8u16u(&acc, &bits, &src, &len, split.get());
    pos = static_cast<size_t>(src - enc.data());
  }
  ASSERT_EQ(s, StatusOk);
  // Same stream position (bytes taken minus bits still pending) and tables.
  EXPECT_EQ(pos * 8 - static_cast<size_t>(bits), used1 * 8 - static_cast<size_t>(bits1));
  const auto& a = *one.get();
  const auto& b = *split.get();
  // `resize` zero-fills both blocks, so table entries that the decoder leaves alone also compare
  // equal.
  EXPECT_EQ(0, std::memcmp(a.tables, b.tables, sizeof(a.tables)));
  EXPECT_EQ(0, std::memcmp(veks::blocksort::decoder_selectors(&a), veks::blocksort::decoder_selectors(&b),
                           static_cast<size_t>(a.selector_count)));
}

// Canonical codes for given lengths (as the decoder assigns them).
std::vector<uint32_t> canonical(const std::vector<int>& lengths) {
  int count[22] = {};
  for (int l : lengths) ++count[l];
  uint32_t next[22] = {};
  // The first code of each length follows from the shorter ones. For lengths 2, 2, 1: next[1] = 0
  // and next[2] = 2 * (0 + 1) = 2, so the codes are 10, 11 and 0. Equal lengths take rising codes
  // in symbol order.
  for (int l = 1; l < 21; ++l) next[l + 1] = 2 * (next[l] + count[l]);
  std::vector<uint32_t> codes;
  for (int l : lengths) codes.push_back(next[l]++);
  return codes;
}

TEST(MultiTableDecoder, CodeWith257LongCodesDecodes) {
  // One 1-bit code, 255 of 9 bits and two of 10: complete, 257 codes > 8 bits.
  std::vector<int> lengths(258, 9);
  // 1/2 + 255/512 + 2/1024 is exactly 1.
  lengths[0] = 1;
  lengths[256] = lengths[257] = 10;
  // The selectors are move-to-front positions: 0 picks table 0, 1 picks table 1, and the last 0
  // picks table 1 again, as it is now in front.
  Bits b = context(2, {0, 1, 0}, {lengths, lengths});  // 101 symbols: 3 groups
  const std::vector<uint32_t> codes = canonical(lengths);
  Symbols syms;
  // 257 is prime, so the hundred values are all different, and none equals the end-of-block symbol
  // 257.
  for (int i = 0; i < 100; ++i) syms.push_back(static_cast<uint16_t>((i * 37) % 257));
  syms.push_back(257);
  for (uint16_t s : syms) b.put(codes[s], lengths[s]);
  Bytes in = b.bytes();
  in.insert(in.end(), 4, 0);
  const Decoded d = decode_block(in, 258, 1, 7);
  ASSERT_EQ(d.status, StatusOk);
  syms.pop_back();
  EXPECT_EQ(d.symbols, syms);
}

TEST(MultiTableDecoder, StreamErrorsInSymbols) {
  // Incomplete code (lengths 2, 2, 3 for 3 symbols): the pattern 111 has no
  // symbol and is a stream error when met.
  const std::vector<int> lengths{2, 2, 3};
  Bits b = context(2, {0}, {lengths, lengths});
  // The codes are 00, 01 and 100. The first two bits decode as symbol 0, then 111 matches nothing.
  b.put("00 111");
  Bytes in = b.bytes();
  in.insert(in.end(), 4, 0xFF);
  Decoded d = decode_block(in, 3, in.size(), 10);
  EXPECT_EQ(d.status, StatusBadCode);

  // More symbols than the selectors cover.
  const std::vector<int> l2{1, 1};
  Bits c = context(2, {0}, {l2, l2});
  // All 60 bits are symbol 0, and the end marker 1 never comes. The single selector covers 50
  // symbols, so the 51st is the error; the room of 100 is not what stops the decoder.
  for (int i = 0; i < 60; ++i) c.put(0, 1);
  in = c.bytes();
  in.insert(in.end(), 4, 0);
  d = decode_block(in, 2, in.size(), 100);
  EXPECT_EQ(d.status, StatusBadCode);
}

TEST(MultiTableDecoder, HostileSelectorCountStaysInsideASmallState) {
  // 32,767 selectors against a state sized for one symbol: the selectors
  // beyond its room are read and dropped, never stored past its end.
  int32_t size = 0;
  ASSERT_EQ(veksDecodeHuffGetSize_BZ2_8u16u(1, &size), StatusOk);
  EXPECT_EQ(size, 18002 + 9300);
  zrtest::GuardedBuffer block(static_cast<size_t>(size + 7) / 8 * 8);  // states are 4-byte aligned
  auto* st = reinterpret_cast<MultiTableDecoderState*>(block.data());
  ASSERT_EQ(veksDecodeHuffInit_BZ2_8u16u(3, st), StatusOk);
  const std::vector<int> l3{2, 2, 1};
  // 32,767 is the most that the 15-bit count can express. Each selector is the two bits 10, so the
  // list alone takes 65,534 bits.
  const Bits b = context(2, std::vector<int>(32767, 1), {l3, l3});
  EXPECT_EQ(unpack(b, 3, st).status, StatusOk);
}

TEST(MultiTableDecoder, StateAndArgumentChecks) {
  DecoderBlock st(3);
  uint32_t acc = 0;
  int32_t bits = 0, one = 1, zero = 0, room = 4;
  const uint8_t byte = 0;
  const uint8_t* src = &byte;
  const uint8_t* nsrc = nullptr;
  uint16_t out[4];
  // Tables exist only after a complete context.
  EXPECT_EQ(veksDecodeHuff_BZ2_8u16u(&acc, &bits, &src, &one, out, &room, st.get()), StatusError);
  EXPECT_EQ(veksUnpackHuffContext_BZ2_8u16u(&acc, &bits, &nsrc, &one, st.get()), StatusNullPtr);
  EXPECT_EQ(veksUnpackHuffContext_BZ2_8u16u(&acc, &bits, &src, &zero, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeHuff_BZ2_8u16u(&acc, &bits, &src, &one, out, &zero, st.get()), StatusBadSize);
  st.get()->phase = 3;
  EXPECT_EQ(veksUnpackHuffContext_BZ2_8u16u(&acc, &bits, &src, &one, st.get()), StatusError);
  EXPECT_EQ(veksDecodeHuffInit_BZ2_8u16u(0, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeHuffInit_BZ2_8u16u(259, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeHuffInit_BZ2_8u16u(3, nullptr), StatusNullPtr);
  MultiTableDecoderState* owned = nullptr;
  ASSERT_EQ(veksDecodeHuffInitAlloc_BZ2_8u16u(2000000, 3, &owned), StatusOk);
  // One selector for each 50 symbols: 2,000,000 / 50 = 40,000.
  EXPECT_EQ(static_cast<veks::blocksort::DecoderState*>(owned)->selector_capacity, 40000);
  veksDecodeHuffFree_BZ2_8u16u(owned);
  EXPECT_EQ(veksDecodeHuffInitAlloc_BZ2_8u16u(0, 3, &owned), StatusBadSize);
}

TEST(MultiTableDecoder, TooFewPendingBitsAtTheEndIsExhaustion) {
  // The end-of-block code sits in the last bits with nothing after it: the
  // decoder wants 20 bits before each symbol, so it reports exhaustion.
  const Symbols syms{0, 1, 2};
  // The context takes 39 bits and the three codes 5, so with padding there are 6 bytes. Only 48 -
  // 39 = 9 bits remain after the context, fewer than 20, and not even the first symbol is decoded.
  const Bytes enc = encode_block(syms, 3, 0);
  const Decoded d = decode_block(enc, 3, enc.size(), 10);
  EXPECT_EQ(d.status, StatusSrcExhausted);
}

}  // namespace
