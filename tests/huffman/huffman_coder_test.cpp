// Byte Huffman encode and decode: exact streams on hand fixtures, round
// trips (one call, many calls, input one byte at a time, single values at
// every bit offset), codes of up to 32 bits, malformed tables and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "frame/platform.h"
#include "support/test_data.h"
#include "huffman/huffman_test_util.h"

namespace {

using hufftest::Lengths;
using hufftest::StateBlock;
using zrtest::Bytes;

std::vector<int32_t> freq_of(const Bytes& data) {
  std::vector<int32_t> f(256, 0);
  for (uint8_t b : data) ++f[b];
  return f;
}

// Encodes `data` in pieces of the given sizes (cycled), then Final.
Bytes encode(ByteHuffmanState* s, const Bytes& data, const std::vector<size_t>& pieces = {}) {
  Bytes out(data.size() * 4 + 16);
  size_t at = 0, written = 0, k = 0;
  while (at < data.size()) {
    size_t n = pieces.empty() ? data.size() : std::min(pieces[k++ % pieces.size()], data.size() - at);
    int32_t len = -1;
    EXPECT_EQ(veksEncodeHuff_8u(data.data() + at, static_cast<int32_t>(n), out.data() + written, &len, s), StatusOk);
    EXPECT_EQ(len % 4, 0);
    at += n;
    written += len;
  }
  int32_t len = -1;
  EXPECT_EQ(veksEncodeHuffFinal_8u(out.data() + written, &len, s), StatusOk);
  out.resize(written + len);
  return out;
}

// Decodes `count` values from `stream` handed over in pieces of at most
// `piece` bytes, each call with room for every value still expected. The
// stream sits against a guard page.
Bytes decode(ByteHuffmanState* s, const Bytes& stream, size_t count, size_t piece) {
  zrtest::GuardedBuffer src(stream.data(), stream.size());
  src.protect();
  Bytes out(count);
  size_t got = 0, at = 0;
  while (got < count && at < stream.size()) {
    const size_t n = std::min(piece, stream.size() - at);
    int32_t room = static_cast<int32_t>(count - got);
    EXPECT_EQ(veksDecodeHuff_8u(src.data() + at, static_cast<int32_t>(n), out.data() + got, &room, s), StatusOk);
    at += n;
    got += room;
  }
  out.resize(got);
  return out;
}

TEST(HuffmanCoder, ExactStreamsOfHandFixtures) {
  // Lengths 2, 2, 1 (codes 01, 00, 1): 2 0 1 2 -> 1 01 00 1 -> A4.
  std::vector<int32_t> freq(256, 0);
  freq[0] = 1;
  freq[1] = 1;
  freq[2] = 2;
  StateBlock st;
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), st.get()), StatusOk);
  const uint8_t src[] = {2, 0, 1, 2};
  uint8_t dst[8] = {};
  int32_t len = -1;
  ASSERT_EQ(veksEncodeHuff_8u(src, 4, dst, &len, st.get()), StatusOk);
  EXPECT_EQ(len, 0);
  ASSERT_EQ(veksEncodeHuffFinal_8u(dst, &len, st.get()), StatusOk);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(dst[0], 0xA4);
  // Final leaves the state alone: a second Final writes the same byte.
  dst[0] = 0;
  ASSERT_EQ(veksEncodeHuffFinal_8u(dst, &len, st.get()), StatusOk);
  EXPECT_EQ(dst[0], 0xA4);

  // Whole words: 32 one-bit codes of value 2 come out as FF FF FF FF.
  const Bytes twos(33, 2);
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), st.get()), StatusOk);
  ASSERT_EQ(veksEncodeHuff_8u(twos.data(), 33, dst, &len, st.get()), StatusOk);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(veks::load_u32be(dst), 0xFFFFFFFFu);
  ASSERT_EQ(veksEncodeHuffFinal_8u(dst, &len, st.get()), StatusOk);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(dst[0], 0x80);
}

TEST(HuffmanCoder, EncodeOneAtAnOffsetCarriesIntoTheNextByte) {
  Lengths l(256, 0);
  for (int v = 0; v < 32; ++v) l[v] = 5;  // value v gets 31 - v; value 5 -> 11010
  StateBlock st;
  ASSERT_EQ(veksDecodeHuffInit_8u(l.data(), st.get()), StatusOk);
  uint8_t dst[3] = {0xA4, 0x5A, 0x77};
  ASSERT_EQ(veksEncodeHuffOne_8u(5, dst, 6, st.get()), StatusOk);
  EXPECT_EQ(dst[0], 0xA7);  // 101001 kept, then 11
  EXPECT_EQ(dst[1], 0x40);  // 010, rest of the byte 0
  EXPECT_EQ(dst[2], 0x77);  // untouched
  EXPECT_EQ(veksEncodeHuffOne_8u(40, dst, 0, st.get()), StatusBadLength);
  EXPECT_EQ(veksEncodeHuffOne_8u(5, dst, 8, st.get()), StatusBadSize);
  EXPECT_EQ(veksEncodeHuffOne_8u(5, dst, -1, st.get()), StatusBadSize);
  EXPECT_EQ(veksEncodeHuffOne_8u(5, nullptr, 0, st.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuffOne_8u(5, dst, 0, nullptr), StatusNullPtr);
}

TEST(HuffmanCoder, EncodeRefusesBytesWithoutACode) {
  std::vector<int32_t> freq(256, 0);
  freq['a'] = 3;
  freq['b'] = 1;
  StateBlock st;
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), st.get()), StatusOk);
  // Leave a pending bit so the state would show a change.
  const uint8_t one[] = {'a'};
  int32_t len = -1;
  uint8_t dst[16];
  ASSERT_EQ(veksEncodeHuff_8u(one, 1, dst, &len, st.get()), StatusOk);
  const ByteHuffmanState before = *st.get();
  Bytes src(40, 'a');
  src[37] = 'c';
  std::memset(dst, 0xEE, sizeof dst);
  len = -1;
  EXPECT_EQ(veksEncodeHuff_8u(src.data(), 40, dst, &len, st.get()), StatusBadLength);
  EXPECT_EQ(len, -1);
  EXPECT_TRUE(std::all_of(dst, dst + 16, [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(std::memcmp(&before, st.get(), sizeof before), 0);

  EXPECT_EQ(veksEncodeHuff_8u(src.data(), 0, dst, &len, st.get()), StatusBadSize);
  EXPECT_EQ(veksEncodeHuff_8u(nullptr, 1, dst, &len, st.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuff_8u(src.data(), 1, nullptr, &len, st.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuff_8u(src.data(), 1, dst, nullptr, st.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuff_8u(src.data(), 1, dst, &len, nullptr), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuffFinal_8u(nullptr, &len, st.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuffFinal_8u(dst, nullptr, st.get()), StatusNullPtr);
  EXPECT_EQ(veksEncodeHuffFinal_8u(dst, &len, nullptr), StatusNullPtr);
}

TEST(HuffmanCoder, ZeroBitsDecodeAsTheAllZeroCode) {
  std::vector<int32_t> equal(256, 1);
  StateBlock st;
  ASSERT_EQ(veksEncodeHuffInit_8u(equal.data(), st.get()), StatusOk);
  ASSERT_EQ(veksDecodeHuffInit_8u(hufftest::lengths_of(st.get()).data(), st.get()), StatusOk);
  const uint8_t zeros[5] = {};
  uint8_t out[10] = {};
  int32_t room = 10;  // more room than bits: stops after five, StatusOk
  ASSERT_EQ(veksDecodeHuff_8u(zeros, 5, out, &room, st.get()), StatusOk);
  ASSERT_EQ(room, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 255);
}

TEST(HuffmanCoder, DecoderInitRejectsTablesThatAreNotPrefixCodes) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> lengths;
    Status expect;
  };
  const Row rows[] = {
      {"entry 33", {{0, 33}, {1, 1}}, StatusBadLength},
      {"entry -1", {{0, -1}, {1, 1}}, StatusBadLength},
      {"no code", {}, StatusBadLength},
      {"over-subscribed 1,1,1", {{0, 1}, {1, 1}, {2, 1}}, StatusBadLength},
      {"over-subscribed 2 x5", {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}, StatusBadLength},
      // The canonical codes would be 00 and 0: a prefix.
      {"gap below the longest 2,1", {{0, 2}, {1, 1}}, StatusBadLength},
      {"gap below the longest 3,3,1", {{0, 3}, {1, 3}, {2, 1}}, StatusBadLength},
      {"single value", {{7, 1}}, StatusOk},
      {"single 32-bit value", {{7, 32}}, StatusOk},
      {"gap at the top 2,2,2", {{0, 2}, {1, 2}, {2, 2}}, StatusOk},
      {"complete 1,2,3,3", {{0, 1}, {1, 2}, {2, 3}, {3, 3}}, StatusOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Lengths l(256, 0);
    for (auto [v, n] : row.lengths) l[v] = n;
    StateBlock st;
    EXPECT_EQ(veksDecodeHuffInit_8u(l.data(), st.get()), row.expect);
  }
  Lengths l(256, 0);
  StateBlock st;
  EXPECT_EQ(veksDecodeHuffInit_8u(nullptr, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuffInit_8u(l.data(), nullptr), StatusNullPtr);
}

TEST(HuffmanCoder, BitsThatNoCodeStartsWithAreReported) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> lengths;
    Bytes stream;
    Bytes expect;  // values before the bad bits
  };
  const Row rows[] = {
      // 00 01 10 11: codes of 2, 1, 0 and then the unused 11.
      {"2,2,2", {{0, 2}, {1, 2}, {2, 2}}, {0x1B}, {2, 1, 0}},
      {"single value", {{7, 1}}, {0x0F}, {7, 7, 7, 7}},
      {"single value first bit", {{7, 1}}, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      // Deep in a long stream, past the fast path's reach.
      {"late", {{7, 1}}, Bytes(40, 0), Bytes(320, 7)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Lengths l(256, 0);
    for (auto [v, n] : row.lengths) l[v] = n;
    Bytes stream = row.stream;
    if (std::string(row.name) == "late") stream.push_back(0xFF);
    for (int32_t cap : {1000, 600}) {
      StateBlock st;
      ASSERT_EQ(veksDecodeHuffInit_8u(l.data(), st.get()), StatusOk);
      zrtest::GuardedBuffer src(stream.data(), stream.size());
      Bytes out(cap);
      int32_t room = cap;
      EXPECT_EQ(veksDecodeHuff_8u(src.data(), static_cast<int32_t>(stream.size()), out.data(), &room, st.get()),
                StatusBadLength);
      out.resize(std::max(room, 0));
      EXPECT_EQ(out, row.expect);
      // The single-value decoder refuses the same bits.
      uint8_t v = 0xEE;
      Bytes padded = stream;
      padded.resize(stream.size() + 8, 0);
      const size_t bit = row.expect.size() * l[row.expect.empty() ? 7 : row.expect[0]];
      EXPECT_EQ(veksDecodeHuffOne_8u(padded.data() + bit / 8, static_cast<int32_t>(bit % 8), &v, st.get()),
                StatusBadLength);
      EXPECT_EQ(v, 0xEE);
    }
  }
}

TEST(HuffmanCoder, DecodersRefuseStatesNotBuiltForDecoding) {
  std::vector<int32_t> freq(256, 1);
  StateBlock st;
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), st.get()), StatusOk);
  const uint8_t src[8] = {};
  uint8_t out[8];
  int32_t room = 8;
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, out, &room, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuffOne_8u(src, 0, out, st.get()), StatusNullPtr);
  // A decoder state re-initialised as an encoder loses its tables.
  ASSERT_EQ(veksDecodeHuffInit_8u(hufftest::lengths_of(st.get()).data(), st.get()), StatusOk);
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, out, &room, st.get()), StatusOk);
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), st.get()), StatusOk);
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, out, &room, st.get()), StatusNullPtr);

  ASSERT_EQ(veksDecodeHuffInit_8u(hufftest::lengths_of(st.get()).data(), st.get()), StatusOk);
  room = 8;
  EXPECT_EQ(veksDecodeHuff_8u(src, 0, out, &room, st.get()), StatusBadSize);
  room = 0;
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, out, &room, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeHuff_8u(nullptr, 8, out, &room, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, nullptr, &room, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, out, nullptr, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuff_8u(src, 8, out, &room, nullptr), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuffOne_8u(src, 8, out, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeHuffOne_8u(src, -1, out, st.get()), StatusBadSize);
  EXPECT_EQ(veksDecodeHuffOne_8u(nullptr, 0, out, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuffOne_8u(src, 0, nullptr, st.get()), StatusNullPtr);
  EXPECT_EQ(veksDecodeHuffOne_8u(src, 0, out, nullptr), StatusNullPtr);
}

// Full check of one code over one input: stream size bound, table transport,
// decoding in one call and in small pieces, single values at every offset,
// and EncodeHuffOne writing the same stream as the buffer encoder.
void check_round_trip(const std::vector<int32_t>& freq, const Bytes& data, uint32_t seed) {
  StateBlock enc;
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), enc.get()), StatusOk);
  const Lengths lengths = hufftest::lengths_of(enc.get());
  const Bytes stream = encode(enc.get(), data);
  int32_t enc_size = 0, dec_size = 0;
  ASSERT_EQ(veksHuffGetDstBuffSize_8u(lengths.data(), static_cast<int32_t>(data.size()), &enc_size, &dec_size),
            StatusOk);
  EXPECT_LE(stream.size(), static_cast<size_t>(enc_size));

  zrtest::Rng rng(seed);
  std::vector<size_t> pieces;
  for (int i = 0; i < 16; ++i) pieces.push_back(1 + rng.below(i % 2 ? 7 : 300));
  ASSERT_EQ(veksEncodeHuffInit_8u(freq.data(), enc.get()), StatusOk);
  EXPECT_EQ(encode(enc.get(), data, pieces), stream);

  uint8_t packed[400];
  int32_t packed_len = sizeof packed;
  ASSERT_EQ(veksHuffLenCodeTablePack_8u(lengths.data(), packed, &packed_len), StatusOk);
  Lengths unpacked(256);
  ASSERT_EQ(veksHuffLenCodeTableUnpack_8u(packed, &packed_len, unpacked.data()), StatusOk);
  ASSERT_EQ(unpacked, lengths);

  StateBlock dec;
  for (size_t piece : {stream.size(), size_t{1}, size_t{3}, size_t{1000}}) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(veksDecodeHuffInit_8u(unpacked.data(), dec.get()), StatusOk);
    const size_t n = piece == 1 ? std::min<size_t>(data.size(), 4000) : data.size();
    const Bytes head(data.begin(), data.begin() + n);
    const size_t bytes = piece == 1 ? std::min(stream.size(), n * 4 + 8) : stream.size();
    Bytes got = decode(dec.get(), Bytes(stream.begin(), stream.begin() + bytes), n, piece);
    ASSERT_EQ(got, head);
  }
  // Room for fewer values than the stream holds: exactly that many.
  if (data.size() > 2) {
    ASSERT_EQ(veksDecodeHuffInit_8u(unpacked.data(), dec.get()), StatusOk);
    const size_t n = data.size() / 2 + 1;
    EXPECT_EQ(decode(dec.get(), stream, n, stream.size()), Bytes(data.begin(), data.begin() + n));
  }

  // Single values at whatever offset they fall. Each call may read
  // (offset + maxLength + 7) / 8 bytes; the stream is padded with zeros to
  // the furthest such byte and placed against a guard page.
  ASSERT_EQ(veksDecodeHuffInit_8u(unpacked.data(), dec.get()), StatusOk);
  const size_t n = std::min<size_t>(data.size(), 3000);
  size_t readable_end = 0, bit = 0;
  for (size_t i = 0; i < n; bit += lengths[data[i++]])
    readable_end = std::max(readable_end, bit / 8 + (bit % 8 + dec.get()->max_length + 7) / 8);
  Bytes padded = stream;
  padded.resize(std::max(readable_end, stream.size()), 0);
  zrtest::GuardedBuffer window(padded.data(), padded.size());
  Bytes one_by_one(padded.size() + 8, 0);
  bit = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(veksEncodeHuffOne_8u(data[i], one_by_one.data() + bit / 8, static_cast<int32_t>(bit % 8), dec.get()),
              StatusOk);
    uint8_t v = 0;
    ASSERT_EQ(veksDecodeHuffOne_8u(window.data() + bit / 8, static_cast<int32_t>(bit % 8), &v, dec.get()), StatusOk)
        << i;
    ASSERT_EQ(v, data[i]) << i;
    bit += lengths[data[i]];
  }
  one_by_one.resize((bit + 7) / 8);
  if (n == data.size()) EXPECT_EQ(one_by_one, stream);
  else EXPECT_TRUE(std::equal(one_by_one.begin(), one_by_one.end() - 1, stream.begin()));
}

TEST(HuffmanCoder, RoundTripsOnStandardInputs) {
  for (const auto& in : zrtest::standard_inputs(200 << 10)) {
    if (in.data.empty()) continue;
    SCOPED_TRACE(in.name);
    check_round_trip(freq_of(in.data), in.data, 11);
  }
}

TEST(HuffmanCoder, RoundTripsOfSkewedCodesUpTo32Bits) {
  zrtest::Rng rng(5);
  for (int depth : {24, 25, 28, 31, 32}) {
    SCOPED_TRACE(depth);
    // Fibonacci weights on depth + 1 values spread over the byte range.
    const std::vector<int32_t> fib = hufftest::fibonacci_freq(depth + 1, 200 - depth);
    Bytes data(6000);
    for (auto& b : data) {
      // Mostly the longest codes, so every offset and many zero bytes show up.
      const uint32_t r = rng.below(4);
      b = static_cast<uint8_t>(200 - depth + (r < 2 ? rng.below(3) : rng.below(depth + 1)));
    }
    check_round_trip(fib, data, depth);
    StateBlock st;
    ASSERT_EQ(veksEncodeHuffInit_8u(fib.data(), st.get()), StatusOk);
    EXPECT_EQ(st.get()->max_length, depth);
  }
  // Two values, and one value (length 1, code 0: a stream of zero bits).
  Bytes two(5000);
  for (auto& b : two) b = rng.below(5) ? 'x' : 'y';
  check_round_trip(freq_of(two), two, 1);
  const Bytes one(3000, 'q');
  check_round_trip(freq_of(one), one, 2);
}

TEST(HuffmanCoder, RandomCodesRoundTrip) {
  zrtest::Rng rng(99);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<int32_t> freq(256, 0);
    for (int v = 0; v < 256; ++v)
      if (rng.below(3)) freq[v] = 1 + static_cast<int32_t>(rng.below(1u << rng.below(20)));
    if (std::all_of(freq.begin(), freq.end(), [](int32_t f) { return f == 0; })) freq[0] = 1;
    Bytes data(2000);
    for (auto& b : data) {
      do b = static_cast<uint8_t>(rng.next()); while (freq[b] == 0);
    }
    check_round_trip(freq, data, trial);
  }
}

}  // namespace
