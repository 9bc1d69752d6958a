// Shared helpers of the VLC tests: spec blocks and random prefix codes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "support/bit_writer.h"
#include "support/test_data.h"
#include "zeroro.h"

namespace vlctest {

using Records = std::vector<VLCCodeRecord>;

// A caller block of a given size for a spec, deliberately not 32-byte
// aligned so the header search is exercised.
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(int32_t size) : bytes(static_cast<size_t>(size) + 40) {}
  template <class T>
  T* as() {
    uintptr_t p = reinterpret_cast<uintptr_t>(bytes.data());
    return reinterpret_cast<T*>(p + ((32 - (p & 31)) & 31) + 3);
  }
};

using Bits = zrtest::MsbBitWriter;

// A random prefix code of `count` codes no longer than max_len bits: leaves
// of a random binary tree. incomplete: some leaves are left out. Values are
// distinct, in [-span/2, span/2); span must exceed the number of leaves.
inline Records random_code(zrtest::Rng& rng, int count, int max_len, bool incomplete, uint32_t span = 65536) {
  struct Leaf {
    uint32_t code;
    int len;
  };
  std::vector<Leaf> leaves = {{0, 1}, {1, 1}};
  while (static_cast<int>(leaves.size()) < count + (incomplete ? count / 4 + 1 : 0)) {
    // Prefer splitting deep leaves sometimes, so long codes appear.
    size_t i = rng.below(static_cast<uint32_t>(leaves.size()));
    if (rng.below(2)) {
      for (size_t k = 0; k < leaves.size(); ++k)
        if (leaves[k].len > leaves[i].len && leaves[k].len < max_len) i = k;
    }
    if (leaves[i].len >= max_len) continue;
    const Leaf l = leaves[i];
    leaves[i] = {l.code << 1, l.len + 1};
    leaves.push_back({(l.code << 1) | 1, l.len + 1});
  }
  for (size_t i = leaves.size(); i > 1; --i) std::swap(leaves[i - 1], leaves[rng.below(static_cast<uint32_t>(i))]);
  if (incomplete) leaves.resize(std::max<size_t>(1, leaves.size() - (count / 4 + 1)));
  std::set<int32_t> used;
  Records out;
  for (const Leaf& l : leaves) {
    int32_t v;
    do v = static_cast<int32_t>(rng.below(span)) - static_cast<int32_t>(span / 2); while (!used.insert(v).second);
    // High bits above the length are ignored by both sides.
    const uint32_t noise = l.len < 32 ? static_cast<uint32_t>(rng.next()) << l.len : 0;
    out.push_back({v, l.code | noise, l.len});
  }
  return out;
}

inline int max_length(const Records& r) {
  int m = 0;
  for (const auto& x : r) m = std::max(m, x.codeLength);
  return m;
}

}  // namespace vlctest
