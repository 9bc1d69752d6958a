// Hand-written interval-transform records for the tests.
#pragma once

#include <cstdint>
#include <string>

#include "support/test_data.h"

namespace zrtest {

// A record's bytes from its code bits ("0"/"1", spaces ignored): padded with
// 1 bits to the byte's end, a whole 0xFF when already on a boundary.
inline Bytes record_of(const std::string& code_bits) {
  std::string bits;
  for (char c : code_bits)
    if (c != ' ') bits += c;
  do {
    bits += '1';
  } while (bits.size() % 8);
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return out;
}

// The low n bits of v, most significant first, as "0"/"1".
inline std::string binary(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += (v >> i) & 1 ? '1' : '0';
  return s;
}

}  // namespace zrtest
