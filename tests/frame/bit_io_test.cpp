// The bit-stream layer against a bit-at-a-time model of each order: readers
// at every start byte and bit offset, with the fast and the careful refill,
// up to the last byte of a guarded buffer; writers with the fast flush and
// with the careful one resumed at every small room.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/guarded.h"
#include "common/test_data.h"
#include "frame/bit_io.h"

namespace {

struct Field {
  uint64_t value;
  uint32_t bits;
};

// Bit i of the stream: LSB first takes byte bits from bit 0 up, MSB first
// from bit 7 down.
void model_put(std::vector<uint8_t>& out, uint64_t& pos, const Field& f, bool msb) {
  for (uint32_t i = 0; i < f.bits; ++i) {
    const uint32_t bit = msb ? static_cast<uint32_t>(f.value >> (f.bits - 1 - i)) & 1 : (f.value >> i) & 1;
    if (pos / 8 >= out.size()) out.push_back(0);
    const uint32_t shift = msb ? 7 - pos % 8 : pos % 8;
    out[pos / 8] |= static_cast<uint8_t>(bit << shift);
    ++pos;
  }
}

std::vector<Field> random_fields(uint64_t seed, int n, uint32_t max_bits) {
  zrtest::Rng rng(seed);
  std::vector<Field> f;
  for (int i = 0; i < n; ++i) {
    // Every width appears, the widest and zero included.
    const uint32_t bits = i <= static_cast<int>(max_bits) ? static_cast<uint32_t>(i) : rng.below(max_bits + 1);
    const uint64_t v = rng.next();
    f.push_back({bits == 0 ? 0 : v >> (64 - bits), bits});
  }
  return f;
}

std::vector<uint8_t> model_stream(const std::vector<Field>& fields, bool msb, uint64_t* total_bits) {
  std::vector<uint8_t> out;
  uint64_t pos = 0;
  for (const Field& f : fields) model_put(out, pos, f, msb);
  *total_bits = pos;
  return out;
}

enum class Refill { kFast, kCareful };

template <class Reader>
void check_reader(bool msb, Refill mode) {
  const auto fields = random_fields(11, 400, 56);
  for (uint32_t lead = 0; lead < 8 * 9; ++lead) {
    SCOPED_TRACE(testing::Message() << (msb ? "msb" : "lsb") << (mode == Refill::kFast ? " fast" : " careful")
                                    << ", stream starts at bit " << lead);
    // `lead` junk bits in front: the reader skips whole bytes by its start
    // pointer and the rest by consuming, so every byte offset and bit phase
    // of the refill is met.
    std::vector<Field> all;
    for (uint32_t k = lead; k > 0; k -= k > 32 ? 32 : k) all.push_back({0, k > 32 ? 32 : k});
    all.insert(all.end(), fields.begin(), fields.end());
    uint64_t total = 0;
    const auto bytes = model_stream(all, msb, &total);
    zrtest::GuardedBuffer buf(bytes.data(), bytes.size());  // a read past the end faults
    buf.protect();
    Reader r{buf.data() + lead / 8, buf.data() + bytes.size(), 0, 0};
    r.refill();
    r.consume(lead % 8);
    uint64_t pos = lead;
    for (const Field& f : fields) {
      if (mode == Refill::kFast && r.bytes_left() >= 8) r.refill_fast();
      else r.refill();
      ASSERT_GE(r.count, f.bits < total - pos ? f.bits : total - pos);
      ASSERT_EQ(r.peek(f.bits), f.value) << "at bit " << pos << ", width " << f.bits;
      ASSERT_EQ(r.take(f.bits), f.value);
      pos += f.bits;
    }
    if (mode == Refill::kFast) r.clear_above();
    r.refill();
    // The padding of the last byte, then nothing but zeros and no input.
    EXPECT_EQ(r.count, (8 - total % 8) % 8);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.peek(r.count), 0u);
    EXPECT_EQ(r.bits, 0u);
  }
}

TEST(BitReader, LsbFastRefill) { check_reader<veks::LsbBitReader>(false, Refill::kFast); }
TEST(BitReader, LsbCarefulRefill) { check_reader<veks::LsbBitReader>(false, Refill::kCareful); }
TEST(BitReader, MsbFastRefill) { check_reader<veks::MsbBitReader>(true, Refill::kFast); }
TEST(BitReader, MsbCarefulRefill) { check_reader<veks::MsbBitReader>(true, Refill::kCareful); }

// The branch-free refill gives whole bytes only: count lands in 56..63 and
// the pointer moves by exactly the bytes added, from every count.
TEST(BitReader, FastRefillFromEveryCount) {
  std::vector<uint8_t> data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA5 ^ (i * 37));
  for (uint32_t c = 0; c < 64; ++c) {
    SCOPED_TRACE(c);
    veks::LsbBitReader l{data.data(), data.data() + data.size(), 0, c};
    veks::MsbBitReader m{data.data(), data.data() + data.size(), 0, c};
    l.refill_fast();
    m.refill_fast();
    EXPECT_EQ(l.count, c | 56);
    EXPECT_EQ(static_cast<uint32_t>(l.next - data.data()) * 8 + c, l.count);
    EXPECT_EQ(m.count, l.count);
    EXPECT_EQ(m.next, l.next);
  }
}

TEST(BitReader, HandBackReturnsWholeBytes) {
  const std::vector<uint8_t> data{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22};
  veks::LsbBitReader l{data.data(), data.data() + data.size(), 0, 0};
  veks::MsbBitReader m{data.data(), data.data() + data.size(), 0, 0};
  l.refill();
  m.refill();
  l.consume(13);  // 1 byte and 5 bits used
  m.consume(13);
  l.hand_back();
  m.hand_back();
  EXPECT_EQ(l.next, data.data() + 2);
  EXPECT_EQ(m.next, data.data() + 2);
  EXPECT_EQ(l.count, 3u);
  EXPECT_EQ(m.count, 3u);
  EXPECT_EQ(l.peek(3), 0x34u >> 5);
  EXPECT_EQ(m.peek(3), 0x34u & 7);
  l.align();
  m.align();
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(m.bits, 0u);
  // A limit keeps the bytes a caller did not hand in.
  veks::LsbBitReader c{data.data(), data.data() + data.size(), 0, 0};
  c.refill();
  ASSERT_EQ(c.count, 56u);
  c.hand_back(3);
  EXPECT_EQ(c.next, data.data() + 4);
  EXPECT_EQ(c.count, 32u);
  EXPECT_EQ(c.peek(32), 0x78563412u);
}

// Room schedules for the careful flush: 0 (nothing may be written), 1, 2, ...
// and one call with plenty; the fast flush needs 8 bytes and is run alone.
template <class Writer>
std::vector<uint8_t> write_fields(const std::vector<Field>& fields, uint32_t room_per_call, bool fast) {
  std::vector<uint8_t> out(fields.size() * 8 + 16);
  size_t pos = 0;
  Writer w{0, 0};
  for (const Field& f : fields) {
    if (fast) {
      if (w.count + f.bits > 64) pos = static_cast<size_t>(w.flush_fast(out.data() + pos) - out.data());
    } else {
      // A call ends when the room is used up; the next one gets fresh room.
      while (w.count + f.bits > 64) {
        const int64_t n = w.flush(out.data() + pos, room_per_call);
        EXPECT_LE(n, static_cast<int64_t>(room_per_call));
        pos += static_cast<size_t>(n);
        if (room_per_call == 0) {
          EXPECT_EQ(n, 0);
          room_per_call = 1;  // a caller stuck at 0 would never resume
        }
      }
    }
    w.put(f.value, f.bits);
  }
  w.align();
  while (w.count > 0) pos += static_cast<size_t>(w.flush(out.data() + pos, room_per_call ? room_per_call : 1));
  out.resize(pos);
  return out;
}

template <class Writer>
void check_writer(bool msb) {
  const auto fields = random_fields(5, 600, 57);
  uint64_t total = 0;
  const auto expected = model_stream(fields, msb, &total);
  {
    SCOPED_TRACE("fast flush");
    EXPECT_EQ(write_fields<Writer>(fields, 0, true), expected);
  }
  for (uint32_t room : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u, 1u << 20}) {
    SCOPED_TRACE(testing::Message() << "careful flush, room " << room << " per call");
    EXPECT_EQ(write_fields<Writer>(fields, room, false), expected);
  }
}

TEST(BitWriter, LsbMatchesModel) { check_writer<veks::LsbBitWriter>(false); }
TEST(BitWriter, MsbMatchesModel) { check_writer<veks::MsbBitWriter>(true); }

// A full word of 64 owed bits goes out whole, in the right order.
TEST(BitWriter, FullWordAndPadding) {
  uint8_t out[16] = {};
  veks::LsbBitWriter l{0, 0};
  l.put(0x0123456789ABCDEull, 57);
  l.put(0x55, 7);
  EXPECT_EQ(l.flush_fast(out), out + 8);
  EXPECT_EQ(veks::load_u64le(out), 0x0123456789ABCDEull | (0x55ull << 57));
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.bits, 0u);
  veks::MsbBitWriter m{0, 0};
  m.put(0x55, 7);
  m.put(0x0123456789ABCDEull, 57);
  EXPECT_EQ(m.flush_fast(out), out + 8);
  EXPECT_EQ(veks::load_u64be(out), (0x55ull << 57) | 0x0123456789ABCDEull);
  EXPECT_EQ(m.count, 0u);
  // Padding: zeros for LSB first, the chosen fill for MSB first.
  m.put(1, 1);
  m.align(1);
  EXPECT_EQ(m.flush(out, 1), 1);
  EXPECT_EQ(out[0], 0xFF);
  l.put(1, 1);
  l.align();
  EXPECT_EQ(l.flush(out, 1), 1);
  EXPECT_EQ(out[0], 0x01);
  // No room: nothing written, everything still owed.
  m.put(0xABCD, 16);
  EXPECT_EQ(m.flush(out, 0), 0);
  EXPECT_EQ(m.count, 16u);
  EXPECT_EQ(m.flush(out, 1), 1);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(m.bits, 0xCDu);
}

}  // namespace
