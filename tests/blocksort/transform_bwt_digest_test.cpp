// The forward transform's output (string and primary index) is fixed: any
// change to the sort must give the same bytes on every block. The digests
// below were taken from the transform as first shipped, over corpus files,
// long repeats, exactly periodic blocks and generated blocks of many sizes
// and shapes, for both entry widths; the small blocks are also run through
// every sort path.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "blocksort/transform_internal.h"
#include "support/test_data.h"

namespace {

using veks::blocksort::BStarSort;
using zrtest::Bytes;

// The name is the key into the digest table, so renaming a block detaches it from its stored
// digests.
struct Block {
  std::string name;
  Bytes data;
};

// unit must not be empty unless total is 0. When total is no multiple of the unit the last copy is
// cut: 5 bytes repeated to 7 give one copy and its first two bytes.
Bytes repeated(const Bytes& unit, size_t total) {
  Bytes out;
  out.reserve(total);
  while (out.size() < total) out.push_back(unit[out.size() % unit.size()]);
  return out;
}

// letters must be at least 1; the result uses the values from 'a' up to 'a' + letters - 1.
Bytes low_alphabet(size_t n, uint32_t letters, uint32_t seed) {
  Bytes b = zrtest::random_bytes(n, seed);
  for (auto& c : b) c = static_cast<uint8_t>('a' + c % letters);
  return b;
}

std::vector<Block> generated_blocks() {
  std::vector<Block> v;
  const size_t sizes[] = {1, 2, 3, 7, 16, 100, 255, 1000, 4095, 4096, 10007, 32767, 32768, 32769, 50000, 65536};
  // One counter feeds all the generators, nine seeds per size, so the second size starts at seed
  // 10. Adding, removing or reordering a shape or a size shifts every later seed, and the stored
  // digests no longer fit. New blocks belong at the end.
  uint32_t seed = 1;
  for (size_t n : sizes) {
    std::string at = "/";
    at += std::to_string(n);
    v.push_back({"random" + at, zrtest::random_bytes(n, seed++)});
    v.push_back({"two letters" + at, low_alphabet(n, 2, seed++)});
    v.push_back({"four letters" + at, low_alphabet(n, 4, seed++)});
    v.push_back({"text" + at, zrtest::text_like(n, seed++)});
    v.push_back({"runs" + at, zrtest::runs(n, seed++)});
    // Period 5 divides some sizes exactly; 37 and 1000 mostly leave a tail.
    v.push_back({"period 5" + at, repeated(low_alphabet(5, 3, seed++), n)});
    v.push_back({"period 37" + at, repeated(zrtest::random_bytes(37, seed++), n)});
    v.push_back({"period 1000" + at, repeated(zrtest::text_like(1000, seed++), n)});
    // Copies of a chunk with a few bytes changed: long ties that do part.
    Bytes near = repeated(zrtest::random_bytes(n / 7 + 1, seed++), n);
    // For n = 100 the chunk has 15 bytes, and the bytes at 33 and 67 are changed.
    for (size_t k = n / 3; k < n; k += n / 3 + 1) near[k] ^= 0x55;
    v.push_back({"near copies" + at, near});
  }
  return v;
}

std::vector<Block> large_blocks() {
  std::vector<Block> v;
  constexpr size_t kFull = 900000;
  v.push_back({"random 900k", zrtest::random_bytes(kFull, 901)});
  v.push_back({"text 900k", zrtest::text_like(kFull, 902)});
  v.push_back({"runs 900k", zrtest::runs(kFull, 903)});
  v.push_back({"skewed 900k", zrtest::skewed_bytes(kFull, 40, 904)});
  v.push_back({"two letters 900k", low_alphabet(kFull, 2, 905)});
  v.push_back({"equal bytes 900k", Bytes(kFull, 'e')});
  v.push_back({"text 100k x9", repeated(zrtest::text_like(100000, 906), kFull)});
  v.push_back({"random 10k x90", repeated(zrtest::random_bytes(10000, 907), kFull)});
  const Bytes seven = {'a', 'b', 'r', 'a', 'c', 'a', 'd'};
  v.push_back({"7-byte pattern 900k", repeated(seven, kFull)});
  v.push_back({"7-byte pattern 2M", repeated(seven, 2000000)});
  // 899,997 is 7 * 128,571, so the block is a whole number of patterns, while the 900,000-byte one
  // above ends 3 bytes into a pattern.
  v.push_back({"7-byte pattern exact", repeated(seven, 899997)});
  v.push_back({"period 99999 exact", repeated(zrtest::random_bytes(99999, 908), 899997)});
  v.push_back({"period 11111 exact", repeated(zrtest::text_like(11111, 909), 899991)});
  v.push_back({"ab exact", repeated({'a', 'b'}, kFull)});
  Bytes near = repeated(zrtest::random_bytes(10000, 910), kFull);
  // 900,000 is exactly 90 copies; flipping one bit breaks that period but leaves very long shared
  // stretches to compare.
  near[456789] ^= 1;
  v.push_back({"random 10k x90, one byte changed", near});
  for (const auto& name : zrtest::corpus_files()) {
    Bytes file = zrtest::read_corpus_file(name, kFull);
    if (file.empty()) continue;
    if (name == "html" || name == "alice29.txt") {
      // The repeated block is built from at most the first 100,000 bytes of the file. It must be
      // made before the file's bytes are moved into their own entry below.
      const size_t copies = name == "html" ? 4 : 9;
      v.push_back({"corpus " + name + " x" + std::to_string(copies),
                   repeated(Bytes(file.begin(), file.begin() + std::min<size_t>(file.size(), 100000)),
                            std::min<size_t>(file.size(), 100000) * copies)});
    }
    v.push_back({"corpus " + name, std::move(file)});
  }
  return v;
}

// 64-bit FNV-1a over the string and then the index, so a correct string with a wrong index still
// changes the result. The index goes in low byte first on any host: 300 adds 0x2C, 1, 0, 0.
uint64_t digest(const Bytes& out, int32_t index) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : out) h = (h ^ c) * 1099511628211ull;
  for (int k = 0; k < 4; ++k) h = (h ^ ((static_cast<uint32_t>(index) >> (8 * k)) & 255)) * 1099511628211ull;
  return h;
}

// The size query and the transform must be of the same width. With small set, t may hold at most
// 32,768 bytes.
uint64_t run(const Bytes& t, bool small, BStarSort how) {
  const int32_t n = static_cast<int32_t>(t.size());
  const int64_t size = small ? veks::blocksort::bwt_small_work_bytes(n) : veks::blocksort::bwt_large_work_bytes(n);
  std::vector<uint8_t> work(static_cast<size_t>(size));
  Bytes out(t.size());
  const int32_t index = small ? veks::blocksort::bwt_forward_small(t.data(), out.data(), n, work.data(), how)
                              : veks::blocksort::bwt_forward_large(t.data(), out.data(), n, work.data(), how);
  return digest(out, index);
}

struct Expected {
  uint64_t large;
  uint64_t small;  // 0: past the small-block limit
};

// Built on the first call and shared by both tests afterwards.
const std::map<std::string, Expected>& expected_digests() {
  static const std::map<std::string, Expected> table = {
#include "transform_bwt_digests.inc"
  };
  return table;
}

// Prints a table line for a block, in the form the table holds.
std::string line_for(const std::string& name, uint64_t large, uint64_t small) {
  // The fixed text takes 53 characters, so names of up to 146 fit; a longer one would be cut off
  // by snprintf.
  char buf[200];
  std::snprintf(buf, sizeof(buf), "{\"%s\", {0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull}},", name.c_str(), large, small);
  return buf;
}

// Only the Auto results are compared with the table. With every_path set, the two forced sorts are
// then compared with those results, so a wrong digest and a disagreement between paths show up as
// separate failures.
void check(const std::vector<Block>& blocks, bool every_path) {
  const auto& table = expected_digests();
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.name);
    const bool fits_small = b.data.size() <= 32768;
    const uint64_t large = run(b.data, false, BStarSort::Auto);
    // Blocks past the limit are not run and get 0, which is what the table holds for them.
    const uint64_t small = fits_small ? run(b.data, true, BStarSort::Auto) : 0;
    const auto it = table.find(b.name);
    if (it == table.end()) {
      // Corpus files may come and go; generated blocks are all listed.
      EXPECT_EQ(b.name.rfind("corpus ", 0), 0u) << "not in the table: " << line_for(b.name, large, small);
      continue;
    }
    EXPECT_EQ(large, it->second.large) << line_for(b.name, large, small);
    EXPECT_EQ(small, it->second.small) << line_for(b.name, large, small);
    if (!every_path) continue;
    for (BStarSort how : {BStarSort::Direct, BStarSort::Reduced}) {
      EXPECT_EQ(run(b.data, false, how), large);
      if (fits_small) {
        EXPECT_EQ(run(b.data, true, how), small);
      }
    }
  }
}

TEST(BwtDigest, GeneratedBlocksOnEveryPath) { check(generated_blocks(), true); }

// These blocks run through Auto alone; at up to 2,000,000 bytes each, forcing both sorts as well
// would add two more transforms per block.
TEST(BwtDigest, FullBlocksRepeatsAndCorpus) { check(large_blocks(), false); }

}  // namespace
