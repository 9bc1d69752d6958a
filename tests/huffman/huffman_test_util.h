// Shared helpers of the byte Huffman tests.
#pragma once

#include <cstring>

#include <cstdint>
#include <vector>

#include "huffman/huffman_internal.h"
#include "zeroro.h"

namespace hufftest {

// A caller block of the reported state size.
struct StateBlock {
  // Filled (not cleared) so that whole-state comparisons read defined bytes.
  StateBlock() { std::memset(bytes, 0xCD, sizeof bytes); }
  alignas(8) unsigned char bytes[2596];
  ByteHuffmanState* get() { return reinterpret_cast<ByteHuffmanState*>(bytes); }
};

using Lengths = std::vector<int32_t>;  // 256 entries

inline Lengths lengths_of(const ByteHuffmanState* s) {
  Lengths l(256);
  veksHuffGetLenCodeTable_8u(l.data(), s);
  return l;
}

// Fibonacci weights on the values first..first+n-1: the Huffman tree is a
// chain, so the code is n-1 bits deep.
inline std::vector<int32_t> fibonacci_freq(int n, int first = 0) {
  std::vector<int32_t> f(256, 0);
  int64_t a = 1, b = 1;
  for (int i = 0; i < n; ++i) {
    f[first + i] = static_cast<int32_t>(a);
    const int64_t c = a + b;
    a = b;
    b = c;
  }
  return f;
}

}  // namespace hufftest
