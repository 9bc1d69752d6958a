// Most-significant-bit-first bit strings for the .bz2 stream, which packs
// its blocks with no byte alignment between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt {

class BitWriter {
 public:
  // Appends the low n bits of v (n <= 32), most significant first.
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) put_bit((v >> i) & 1u);
  }
  void put_bit(uint32_t b) {
    if ((bits_ & 7) == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bits_ & 7));
    ++bits_;
  }
  // Appends whole bytes already packed MSB first, followed by `tail_bits`
  // bits of one more byte.
  void put_bytes(const uint8_t* p, size_t n, int tail_bits = 0) {
    if ((bits_ & 7) == 0) {
      bytes_.insert(bytes_.end(), p, p + n);
      bits_ += 8 * n;
    } else if (n) {
      // Each byte straddles two output bytes: its top bits finish the
      // current byte, its low bits start the next.
      const unsigned shift = static_cast<unsigned>(bits_ & 7);
      size_t at = bytes_.size();
      bytes_.resize(at + n);
      uint8_t* q = bytes_.data() + at;
      for (size_t i = 0; i < n; ++i) {
        q[i - 1] |= static_cast<uint8_t>(p[i] >> shift);
        q[i] = static_cast<uint8_t>(p[i] << (8 - shift));
      }
      bits_ += 8 * n;
    }
    if (tail_bits) put(static_cast<uint32_t>(p[n]) >> (8 - tail_bits), tail_bits);
  }
  void append(const BitWriter& other) {
    put_bytes(other.bytes_.data(), other.bits_ / 8, static_cast<int>(other.bits_ & 7));
  }
  uint64_t bit_count() const { return bits_; }
  // Removes the whole bytes written so far (the caller has sent them on).
  std::vector<uint8_t> take_whole_bytes() {
    size_t whole = bits_ / 8;
    std::vector<uint8_t> out(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(whole));
    bits_ -= 8 * whole;
    return out;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

// Reads bits from a memory window; reading past the end is reported, not done.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n, uint64_t bit_pos = 0) : p_(p), n_(n), pos_(bit_pos) {}
  bool has(uint64_t n) const { return pos_ + n <= 8ull * n_; }
  // Precondition: has(n), n <= 32.
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    return v;
  }
  uint64_t pos() const { return pos_; }
  void set_pos(uint64_t pos) { pos_ = pos; }
  const uint8_t* data() const { return p_; }
  size_t bytes() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  uint64_t pos_;
};

}  // namespace zt
