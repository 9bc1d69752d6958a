// A small caller-side raw-deflate compressor built on the match search and
// Huffman output accelerators. It keeps what a deflate stream owns: the
// sliding window, hash tables, frequency tables and symbol buffers; it builds
// its own length-limited Huffman codes and writes dynamic block headers and
// end-of-block codes. Test and benchmark code only (public API only).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <queue>
#include <vector>

#include "zeroro.h"

namespace zraccel {

using Bytes = std::vector<uint8_t>;

// Code lengths (at most max_bits) for freq[0..n-1]; at least two symbols get
// a code so that every decoder accepts the result.
inline std::vector<uint8_t> huffman_lengths(std::vector<uint32_t> freq, int max_bits) {
  const size_t n = freq.size();
  int used = 0;
  for (uint32_t f : freq) used += f != 0;
  // When fewer than two symbols occur, the lowest unused ones get a count of 1: with no distances
  // at all, symbols 0 and 1 each end up with a 1-bit code.
  for (size_t i = 0; used < 2 && i < n; ++i)
    if (freq[i] == 0) freq[i] = 1, ++used;
  std::vector<uint8_t> len(n, 0);
  for (;;) {
    // Nodes 0..n-1 leaves, then internal nodes; parent links give depths.
    std::vector<int> parent(2 * n, -1);
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (size_t i = 0; i < n; ++i)
      if (freq[i]) q.push({freq[i], static_cast<int>(i)});
    int next = static_cast<int>(n);
    while (q.size() > 1) {
      const Item a = q.top();
      q.pop();
      const Item b = q.top();
      q.pop();
      parent[a.second] = parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!freq[i]) continue;
      int d = 0;
      for (int x = static_cast<int>(i); parent[x] >= 0; x = parent[x]) ++d;
      len[i] = static_cast<uint8_t>(d);
      longest = std::max(longest, d);
    }
    if (longest <= max_bits) return len;
    // Too deep a tree is rebuilt from flatter counts: 1, 2, 3, 100 become 1, 1, 2, 50. Rounding up
    // keeps used symbols above zero, and equal counts need only 9 levels for 286 symbols, so the
    // loop ends.
    for (auto& f : freq)
      if (f) f = (f + 1) / 2;
  }
}

// Canonical codes, bit-reversed for least-significant-first output.
inline std::vector<DeflateTreeEntry> canonical_tree(const std::vector<uint8_t>& len) {
  int count[17] = {};
  for (uint8_t l : len) ++count[l];
  // Length 0 means no code, so these symbols must not take up code space.
  count[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (int b = 1; b <= 16; ++b) {
    // Lengths {1, 2, 2} give first codes 0 for one bit and (0 + 1) * 2 = 2 for two, hence the
    // codes 0, 10 and 11.
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  std::vector<DeflateTreeEntry> t(len.size());
  for (size_t s = 0; s < len.size(); ++s) {
    const int l = len[s];
    uint32_t c = l ? next[l]++ : 0, r = 0;
    // Reverses the l bits, so 110 becomes 011 and the sink, which writes low bits first, sends the
    // code's top bit first.
    for (int i = 0; i < l; ++i) r |= ((c >> i) & 1u) << (l - 1 - i);
    t[s] = {static_cast<uint16_t>(r), static_cast<uint16_t>(l)};
  }
  return t;
}

struct BitSink {
  Bytes* out;
  uint64_t bits = 0;
  uint32_t count = 0;
  // v must fit in n bits, as higher bits would run into the next value. Fewer than 8 bits remain
  // pending afterwards.
  void put(uint32_t v, uint32_t n) {
    bits |= static_cast<uint64_t>(v) << count;
    count += n;
    while (count >= 8) {
      out->push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  void align() {
    if (count) put(0, 8 - count);
  }
};

// Keeps history and new input in one sliding buffer, so window and input pointers coincide. Each
// pass of compress slides if needed, adds input, searches, and writes a block when the symbol
// buffer is full or the data ends.
class DeflateDriver {
 public:
  static constexpr int32_t kWindow = 32768;
  static constexpr int32_t kHashSize = 32768;
  // Sliding begins once pos reaches two windows and drops one, so a full window of history stays
  // in front of pos and space for input is regained.
  static constexpr int32_t kBuffer = 3 * kWindow;
  static constexpr int32_t kSymbols = 16384;
  static constexpr int32_t kEmpty = -(1 << 24);

  explicit DeflateDriver(int level) : level_(level) {}

  // Compresses data[0..n-1] into one raw deflate stream, taking at most
  // `chunk` new input bytes per match-search call. False if an accelerator
  // reports an error.
  bool compress(const uint8_t* data, size_t n, Bytes* out, size_t chunk = kWindow,
                const uint8_t* dict = nullptr, uint32_t dict_len = 0) {
    win_.assign(kBuffer, 0);
    head_.assign(kHashSize, kEmpty);
    chain_.assign(kWindow, kEmpty);
    lit_.assign(kSymbols, 0);
    dist_.assign(kSymbols, 0);
    reset_freq();
    out->clear();
    BitSink sink{out};
    int32_t pos = 0, end = 0;
    if (dict_len) {
      if (veksDeflateDictionarySet_8u(dict, dict_len, head_.data(), kHashSize, chain_.data(), win_.data(), kWindow,
                                      level_) != StatusOk)
        return false;
      // At most the last 32,768 dictionary bytes are kept, at the start of the buffer, and the
      // input begins right behind them.
      pos = end = static_cast<int32_t>(std::min<uint32_t>(dict_len, kWindow));
    }
    size_t next = 0;
    int32_t nsym = 0;
    for (;;) {
      if (pos >= 2 * kWindow) slide(pos, end);
      const size_t take = std::min({static_cast<size_t>(kBuffer - end), n - next, chunk});
      if (take) std::memcpy(win_.data() + end, data + next, take);
      end += static_cast<int32_t>(take);
      next += take;
      const bool last = next == n;
      const uint8_t* in = win_.data() + pos;
      uint32_t in_len = static_cast<uint32_t>(end - pos);
      int32_t room = kSymbols - nsym;
      if (veksDeflateLZ77_8u(&in, &in_len, &pos, win_.data() + pos, kWindow, head_.data(), chain_.data(), kHashSize,
                             lit_freq_, dist_freq_, lit_.data() + nsym, dist_.data() + nsym, &room, level_,
                             last ? 2 : 0) != StatusOk)
        return false;
      nsym = kSymbols - room;
      // last alone is not enough: the search may stop early because the symbol buffer is full
      // while bytes before end are still unread.
      const bool done = last && pos == end;
      // Empty input also arrives here, with no symbols, and yields a final block holding only its
      // end code.
      if (nsym == kSymbols || done) {
        if (!write_block(sink, nsym, done)) return false;
        nsym = 0;
        reset_freq();
      }
      if (done) break;
    }
    sink.align();
    return true;
  }

 private:
  void reset_freq() {
    std::memset(lit_freq_, 0, sizeof lit_freq_);
    std::memset(dist_freq_, 0, sizeof dist_freq_);
  }

  void slide(int32_t& pos, int32_t& end) {
    std::memmove(win_.data(), win_.data() + kWindow, static_cast<size_t>(end - kWindow));
    pos -= kWindow;
    end -= kWindow;
    // Entries below one window point at bytes that were moved out, and empty slots are negative,
    // so both become kEmpty; position 40,000 becomes 7,232.
    for (auto& v : head_) v = v >= kWindow ? v - kWindow : kEmpty;
    for (auto& v : chain_) v = v >= kWindow ? v - kWindow : kEmpty;
  }

  bool write_block(BitSink& sink, int32_t nsym, bool final) {
    std::vector<uint32_t> lf(286), df(30);
    for (int i = 0; i < 286; ++i) lf[i] = lit_freq_[i].freqCode;
    for (int i = 0; i < 30; ++i) df[i] = dist_freq_[i].freqCode;
    // The search does not count the end of block, yet it is sent once per block, so it needs a
    // code here.
    lf[256] = 1;
    const auto ll = huffman_lengths(lf, 15);
    const auto dl = huffman_lengths(df, 15);
    int nlit = 286, ndist = 30;
    while (nlit > 257 && ll[nlit - 1] == 0) --nlit;
    while (ndist > 1 && dl[ndist - 1] == 0) --ndist;
    std::vector<uint8_t> seq(ll.begin(), ll.begin() + nlit);
    seq.insert(seq.end(), dl.begin(), dl.begin() + ndist);

    // Run-length code the lengths with symbols 16 (repeat), 17 and 18 (zeros).
    std::vector<std::pair<uint8_t, uint8_t>> rle;
    // A run of 140 zeros becomes symbol 18 for 138 and two plain zeros. A run of eight 7s becomes
    // one 7, symbol 16 for six more and a last 7, since 16 repeats the previous length.
    for (size_t i = 0; i < seq.size();) {
      const uint8_t v = seq[i];
      size_t run = 1;
      while (i + run < seq.size() && seq[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        for (; run >= 11; run -= std::min<size_t>(run, 138)) rle.push_back({18, std::min<size_t>(run, 138) - 11});
        if (run >= 3) rle.push_back({17, run - 3}), run = 0;
      } else {
        rle.push_back({v, 0});
        --run;
        for (; run >= 3; run -= std::min<size_t>(run, 6)) rle.push_back({16, std::min<size_t>(run, 6) - 3});
      }
      for (; run > 0; --run) rle.push_back({v, 0});
    }
    std::vector<uint32_t> cf(19);
    for (auto& r : rle) ++cf[r.first];
    // These lengths are sent in 3 bits each, hence the limit of 7.
    const auto cl = huffman_lengths(cf, 7);
    const auto ct = canonical_tree(cl);
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int ncl = 19;
    while (ncl > 4 && cl[kOrder[ncl - 1]] == 0) --ncl;

    sink.put(final ? 1 : 0, 1);
    sink.put(2, 2);
    sink.put(nlit - 257, 5);
    sink.put(ndist - 1, 5);
    sink.put(ncl - 4, 4);
    for (int i = 0; i < ncl; ++i) sink.put(cl[kOrder[i]], 3);
    for (auto& r : rle) {
      sink.put(ct[r.first].freqCode, ct[r.first].len);
      if (r.first == 16) sink.put(r.second, 2);
      if (r.first == 17) sink.put(r.second, 3);
      if (r.first == 18) sink.put(r.second, 7);
    }

    const auto lt = canonical_tree(ll);
    const auto dt = canonical_tree(dl);
    Bytes& out = *sink.out;
    int32_t index = static_cast<int32_t>(out.size());
    out.resize(out.size() + 6 * static_cast<size_t>(nsym) + 8);
    // The sink holds fewer than 8 bits between puts, so 16 bits are enough to pass them to the
    // accelerator, which continues inside the byte; its leftover goes back into the sink before
    // the end code.
    uint16_t bb = static_cast<uint16_t>(sink.bits);
    uint32_t bc = sink.count;
    if (veksDeflateHuff_8u(lit_.data(), dist_.data(), static_cast<uint32_t>(nsym), &bb, &bc, lt.data(), dt.data(),
                           out.data(), &index) != StatusOk)
      return false;
    out.resize(static_cast<size_t>(index));
    sink.bits = bb;
    sink.count = bc;
    sink.put(lt[256].freqCode, lt[256].len);
    return true;
  }

  int level_;
  Bytes win_;
  std::vector<int32_t> head_, chain_;
  std::vector<uint8_t> lit_;
  std::vector<uint16_t> dist_;
  // Counts add up over several search calls and are cleared only with a new block, so they match
  // the symbols stored.
  DeflateTreeEntry lit_freq_[286];
  DeflateTreeEntry dist_freq_[30];
};

}  // namespace zraccel
