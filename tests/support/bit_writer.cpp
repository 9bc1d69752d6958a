/*
 * Appends bits one at a time to a byte vector in either packing. put(), code() and align() choose
 * the order of bits and put_bit() stores them, with bit_count_ giving the place of the next one.
 */
#include "support/bit_writer.h"

namespace zrtest {

namespace {
constexpr int bit_in_byte(BitOrder order, uint64_t index) {
  return order == BitOrder::kLsbFirst ? static_cast<int>(index % 8) : 7 - static_cast<int>(index % 8);
}
}  // namespace

template <BitOrder kOrder>
void BitWriter<kOrder>::put_bit(unsigned bit) {
  // A zero byte is added at each boundary, so only one bits need storing.
  if (bit_count_ % 8 == 0) bytes_.push_back(0);
  if (bit & 1u) bytes_.back() |= static_cast<uint8_t>(1u << bit_in_byte(kOrder, bit_count_));
  ++bit_count_;
}

template <BitOrder kOrder>
BitWriter<kOrder>& BitWriter<kOrder>::put(uint64_t value, int n) {
  // put(6, 3) writes 0, 1, 1 LSB-first and 1, 1, 0 MSB-first; code(6, 3) writes 1, 1, 0 in both.
  if (kOrder == BitOrder::kLsbFirst) {
    for (int i = 0; i < n; ++i) put_bit(static_cast<unsigned>(value >> i) & 1u);
  } else {
    for (int i = n - 1; i >= 0; --i) put_bit(static_cast<unsigned>(value >> i) & 1u);
  }
  return *this;
}

template <BitOrder kOrder>
BitWriter<kOrder>& BitWriter<kOrder>::put(const std::string& bits) {
  for (char c : bits)
    if (c == '0' || c == '1') put_bit(c == '1');
  return *this;
}

template <BitOrder kOrder>
BitWriter<kOrder>& BitWriter<kOrder>::code(uint64_t code, int n) {
  for (int i = n - 1; i >= 0; --i) put_bit(static_cast<unsigned>(code >> i) & 1u);
  return *this;
}

template <BitOrder kOrder>
BitWriter<kOrder>& BitWriter<kOrder>::align() {
  while (bit_count_ % 8 != 0) put_bit(0);
  return *this;
}

template <BitOrder kOrder>
std::string BitWriter<kOrder>::str(size_t n) const {
  std::string s;
  for (uint64_t i = 0; i < n && i < bit_count_; ++i)
    s += ((bytes_[i / 8] >> bit_in_byte(kOrder, i)) & 1) ? '1' : '0';
  return s;
}

// The template bodies live here, so other files link against these two instantiations.
template class BitWriter<BitOrder::kLsbFirst>;
template class BitWriter<BitOrder::kMsbFirst>;

}  // namespace zrtest
