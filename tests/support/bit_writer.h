// The test bit writer: bit strings built by hand for fixtures, independent
// of the library's own writers. Two packings:
//   LSB-first (deflate): a byte fills from bit 0 up; put() writes a field's
//     least significant bit first, code() a Huffman code's most significant.
//   MSB-first (the bzip2-compatible stages, VLC): a byte fills from bit 7
//     down; put() and code() both write the most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrtest {

enum class BitOrder { kLsbFirst, kMsbFirst };

template <BitOrder kOrder>
class BitWriter {
 public:
  // The low n bits of value, 0 <= n <= 64, in the packing's field order.
  BitWriter& put(uint64_t value, int n);
  // '0' and '1' characters, first bit first; other characters are skipped
  // (so "110 01" reads as five bits).
  BitWriter& put(const std::string& bits);
  // An n-bit Huffman code, most significant bit first.
  BitWriter& code(uint64_t code, int n);
  // Zero bits up to the next byte boundary.
  BitWriter& align();
  BitWriter& byte(uint8_t b) { return align().put(b, 8); }

  // Every byte begun so far; unwritten bits of the last one are zero.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t bit_count() const { return bit_count_; }
  // The first n bits (at most bit_count()) as '0'/'1', in writing order.
  std::string str(size_t n) const;

 private:
  void put_bit(unsigned bit);
  std::vector<uint8_t> bytes_;
  uint64_t bit_count_ = 0;
};

using LsbBitWriter = BitWriter<BitOrder::kLsbFirst>;
using MsbBitWriter = BitWriter<BitOrder::kMsbFirst>;

extern template class BitWriter<BitOrder::kLsbFirst>;
extern template class BitWriter<BitOrder::kMsbFirst>;

}  // namespace zrtest
