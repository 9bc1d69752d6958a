// Variable-length coder throughput in millions of values per second, for a
// 64-code and a 1,000-code table with Huffman lengths of a geometric
// distribution, decoded with one table level and with two. The baseline is
// a bit-at-a-time binary-tree decoder written here; zlib's inflate of a
// Huffman-only deflate stream of the same 64-symbol data (one byte per
// symbol) is the outside reference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "support/bench.h"
#include "support/test_data.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif

namespace {

// Also passed to measure_mbps where other benchmarks pass a byte count, which is why its result
// reads as millions of values per second here.
constexpr size_t kValues = 1u << 20;

// Each draw drops the lowest 11 bits of the 64-bit step and keeps the next 32. A fixed seed per
// case makes the data repeatable.
struct Rng {
  uint64_t s;
  uint32_t next() { return static_cast<uint32_t>(zrtest::xorshift64(s) >> 11); }
};

// Huffman lengths of frequencies, then canonical codes.
std::vector<VLCCodeRecord> build_code(const std::vector<double>& freq, int first_value) {
  const int n = static_cast<int>(freq.size());
  // Nodes 0 to n-1 are the codes and the merged nodes take the numbers from n up. A full tree has
  // 2n-1 nodes, so 2n slots are enough. The root keeps -1, which ends the walk that counts depths.
  std::vector<int> parent(2 * n, -1);
  using Node = std::pair<double, int>;
  // The greater-than order puts the smallest frequency on top; equal frequencies are settled by
  // node number, so the tree is the same on every run.
  std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
  for (int i = 0; i < n; ++i) heap.push({freq[i], i});
  int next = n;
  while (heap.size() > 1) {
    const Node a = heap.top();
    heap.pop();
    const Node b = heap.top();
    heap.pop();
    parent[a.second] = parent[b.second] = next;
    heap.push({a.first + b.first, next++});
  }
  std::vector<int> len(n);
  // A code's length is the number of steps from its leaf to the root. Frequencies 0.5, 0.25, 0.25
  // merge the last two first, then join the first, giving lengths 1, 2 and 2.
  for (int i = 0; i < n; ++i)
    for (int p = parent[i]; p != -1; p = parent[p]) ++len[i];
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[a] < len[b]; });
  std::vector<VLCCodeRecord> records(n);
  uint32_t code = 0;
  int prev = len[order[0]];
  for (int k = 0; k < n; ++k) {
    const int i = order[k];
    // Canonical numbering: codes count up, and get a zero bit appended for each bit the length
    // grows. Lengths 1, 2, 2 give 0, then (0+1)<<1 = 10 and 11 in binary. The shift is never
    // negative because the order is by rising length.
    code <<= (len[i] - prev);
    prev = len[i];
    records[i] = {first_value + i, code, len[i]};
    ++code;
  }
  return records;
}

// The baseline: one bit, one tree step.
struct TreeDecoder {
  // A child entry of 0 means not yet set. That is unambiguous, because node 0 is the root and is
  // no one's child.
  std::vector<int32_t> child;  // 2 per node; >= 0 node, < 0 leaf as ~value index
  std::vector<int16_t> values;
  explicit TreeDecoder(const std::vector<VLCCodeRecord>& records) : child(2, 0) {
    for (const auto& r : records) {
      int node = 0;
      // Codes are entered from their highest bit down, the order in which decode() reads them.
      for (int b = r.codeLength - 1; b >= 0; --b) {
        const size_t at = 2 * node + ((r.code >> b) & 1);
        if (b == 0) {
          // The complement turns value index 0 into -1, so that every leaf is negative and the
          // sign alone tells a leaf from a node.
          child[at] = ~static_cast<int32_t>(values.size());
          values.push_back(static_cast<int16_t>(r.value));
        } else {
          if (child[at] == 0) {
            // The new node's number is the node count before the resize. It is stored first,
            // because the resize may move the array.
            child[at] = static_cast<int32_t>(child.size() / 2);
            child.resize(child.size() + 2, 0);
          }
          node = child[at];
        }
      }
    }
  }
  // Reads bits from the top of each byte, from the root until a negative entry is met. There is no
  // end check, so src must hold n complete codes made from the same records.
  void decode(const uint8_t* src, int16_t* out, size_t n) const {
    uint64_t bit = 0;
    for (size_t i = 0; i < n; ++i) {
      int32_t node = 0;
      for (;;) {
        const int b = (src[bit >> 3] >> (7 - (bit & 7))) & 1;
        ++bit;
        node = child[2 * node + b];
        if (node < 0) break;
      }
      out[i] = values[~node];
    }
  }
};

struct Case {
  std::string name;
  std::vector<VLCCodeRecord> records;
  std::vector<int16_t> values;
  std::vector<uint8_t> symbols;  // the same data as bytes, when the alphabet fits
};

// Code i gets the frequency ratio to the power i and the value i - n/2, so 64 codes cover -32 to
// 31 and 1,000 codes cover -500 to 499, well inside 16 bits. The lengths come from these same
// frequencies, so the drawn data fits the code.
Case make_case(const std::string& name, int n, double ratio, uint64_t seed) {
  std::vector<double> freq(n);
  for (int i = 0; i < n; ++i) freq[i] = std::pow(ratio, i);
  Case c{name, build_code(freq, -n / 2), {}, {}};
  std::vector<double> cdf(n);
  double sum = 0;
  for (int i = 0; i < n; ++i) cdf[i] = (sum += freq[i]);
  Rng rng{seed};
  c.values.resize(kValues);
  // The byte copy exists only when a code index fits a byte; an empty vector later tells run() to
  // leave out the inflate comparison.
  if (n <= 256) c.symbols.resize(kValues);
  for (size_t k = 0; k < kValues; ++k) {
    // Inverse sampling: u falls in [0, sum) and the first running total not below it names the
    // code. With totals 1 and 1.9, a u of 0.5 picks code 0 and 1.2 picks code 1. The min keeps the
    // index in range should rounding carry u past the last total.
    const double u = (rng.next() / 4294967296.0) * sum;
    const int i = static_cast<int>(std::min<ptrdiff_t>(n - 1, std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin()));
    c.values[k] = static_cast<int16_t>(c.records[i].value);
    if (n <= 256) c.symbols[k] = static_cast<uint8_t>(i);
  }
  return c;
}

// A peer rate of zero means there is nothing to compare with, and only our figure is printed.
void line(const std::string& what, double ours, const char* peer, double theirs) {
  if (theirs > 0)
    std::printf("%-34s ours %8.1f Mval/s   %-10s %8.1f Mval/s   ratio %.2f\n", what.c_str(), ours, peer, theirs,
                ours / theirs);
  else
    std::printf("%-34s ours %8.1f Mval/s\n", what.c_str(), ours);
}

#if defined(ZR_HAVE_ZLIB)
std::vector<uint8_t> zlib_huffman_only(const std::vector<uint8_t>& in) {
  return zrtest::zlib_raw_deflate(in, 6, 15, Z_HUFFMAN_ONLY);
}
bool zlib_inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  // True only if the stream fills out exactly, so the caller must size it to the expected length
  // first.
  return zrtest::zlib_raw_inflate(in, out) == out.size();
}
#endif

// Encodes the case once, then times our encoder, the bit-at-a-time tree and our decoder with two
// table layouts on the same stream. A failed call or round trip returns 1, which makes main stop.
int run(const Case& c) {
  const int32_t n = static_cast<int32_t>(c.records.size());
  int m = 0;
  for (const auto& r : c.records) m = std::max(m, r.codeLength);
  std::printf("-- %s: %d codes, longest %d bits\n", c.name.c_str(), n, m);

  VLCEncodeSpec* enc = nullptr;
  if (veksVLCEncodeInitAlloc_32s(c.records.data(), n, &enc) != StatusOk) return 1;
  int32_t bits = 0;
  veksVLCCountBits_16s32s(c.values.data(), static_cast<int32_t>(kValues), &bits, enc);
  // The exact bit count fixes the size, with spare bytes for the part byte at the end and beyond:
  // 1,001 bits need 126 bytes and get 125 + 16 = 141.
  std::vector<uint8_t> stream(static_cast<size_t>(bits) / 8 + 16, 0);
  auto encode = [&] {
    // Pointer and bit offset are moved by the call, so each run starts again from local copies.
    uint8_t* p = stream.data();
    int32_t off = 0;
    veksVLCEncodeBlock_16s1u(c.values.data(), static_cast<int32_t>(kValues), &p, &off, enc);
  };
  encode();
  const double enc_rate = zrbench::measure_mbps(encode, kValues);
  line("block encode", enc_rate, "", 0);
  std::printf("%-34s %.3f bits per value\n", "", static_cast<double>(bits) / kValues);

  TreeDecoder tree(c.records);
  std::vector<int16_t> out(kValues);
  // The tree shares no code with our decoder, so a match here vouches for the encoder's stream
  // before our decoder is tried on it.
  tree.decode(stream.data(), out.data(), kValues);
  if (out != c.values) {
    std::printf("baseline round trip FAILED\n");
    return 1;
  }
  const double base = zrbench::measure_mbps([&] { tree.decode(stream.data(), out.data(), kValues); }, kValues);

  // The label shows bits per level while the widths passed on are running totals. For a longest
  // code of 9 bits the second choice is labelled {5,4} and passes 5 and 9.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> choices = {
      {"one level {" + std::to_string(m) + "}", {m}},
      {"two levels {" + std::to_string((m + 1) / 2) + "," + std::to_string(m / 2) + "}", {(m + 1) / 2, m}},
  };
  std::vector<std::pair<std::string, double>> rates;
  for (const auto& [label, widths] : choices) {
    VLCDecodeSpec* dec = nullptr;
    if (veksVLCDecodeInitAlloc_32s(c.records.data(), n, widths.data(), static_cast<int32_t>(widths.size()), &dec) !=
        StatusOk)
      return 1;
    auto decode = [&] {
      const uint8_t* p = stream.data();
      int32_t off = 0;
      veksVLCDecodeBlock_1u16s(&p, &off, out.data(), static_cast<int32_t>(kValues), dec);
    };
    // Cleared so that the values left by the tree or by the previous layout cannot make a failed
    // decode look right.
    std::fill(out.begin(), out.end(), 0);
    decode();
    if (out != c.values) {
      std::printf("round trip FAILED (%s)\n", label.c_str());
      return 1;
    }
    // The rates are kept so that they can be set against inflate further down without measuring
    // them again.
    rates.push_back({"block decode, " + label, zrbench::measure_mbps(decode, kValues)});
    line(rates.back().first, rates.back().second, "bit-tree", base);
    veksVLCDecodeFree_32s(dec);
  }
#if defined(ZR_HAVE_ZLIB)
  if (!c.symbols.empty()) {
    const std::vector<uint8_t> z = zlib_huffman_only(c.symbols);
    std::vector<uint8_t> bytes(kValues);
    // Checked once before timing, which also leaves bytes at the right size for the timed calls.
    if (!zlib_inflate(z, bytes) || bytes != c.symbols) return 1;
    const double zrate = zrbench::measure_mbps([&] { zlib_inflate(z, bytes); }, kValues);
    for (const auto& [label, rate] : rates) line(label, rate, "inflate", zrate);
  }
#endif
  veksVLCEncodeFree_32s(enc);
  return 0;
}

}  // namespace

int main() {
  const Case cases[] = {make_case("64 codes", 64, 0.9, 1), make_case("1000 codes", 1000, 0.993, 2)};
  for (const Case& c : cases)
    if (run(c) != 0) return 1;
  return 0;
}
