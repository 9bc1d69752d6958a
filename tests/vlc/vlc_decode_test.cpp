// VLC decoders: table layouts and sizes on hand tables, build conflicts,
// bits that form no code, sign handling in every entry width, and round
// trips over random prefix codes, width choices and bit offsets; the tuple
// decoder's sign bits and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "support/guarded.h"
#include "vlc/vlc_internal.h"
#include "vlc/vlc_test_util.h"

namespace {

using veks::vlc::DecodeHeader;
using vlctest::Bits;
using vlctest::Block;
using vlctest::Records;
using Widths = std::vector<int32_t>;

// An empty table still passes a real pointer, so a count of 0 reaches the
// table checks instead of the null-pointer check.
const VLCCodeRecord kNoRecord = {0, 0, 1};
const int32_t kNoWidth = 1;
// data() of an empty vector may be null, which is why the empty case needs an object of its own to
// point at.
const VLCCodeRecord* records_of(const Records& r) { return r.empty() ? &kNoRecord : r.data(); }
const int32_t* widths_of(const Widths& w) { return w.empty() ? &kNoWidth : w.data(); }

// The count passed is the true one, so an empty table arrives as a valid pointer with a count of
// 0.
Status decode_size(const Records& r, const Widths& w, int32_t* size) {
  return veksVLCDecodeGetSize_32s(records_of(r), static_cast<int32_t>(r.size()), widths_of(w),
                                  static_cast<int32_t>(w.size()), size);
}

// A built decoder in its own block; status() is the build's result.
struct Decoder {
  Block block{0};
  Status built = StatusError;
  int32_t size = 0;
  // Follows the two-step build: ask for the size, allocate exactly that, then build in place. If
  // the size query fails, its status stays in built and no block is allocated, so tests must check
  // built before they use spec() or header().
  Decoder(const Records& r, const Widths& w) {
    built = decode_size(r, w, &size);
    if (built != StatusOk) return;
    block = Block(size);
    built = veksVLCDecodeInit_32s(records_of(r), static_cast<int32_t>(r.size()), widths_of(w),
                                  static_cast<int32_t>(w.size()), spec());
  }
  VLCDecodeSpec* spec() { return block.as<VLCDecodeSpec>(); }
  const DecodeHeader& header() { return *veks::vlc::header_of<DecodeHeader>(spec()); }
};

// The source against a guard page: `bytes`, then the 8 bytes the caller
// keeps readable after the last code.
struct Source {
  zrtest::GuardedBuffer buf;
  // pad() takes an rvalue reference but only copies from it, so bytes keeps its contents and
  // bytes.size() is right whichever argument is evaluated first. The guarded length is the stream
  // plus the 8 readable bytes.
  explicit Source(std::vector<uint8_t> bytes) : buf(pad(std::move(bytes)).data(), bytes.size() + 8) { buf.protect(); }
  static std::vector<uint8_t>& pad(std::vector<uint8_t>&& b) {
    held = b;
    held.resize(b.size() + 8, 0);
    return held;
  }
  // Shared by all Source objects and overwritten by each pad() call, so it matches only the Source
  // built last.
  static inline std::vector<uint8_t> held;
  const uint8_t* data() { return buf.data(); }
};

// A complete code with lengths 1, 2 and 2. The longest length M is 2, which is what the width
// lists in the tests are measured against.
const Records kThree = {{10, 0b0, 1}, {20, 0b10, 2}, {30, 0b11, 2}};

TEST(VLCDecode, ThreeCodeTableLayoutAndBits) {
  Decoder d(kThree, {2});
  ASSERT_EQ(d.built, StatusOk);
  // Five entries of 2 bytes plus 88 bytes that do not depend on the table: 10 + 88 = 98.
  EXPECT_EQ(d.size, 98);
  // The value 30 takes 6 signed bits; with 2 length bits and the leaf flag that makes 9, one too
  // many for 8-bit entries.
  EXPECT_EQ(d.header().entry_width, 16);
  EXPECT_EQ(d.header().length_bits, 2);
  EXPECT_EQ(d.header().max_code_length, 2);
  const auto* t = static_cast<const uint16_t*>(d.header().decode_table);
  // The first word is the level's width. A leaf then holds the value above bit 3, the code length
  // in bits 1 and 2, and a set lowest bit: length 1 gives 2 + 1 = 3, length 2 gives 4 + 1 = 5.
  // Code 0 is shorter than the level, so it fills both slots that begin with 0.
  const uint16_t expect[] = {2, (10 << 3) + 3, (10 << 3) + 3, (20 << 3) + 5, (30 << 3) + 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i], expect[i]) << i;

  // One level, two levels with the second wider than needed, and a third level that M = 2 never
  // reaches must all decode alike.
  for (const Widths& w : {Widths{2}, Widths{1, 5}, Widths{1, 1, 9}}) {
    SCOPED_TRACE(w.size());
    Decoder dw(kThree, w);
    ASSERT_EQ(dw.built, StatusOk);
    Source src({0b01110000});  // 0 11 10
    const uint8_t* p = src.data();
    int32_t off = 0;
    int16_t out[3] = {};
    ASSERT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out, 3, dw.spec()), StatusOk);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 30);
    EXPECT_EQ(out[2], 20);
    // Five bits were used, so the position stays in the first byte and only the bit offset moves.
    EXPECT_EQ(p, src.data());
    EXPECT_EQ(off, 5);
  }
  // Nothing before the source pointer is read: the stream starts right
  // after an inaccessible page.
  {
    // One byte of codes and the 8 readable bytes after it; the rest of the array is zero.
    const uint8_t bytes[9] = {0b00111010};  // from bit 2: 11 10 -> 30, 20
    zrtest::GuardedBuffer low(bytes, sizeof bytes, false);
    const uint8_t* p = low.data();
    int32_t off = 2;
    int16_t out[2] = {};
    ASSERT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out, 2, d.spec()), StatusOk);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(off, 6);
  }
  // Widths {1, 5} are used as {1, 1}: E = 3 + 3 entries of 8 bits.
  int32_t size = 0;
  // With one-bit levels the length field shrinks to 1 bit, so 6 value bits, 1 length bit and the
  // flag fill 8 bits exactly. The same records need 16-bit entries when the width is 2.
  ASSERT_EQ(decode_size(kThree, {1, 5}, &size), StatusOk);
  EXPECT_EQ(size, 6 + 88);
}

TEST(VLCDecode, TablesThatCannotBeBuilt) {
  // The two statuses are kept apart because the size query checks lengths, widths and value range,
  // while a clash between codes only shows when the table is filled. The prefix conflict row
  // therefore expects StatusOk from the first and StatusVLCBadTable from the second.
  struct Row {
    const char* name;
    Records records;
    Widths widths;
    Status size_status, init_status;
  };
  const Row rows[] = {
      {"width 0 first", kThree, {0, 2}, StatusVLCBadTable, StatusVLCBadTable},
      {"widths short", kThree, {1}, StatusVLCBadTable, StatusVLCBadTable},
      {"no widths", kThree, {}, StatusVLCBadTable, StatusVLCBadTable},
      {"no records", {}, {2}, StatusVLCBadTable, StatusVLCBadTable},
      {"length 0", {{1, 0, 0}, {2, 1, 1}}, {1}, StatusVLCBadTable, StatusVLCBadTable},
      {"length -3", {{1, 0, -3}, {2, 1, 1}}, {1}, StatusVLCBadTable, StatusVLCBadTable},
      {"length 33", {{1, 0, 33}, {2, 1, 1}}, {8, 8, 8, 9}, StatusVLCBadTable, StatusVLCBadTable},
      {"one level of 32 bits", {{1, 0, 32}, {2, 1, 1}}, {32}, StatusVLCBadTable, StatusVLCBadTable},
      // lengthBits 1 + V 30 + 2 = 33 bits per entry; 2^26 still fits (29).
      {"value beyond 32-bit entries", {{1 << 30, 0, 1}, {2, 1, 1}}, {1}, StatusVLCBadTable, StatusVLCBadTable},
      {"large value fits 32-bit entries", {{1 << 26, 0, 1}, {2, 1, 1}}, {1}, StatusOk, StatusOk},
      // 1 then 10: the second code's path meets the first code's leaf.
      {"prefix conflict", {{1, 0b1, 1}, {2, 0b10, 2}}, {1, 1}, StatusOk, StatusVLCBadTable},
      {"prefix conflict one level", {{1, 0b1, 1}, {2, 0b10, 2}}, {2}, StatusOk, StatusOk},
      {"width past M ignored", kThree, {2, 0, -1}, StatusOk, StatusOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t size = 0;
    EXPECT_EQ(decode_size(row.records, row.widths, &size), row.size_status);
    // When the size query is meant to fail there is no size to use, so a fixed block stands in.
    // The build then gets a real pointer and must fail on the table itself.
    Block b(row.size_status == StatusOk ? size : 4096);
    EXPECT_EQ(veksVLCDecodeInit_32s(records_of(row.records), static_cast<int32_t>(row.records.size()),
                                    widths_of(row.widths), static_cast<int32_t>(row.widths.size()),
                                    b.as<VLCDecodeSpec>()),
              row.init_status);
  }
  // With one level the later, longer code replaces half of the shorter's leaves.
  Decoder d({{1, 0b1, 1}, {2, 0b10, 2}}, {2});
  ASSERT_EQ(d.built, StatusOk);
  // The first two bits, 10, give value 2. The next two, 11, hit the slot still owned by code 1,
  // which gives value 1 and uses one bit, so the offset ends at 3.
  Source src({0b10110000});
  const uint8_t* p = src.data();
  int32_t off = 0;
  int16_t out[2];
  ASSERT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out, 2, d.spec()), StatusOk);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(off, 3);
  // A failed build leaves no usable spec.
  Decoder bad({{1, 0b1, 1}, {2, 0b10, 2}}, {1, 1});
  ASSERT_EQ(bad.built, StatusVLCBadTable);
  p = src.data();
  off = 0;
  EXPECT_EQ(veksVLCDecodeOne_1u16s(&p, &off, out, bad.spec()), StatusVLCBadArg);
}

TEST(VLCDecode, SignedValuesInEveryEntryWidth) {
  // The expected entry width follows from the sum of signed value bits, length bits and the leaf
  // flag. For 1000 that is 11 + 1 + 1 = 13, so 16-bit entries; for the 16-bit extremes with a
  // width of 2 it is 16 + 2 + 1 = 19, so 32-bit entries. In the row with a 16-bit code the values
  // are small, and it is the table of 65537 entries that calls for 32 bits.
  struct Row {
    const char* name;
    Records records;
    Widths widths;
    int entry_width;
  };
  const Row rows[] = {
      {"8-bit", {{-3, 0b0, 1}, {5, 0b1, 1}}, {1}, 8},
      {"16-bit", {{-3, 0b0, 1}, {1000, 0b1, 1}}, {1}, 16},
      {"32-bit by value", {{-3, 0b0, 1}, {-32768, 0b10, 2}, {32767, 0b11, 2}}, {2}, 32},
      {"32-bit by index", {{-3, 0b0, 1}, {7, 0xFFFF, 16}}, {16}, 32},
      // A power of two needs a bit more than its digits: +32 must not read as -32.
      {"power of two", {{0, 0b0, 1}, {32, 0b1, 1}}, {1}, 16},
      {"int16 extremes", {{-32768, 0b0, 1}, {32767, 0b1, 1}}, {1}, 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Decoder d(row.records, row.widths);
    ASSERT_EQ(d.built, StatusOk);
    // Checked before decoding, so that a change in how widths are chosen cannot leave one of the
    // three entry sizes untested while the round trip still passes.
    EXPECT_EQ(d.header().entry_width, row.entry_width);
    int32_t esize = 0;
    // The encoder is built from the same records, so the stream to decode comes from the library's
    // own writer and needs no bits worked out by hand.
    ASSERT_EQ(veksVLCEncodeGetSize_32s(row.records.data(), static_cast<int32_t>(row.records.size()), &esize),
              StatusOk);
    Block eb(esize);
    ASSERT_EQ(veksVLCEncodeInit_32s(row.records.data(), static_cast<int32_t>(row.records.size()),
                                    eb.as<VLCEncodeSpec>()),
              StatusOk);
    std::vector<int16_t> values;
    for (const auto& r : row.records) values.push_back(static_cast<int16_t>(r.value));
    values.insert(values.end(), values.rbegin(), values.rend());
    std::vector<uint8_t> bytes(64, 0);
    uint8_t* w = bytes.data();
    int32_t woff = 0;
    ASSERT_EQ(veksVLCEncodeBlock_16s1u(values.data(), static_cast<int32_t>(values.size()), &w, &woff,
                                       eb.as<VLCEncodeSpec>()),
              StatusOk);
    Source src(bytes);
    const uint8_t* p = src.data();
    int32_t off = 0;
    std::vector<int16_t> out(values.size());
    ASSERT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out.data(), static_cast<int32_t>(out.size()), d.spec()), StatusOk);
    EXPECT_EQ(out, values);
    // The decoder must stop exactly where the encoder stopped, in bytes and in bits; equal values
    // alone would not show a wrong final position.
    EXPECT_EQ(p - src.data(), w - bytes.data());
    EXPECT_EQ(off, woff);
  }
}

TEST(VLCDecode, BitsThatFormNoCodeStopWithThePositionAtThem) {
  // A row gives the stream, its start bit, the values that decode before the bad code, and the
  // absolute bit at which that code begins. In the first row, 0 0 1 gives 7 and 7, and the 1 at
  // bit 2 has no code.
  struct Row {
    const char* name;
    Records records;
    Widths widths;
    std::vector<uint8_t> bytes;
    int start;
    std::vector<int16_t> before;  // values ahead of the bad code
    int bad_bit;                  // stream position of the bad code
  };
  const Row rows[] = {
      {"one level", {{7, 0b0, 1}}, {1}, {0b00100000}, 0, {7, 7}, 2},
      // From bit 1: 00 010 011, and 011 ends in the empty half of level 2.
      {"level 2 empty", {{1, 0b00, 2}, {2, 0b010, 3}}, {1, 1, 1}, {0b00001001, 0b10000000}, 1, {1, 2}, 6},
      // From bit 3: 010 100, and 1xx has no code.
      {"level 0 empty, wide", {{1, 0b00, 2}, {2, 0b010, 3}}, {3}, {0b00001010}, 3, {2}, 6},
      // 1, 32 zero bits, 0...01, then 0...010, which dies at the fourth level.
      {"deep 32-bit", {{5, 0x0, 32}, {6, 0x1, 32}, {9, 0b1, 1}}, {8, 8, 8, 8},
       {0x80, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0x01, 0}, 0, {9, 5, 6}, 65},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Decoder d(row.records, row.widths);
    ASSERT_EQ(d.built, StatusOk);
    Source src(row.bytes);
    const uint8_t* p = src.data();
    int32_t off = row.start;
    // Three more outputs are asked for than the stream can give, so the decoder has to run into
    // the bad bits. The fill of 99 shows which outputs it wrote.
    std::vector<int16_t> out(row.before.size() + 3, 99);
    EXPECT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out.data(), static_cast<int32_t>(out.size()), d.spec()),
              StatusVLCBadTable);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + row.before.size()), row.before);
    EXPECT_EQ(out[row.before.size()], 99);
    // The position is that of the first bit of the bad code, even when the lookup failed several
    // levels down. In the deep row the codes take 1 + 32 + 32 bits, so it is 65.
    EXPECT_EQ((p - src.data()) * 8 + off, row.bad_bit);
    // The single-value decoder refuses the same bits and moves nothing.
    int16_t v = 99;
    // Starts where the block decoder stopped, so this call sees the bad code first.
    const uint8_t* q = p;
    int32_t qoff = off;
    EXPECT_EQ(veksVLCDecodeOne_1u16s(&q, &qoff, &v, d.spec()), StatusVLCBadTable);
    EXPECT_EQ(q, p);
    EXPECT_EQ(qoff, off);
    EXPECT_EQ(v, 99);
  }
}

TEST(VLCDecode, ArgumentChecksAllocAndRelease) {
  Decoder d(kThree, {2});
  ASSERT_EQ(d.built, StatusOk);
  const Widths w = {2};
  // A bit offset runs from 0 to 7, which makes 8 the smallest value to refuse.
  int32_t size = 0, off = 0, eight = 8;
  Source src({0, 0});
  const uint8_t* p = src.data();
  int16_t out[4];
  struct Row {
    const char* name;
    Status got, expect;
  };
  // The calls run while this array is being initialised, in the order written, and the loop below
  // only compares their results. The row with a null spec and a count of 0 shows that pointers are
  // checked before the count, and a negative count does nothing, just like 0.
  const Row rows[] = {
      {"size null records", veksVLCDecodeGetSize_32s(nullptr, 3, w.data(), 1, &size), StatusNullPtr},
      {"size null widths", veksVLCDecodeGetSize_32s(kThree.data(), 3, nullptr, 1, &size), StatusNullPtr},
      {"size null out", veksVLCDecodeGetSize_32s(kThree.data(), 3, w.data(), 1, nullptr), StatusNullPtr},
      {"init null block", veksVLCDecodeInit_32s(kThree.data(), 3, w.data(), 1, nullptr), StatusNullPtr},
      {"alloc null out", veksVLCDecodeInitAlloc_32s(kThree.data(), 3, w.data(), 1, nullptr), StatusNullPtr},
      {"one null src", veksVLCDecodeOne_1u16s(nullptr, &off, out, d.spec()), StatusNullPtr},
      {"one null offset", veksVLCDecodeOne_1u16s(&p, nullptr, out, d.spec()), StatusNullPtr},
      {"one null dst", veksVLCDecodeOne_1u16s(&p, &off, nullptr, d.spec()), StatusNullPtr},
      {"one null spec", veksVLCDecodeOne_1u16s(&p, &off, out, nullptr), StatusNullPtr},
      {"one offset 8", veksVLCDecodeOne_1u16s(&p, &eight, out, d.spec()), StatusVLCBadArg},
      {"block offset 8", veksVLCDecodeBlock_1u16s(&p, &eight, out, 2, d.spec()), StatusVLCBadArg},
      {"block null spec", veksVLCDecodeBlock_1u16s(&p, &off, out, 0, nullptr), StatusNullPtr},
      {"block count 0", veksVLCDecodeBlock_1u16s(&p, &off, out, 0, d.spec()), StatusOk},
      {"block count -1", veksVLCDecodeBlock_1u16s(&p, &off, out, -1, d.spec()), StatusOk},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expect) << row.name;
  // These calls either fail or decode nothing, so the position they share must still be at the
  // start. Any call that moved it would show here.
  EXPECT_EQ(p, src.data());
  EXPECT_EQ(off, 0);

  // The release makes the spec unusable, and the next two calls must report that. The memory is
  // still held by the Block inside d, so the calls have something to read.
  veksVLCDecodeFree_32s(d.spec());
  EXPECT_EQ(veksVLCDecodeOne_1u16s(&p, &off, out, d.spec()), StatusVLCBadArg);
  EXPECT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out, 2, d.spec()), StatusVLCBadArg);
  veksVLCDecodeFree_32s(nullptr);

  VLCDecodeSpec* a = nullptr;
  ASSERT_EQ(veksVLCDecodeInitAlloc_32s(kThree.data(), 3, w.data(), 1, &a), StatusOk);
  // The source is all zero bits, so the first code is 0 and the value 10.
  ASSERT_EQ(veksVLCDecodeOne_1u16s(&p, &off, out, a), StatusOk);
  EXPECT_EQ(out[0], 10);
  veksVLCDecodeUTupleFree_32s(a);  // the same release under its other name
  // A conflict still hands over the block, for the caller to release.
  const Records conflict = {{1, 0b1, 1}, {2, 0b10, 2}};
  const Widths w11 = {1, 1};
  // Reset so that the non-null check below proves that this call set the pointer, not the earlier
  // one.
  a = nullptr;
  EXPECT_EQ(veksVLCDecodeInitAlloc_32s(conflict.data(), 2, w11.data(), 2, &a), StatusVLCBadTable);
  ASSERT_NE(a, nullptr);
  veksVLCDecodeFree_32s(a);
}

// Table entries for records and widths, counted the slow way: the first
// subtable, then one subtable per distinct beginning at each later level.
int64_t expected_entries(const Records& records, const Widths& widths) {
  const int m = vlctest::max_length(records);
  int64_t entries = 0;
  for (int j = 0, start = 0; start < m; start += widths[j++]) {
    // The last level is cut to the bits that remain: widths {1, 5} with M = 2 count as {1, 1}. The
    // loop still advances by the full width, which ends it.
    const int w = std::min(widths[j], m - start);
    std::set<uint32_t> beginnings;
    for (const auto& r : records)
      if (r.codeLength > start) beginnings.insert(start == 0 ? 0 : (r.code & (r.codeLength == 32 ? ~0u : (1u << r.codeLength) - 1)) >> (r.codeLength - start));
    // Each table has a slot for every pattern of w bits, plus one entry for its width.
    entries += static_cast<int64_t>(beginnings.size()) * ((int64_t{1} << w) + 1);
  }
  return entries;
}

// Encodes `values` from bit `start` with our encoder, then decodes them with
// the block decoder and with single calls: same values, same end position,
// and no read outside [first byte, last code byte + 8].
void check_stream(const Records& records, const Widths& widths, const std::vector<int16_t>& values, int start,
                  std::set<int>* entry_widths) {
  Decoder d(records, widths);
  ASSERT_EQ(d.built, StatusOk);
  // Collected across calls so that the caller can check which entry widths its codes have really
  // reached.
  entry_widths->insert(d.header().entry_width);
  // The entry count is worked out independently, so this catches a table that is larger than
  // needed as well as one too small. The 88 bytes are the part that stays the same for every
  // table.
  EXPECT_EQ(d.size, expected_entries(records, widths) * (d.header().entry_width / 8) + 88);
  int32_t esize = 0;
  const int32_t n = static_cast<int32_t>(records.size());
  ASSERT_EQ(veksVLCEncodeGetSize_32s(records.data(), n, &esize), StatusOk);
  Block eb(esize);
  ASSERT_EQ(veksVLCEncodeInit_32s(records.data(), n, eb.as<VLCEncodeSpec>()), StatusOk);
  // Four bytes per value are enough because no code is longer than 32 bits; the extra 8 cover the
  // start offset. The fill is not zero, so the encoder cannot rely on a cleared buffer for the
  // zero bits of its codes.
  std::vector<uint8_t> bytes(values.size() * 4 + 8, 0xA5);
  uint8_t* w = bytes.data();
  int32_t woff = start;
  ASSERT_EQ(veksVLCEncodeBlock_16s1u(values.data(), static_cast<int32_t>(values.size()), &w, &woff,
                                     eb.as<VLCEncodeSpec>()),
            StatusOk);
  // Cut to the last byte that holds code bits, counting a partly used one, so that Source puts the
  // guard page right after the 8 bytes allowed. Shrinking a vector does not reallocate, so w can
  // still be used on the next line.
  bytes.resize(w - bytes.data() + (woff ? 1 : 0));
  const int64_t end_bit = (w - bytes.data()) * 8 + woff;
  Source src(bytes);
  const uint8_t* p = src.data();
  int32_t off = start;
  std::vector<int16_t> out(values.size());
  ASSERT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out.data(), static_cast<int32_t>(out.size()), d.spec()), StatusOk);
  ASSERT_EQ(out, values);
  EXPECT_EQ((p - src.data()) * 8 + off, end_bit);
  // Back to the start for a second pass, one value per call. Position and offset carry over from
  // call to call, so a wrong step would spoil the values that follow.
  p = src.data();
  off = start;
  for (size_t i = 0; i < values.size(); ++i) {
    int16_t v;
    ASSERT_EQ(veksVLCDecodeOne_1u16s(&p, &off, &v, d.spec()), StatusOk);
    ASSERT_EQ(v, values[i]) << i;
  }
  EXPECT_EQ((p - src.data()) * 8 + off, end_bit);
}

TEST(VLCDecode, RandomCodesRoundTripForEveryWidthChoiceAndOffset) {
  std::set<int> entry_widths;
  // Beginnings past 16 bits that agree in their low 16 bits (0 and 1 << 16
  // at 17 bits) are still two subtables, and two codes under one beginning
  // share theirs.
  const Records deep = {{1, 0b00, 18}, {2, 0b01, 18}, {3, 1u << 17, 18}, {4, (1u << 17) | 1, 18}, {5, 0b11, 2}};
  // Widths(32, 1) with parentheses is thirty-two levels of one bit, while the lists in braces are
  // the widths themselves. The levels of 16 and 17 bits put the next subtables behind beginnings
  // of just those lengths.
  for (const Widths& w : {Widths(32, 1), Widths{16, 1, 1}, Widths{17, 1}}) {
    SCOPED_TRACE(w.size());
    check_stream(deep, w, {1, 5, 2, 3, 4, 4, 1}, 3, &entry_widths);
  }

  zrtest::Rng rng(2024);
  for (int trial = 0; trial < 72; ++trial) {
    // Value spans: the full 16-bit range (32-bit entries), then ranges small
    // enough for 16-bit and, with short codes, 8-bit entries.
    const int kind = trial % 3;
    // Kind 2 keeps codes to 2 to 6 bits; the other kinds range from 2 to 32.
    const int max_len = kind == 2 ? 2 + static_cast<int>(rng.below(5)) : 2 + static_cast<int>(rng.below(31));
    const int most = kind == 2 ? 10 : 300;
    // The count stays within what max_len allows: for 2 bits it is 2 or 3 of the 4 possible codes.
    // Capping the exponent at 16 keeps the shift in range for lengths up to 32.
    const int count = 2 + static_cast<int>(rng.below(std::min(most, (1 << std::min(max_len, 16)) / 2)));
    // Steps of 4 against the 3 kinds mean that each kind gets incomplete codes too: trials 0, 4
    // and 8 are kinds 0, 1 and 2.
    const bool incomplete = trial % 4 == 0;
    const uint32_t span = kind == 0 ? 65536 : kind == 1 ? 2048 : 16;
    const Records records = vlctest::random_code(rng, count, max_len, incomplete, span);
    const int m = vlctest::max_length(records);
    // Each list adds up to at least 32, so it covers any code length. The last one mixes narrow
    // and wide levels, and its 30 is cut to what remains.
    std::vector<Widths> choices = {Widths(32, 1), {8, 8, 8, 8}, {3, 13, 2, 30}};
    // One level for the whole code needs 2^M slots, so this choice is limited to 14 bits, or 16384
    // slots.
    if (m <= 14) choices.push_back({m});
    Widths random_widths;
    // Adds widths of 1 to 6 until they cover M. The step reads back() after the body has pushed a
    // width, so the vector is not empty at that point.
    for (int s = 0; s < m; s += random_widths.back()) random_widths.push_back(1 + static_cast<int32_t>(rng.below(6)));
    choices.push_back(random_widths);
    std::vector<int16_t> values(300);
    for (auto& v : values) v = static_cast<int16_t>(records[rng.below(static_cast<uint32_t>(records.size()))].value);
    for (size_t c = 0; c < choices.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " M " << m << " widths #" << c);
      // The start bit moves with both trial and choice, so the offsets 0 to 7 all come up and are
      // not tied to one width list.
      check_stream(records, choices[c], values, static_cast<int>((trial + c) % 8), &entry_widths);
    }
  }
  // Guards the test itself: if the random codes stopped producing one of the three entry widths,
  // the round trips would pass without covering it.
  EXPECT_EQ(entry_widths, (std::set<int>{8, 16, 32}));
}

// Blocks long enough for the decoder's two-codes-per-lookup path: short and
// long codes mixed, blocks of odd and even length, every width shape; the
// single-value decoder, which never takes that path, must agree.
TEST(VLCDecode, LongBlocksRoundTrip) {
  std::set<int> entry_widths;
  zrtest::Rng rng(77);
  for (int trial = 0; trial < 6; ++trial) {
    // Length limits run from 12 to 27 bits. Odd trials use incomplete codes, and the value span
    // grows from 256 to 65536 at trial 3.
    const int max_len = 12 + 3 * trial;
    const Records records = vlctest::random_code(rng, 8 + 4 * trial, max_len, trial % 2 == 1, trial < 3 ? 256 : 65536);
    const int m = vlctest::max_length(records);
    // Sizes 9000 to 9005 alternate between even and odd, so a decoder that takes two values at a
    // time has a single one left over in half of the trials.
    std::vector<int16_t> values(9000 + static_cast<size_t>(trial));
    for (auto& v : values) v = static_cast<int16_t>(records[rng.below(static_cast<uint32_t>(records.size()))].value);
    // The whole code in one level; a narrow first level with the rest in a second; and a wide
    // first level with a one-bit level behind it when the code is longer than 13 bits.
    for (const Widths& w : {Widths{m}, Widths{4, 32}, Widths{13, 1, 32}}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " M " << m << " first width " << w[0]);
      check_stream(records, w, values, (trial * 3 + w[0]) % 8, &entry_widths);
    }
  }
}

// A long block that meets bits forming no code keeps the values before them
// and leaves every later output alone, even the one after a lookup that held
// a single code.
TEST(VLCDecode, LongBlockStopsAtBitsThatFormNoCode) {
  const Records records = {{7, 0b0, 1}, {8, 0b10, 2}};  // 11 is no code
  zrtest::Rng rng(5);
  // The value before the bad code takes one bit or two, so the failing lookup is reached from both
  // code lengths.
  for (const int16_t last : {int16_t{7}, int16_t{8}}) {
    SCOPED_TRACE(last);
    vlctest::Bits bits;
    bits.put(0, 3);  // start at bit 3
    std::vector<int16_t> values(9001);
    for (auto& v : values) v = rng.below(2) ? 7 : 8;
    values.back() = last;
    for (int16_t v : values) v == 7 ? bits.put(0b0, 1) : bits.put(0b10, 2);
    // Counts the 3 leading bits as well, so it compares directly with the decoder's absolute
    // position.
    const uint64_t bad_bit = bits.bit_count();
    bits.put(0b11, 2);
    Decoder d(records, {2});
    ASSERT_EQ(d.built, StatusOk);
    Source src(bits.bytes());
    const uint8_t* p = src.data();
    int32_t off = 3;
    // Four outputs beyond the good values are requested. The decoder therefore cannot finish by
    // count and must stop at 11, leaving those four at 99.
    std::vector<int16_t> out(values.size() + 4, 99);
    EXPECT_EQ(veksVLCDecodeBlock_1u16s(&p, &off, out.data(), static_cast<int32_t>(out.size()), d.spec()),
              StatusVLCBadTable);
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + values.size()), values);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + values.size(), out.end()), std::vector<int16_t>(4, 99));
    EXPECT_EQ(static_cast<uint64_t>(p - src.data()) * 8 + off, bad_bit);
  }
}

// ----- unsigned tuples -----

struct TupleDecoder {
  Block block{0};
  Status built = StatusError;
  TupleDecoder(const Records& r, const Widths& w, int32_t g, int32_t b) {
    int32_t size = 0;
    built = veksVLCDecodeUTupleGetSize_32s(records_of(r), static_cast<int32_t>(r.size()), widths_of(w),
                                           static_cast<int32_t>(w.size()), g, b, &size);
    if (built != StatusOk) return;
    block = Block(size);
    built = veksVLCDecodeUTupleInit_32s(records_of(r), static_cast<int32_t>(r.size()), widths_of(w),
                                        static_cast<int32_t>(w.size()), g, b, spec());
  }
  VLCDecodeSpec* spec() { return block.as<VLCDecodeSpec>(); }
};

TEST(VLCTuple, SignBitsFollowTheCode) {
  // G = 4, B = 1: code 1 -> (1, 0, 1, 1), code 0 -> (0, 0, 0, 0).
  TupleDecoder d({{0b1011, 0b1, 1}, {0, 0b0, 1}}, {1}, 4, 1);
  ASSERT_EQ(d.built, StatusOk);
  // 1 011 | 0 | 1 000: +1 0 -1 -1, then zeros, then +1 0 +1 +1.
  Source src({0b10110100, 0});
  const uint8_t* p = src.data();
  int32_t off = 0;
  int16_t out[4];
  // Only nonzero values have a sign bit, so this tuple takes 1 code bit and 3 sign bits. The zero
  // in second place takes none, and the all-zero tuple after it takes just its code bit.
  ASSERT_EQ(veksVLCDecodeUTupleOne_1u16s(&p, &off, out, d.spec()), StatusOk);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{1, 0, -1, -1}));
  EXPECT_EQ(off, 4);
  ASSERT_EQ(veksVLCDecodeUTupleOne_1u16s(&p, &off, out, d.spec()), StatusOk);
  EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{0, 0, 0, 0}));
  EXPECT_EQ(off, 5);

  // Block: N = 10 decodes two tuples and leaves outputs 8 and 9 alone.
  p = src.data();
  off = 0;
  int16_t block[10];
  for (auto& v : block) v = 77;
  // The count is in single values, not tuples: 10 / 4 leaves 2 whole tuples, and the third tuple
  // in the stream stays unread, so the offset is 5 again.
  ASSERT_EQ(veksVLCDecodeUTupleBlock_1u16s(&p, &off, block, 10, d.spec()), StatusOk);
  EXPECT_EQ(std::vector<int16_t>(block, block + 10), (std::vector<int16_t>{1, 0, -1, -1, 0, 0, 0, 0, 77, 77}));
  EXPECT_EQ(off, 5);
  // N below G decodes nothing.
  ASSERT_EQ(veksVLCDecodeUTupleBlock_1u16s(&p, &off, block, 3, d.spec()), StatusOk);
  EXPECT_EQ(off, 5);
  EXPECT_EQ(p, src.data());
}

TEST(VLCTuple, ShapeLimitsAndSpecKinds) {
  const Records r = {{0b1011, 0b1, 1}, {0, 0b0, 1}};
  const Widths w = {1};
  struct Row {
    const char* name;
    Records records;
    int32_t g, b;
    Status expect;
  };
  // T is G times B and must stay below 32. For 65536 by 65536 the product is 2^32, which would
  // wrap to 0 in 32 bits and seem small. An entry also needs a length bit and the leaf flag: 31 +
  // 1 + 1 = 33 is refused, while 30 + 1 + 1 = 32 is accepted. The row with a bad shape and no
  // records shows that the shape is checked first.
  const Row rows[] = {
      {"G 0", r, 0, 1, StatusBadArg},       {"B 0", r, 4, 0, StatusBadArg},
      {"G -2", r, -2, 3, StatusBadArg},     {"B -1", r, 4, -1, StatusBadArg},
      {"T 32", r, 4, 8, StatusBadArg},      {"T overflows", r, 65536, 65536, StatusBadArg},
      {"need 33 bits", r, 31, 1, StatusBadArg},
      {"no records after shape", {}, 4, 1, StatusVLCBadTable},
      {"shape before records", {}, 0, 1, StatusBadArg},
      {"T 31 fits with lengthBits 0..", r, 30, 1, StatusOk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t size = 0;
    EXPECT_EQ(veksVLCDecodeUTupleGetSize_32s(records_of(row.records), static_cast<int32_t>(row.records.size()), w.data(),
                                             1, row.g, row.b, &size),
              row.expect);
    // The wrapper hands on the size query's status when that fails, so one expected value serves
    // both calls.
    TupleDecoder d(row.records, w, row.g, row.b);
    EXPECT_EQ(d.built, row.expect);
  }
  // A plain spec is not a tuple spec, and the other way round.
  TupleDecoder t(r, w, 4, 1);
  Decoder plain(r, w);
  ASSERT_EQ(t.built, StatusOk);
  ASSERT_EQ(plain.built, StatusOk);
  Source src({0xFF, 0xFF});
  const uint8_t* p = src.data();
  int32_t off = 0;
  int16_t out[4];
  // Both specs come from the same records and widths, so only their kind differs. The decoders
  // must refuse the wrong kind, since a plain value and a packed tuple are read differently.
  EXPECT_EQ(veksVLCDecodeUTupleOne_1u16s(&p, &off, out, plain.spec()), StatusVLCBadArg);
  EXPECT_EQ(veksVLCDecodeUTupleBlock_1u16s(&p, &off, out, 4, plain.spec()), StatusVLCBadArg);
  EXPECT_EQ(veksVLCDecodeOne_1u16s(&p, &off, out, t.spec()), StatusVLCBadArg);
  // Bits with no code: StatusVLCBadTable, position unchanged.
  TupleDecoder partial({{0b1011, 0b1, 1}}, w, 4, 1);
  ASSERT_EQ(partial.built, StatusOk);
  Source zero({0x00, 0x00});
  p = zero.data();
  EXPECT_EQ(veksVLCDecodeUTupleOne_1u16s(&p, &off, out, partial.spec()), StatusVLCBadTable);
  EXPECT_EQ(p, zero.data());
  EXPECT_EQ(off, 0);

  VLCDecodeSpec* a = nullptr;
  ASSERT_EQ(veksVLCDecodeUTupleInitAlloc_32s(r.data(), 2, w.data(), 1, 4, 1, &a), StatusOk);
  p = src.data();
  ASSERT_EQ(veksVLCDecodeUTupleOne_1u16s(&p, &off, out, a), StatusOk);
  // The source is all ones: the code 1, then a sign bit of 1 for each nonzero value, so the first
  // value is -1.
  EXPECT_EQ(out[0], -1);
  veksVLCDecodeUTupleFree_32s(a);
  EXPECT_EQ(veksVLCDecodeUTupleInitAlloc_32s(r.data(), 2, w.data(), 1, 0, 1, &a), StatusBadArg);
}

TEST(VLCTuple, LongCodesWithManySignBitsRoundTrip) {
  // Codes up to 32 bits and G = 8: up to 40 bits per tuple.
  zrtest::Rng rng(77);
  int start = 0;
  for (auto [g, b, max_len] : {std::tuple{8, 3, 32}, std::tuple{2, 15, 30}, std::tuple{5, 1, 9}, std::tuple{31, 1, 1}}) {
    start = (start + 3) % 8;  // 3, 6, 1: a different first offset per shape
    SCOPED_TRACE(testing::Message() << "G " << g << " B " << b << " M " << max_len << " offset " << start);
    Records records = max_len == 1 ? Records{{0, 0, 1}, {0x7FFFFFFF, 1, 1}}
                                   : vlctest::random_code(rng, 40, max_len, false);
    // G times B may reach 31 here; the other branch keeps the shift defined should a shape of 32
    // bits be added.
    const uint32_t mask = g * b >= 32 ? ~0u : (1u << (g * b)) - 1;
    // The values are replaced after the code is made, so the code's own values do not matter. The
    // mask keeps each within the G * B bits that a tuple packs.
    for (auto& r : records) r.value = static_cast<int32_t>(static_cast<uint32_t>(rng.next()) & mask);
    // Sets all 31 bits, so the refusal expected below does not hang on what the random draw gave.
    if (max_len == 1) records[1].value = static_cast<int32_t>(mask);
    // T = 30 leaves room only for 1-bit levels (lengthBits 1 + 30 + 1 = 32).
    const Widths widths = max_len == 1 ? Widths{1} : g * b == 30 ? Widths(32, 1) : Widths{8, 8, 8, 8};
    TupleDecoder d(records, widths, g, b);
    ASSERT_EQ(d.built, max_len == 1 ? StatusBadArg : StatusOk);  // 31 + lengthBits 1 + 1 > 32
    if (d.built != StatusOk) continue;
    Bits bits;
    bits.put(0x5A, start);
    std::vector<int16_t> expect;
    for (int n = 0; n < 200; ++n) {
      const auto& r = records[rng.below(static_cast<uint32_t>(records.size()))];
      bits.put(r.code, r.codeLength);
      for (int i = 0; i < g; ++i) {
        // Takes value i from the top down: for G = 8 and B = 3, the first comes from bits 21 to 23
        // and the last from bits 0 to 2.
        const int32_t m = static_cast<int32_t>((static_cast<uint32_t>(r.value) >> (b * (g - 1 - i))) & ((1u << b) - 1));
        const bool negative = m != 0 && rng.below(2);
        // The signs follow the whole code in the order of the values, and 1 means negative. A zero
        // gets no bit, which is why m is tested first.
        if (m != 0) bits.put(negative, 1);
        expect.push_back(static_cast<int16_t>(negative ? -m : m));
      }
    }
    Source src(bits.bytes());
    const uint8_t* p = src.data();
    int32_t off = start;
    std::vector<int16_t> out(expect.size());
    ASSERT_EQ(veksVLCDecodeUTupleBlock_1u16s(&p, &off, out.data(), static_cast<int32_t>(out.size()), d.spec()),
              StatusOk);
    ASSERT_EQ(out, expect);
    // The total includes the leading start bits, so it equals the decoder's absolute end position.
    EXPECT_EQ(static_cast<uint64_t>((p - src.data()) * 8 + off), bits.bit_count());
    p = src.data();
    off = start;
    // One call yields g values, so t steps by g; expect holds 200 whole tuples, and the last call
    // ends exactly at the end of out.
    for (size_t t = 0; t < expect.size(); t += g) {
      ASSERT_EQ(veksVLCDecodeUTupleOne_1u16s(&p, &off, out.data() + t, d.spec()), StatusOk);
    }
    EXPECT_EQ(out, expect);
    EXPECT_EQ(static_cast<uint64_t>((p - src.data()) * 8 + off), bits.bit_count());
  }
}

}  // namespace
