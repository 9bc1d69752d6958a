// Byte Huffman code construction, the canonical codes and the decoder
// tables, the packed nibble form of a length table, and the size queries.
//
// Construction: the values with a nonzero frequency are sorted by ascending
// frequency (median-of-three quicksort, selection sort below 10 pairs), then
// merged in place two lightest at a time; a merged entry is represented by
// its lighter half and inserted after every entry of equal or smaller
// weight. Depths are given out from the last merge back to the first. There
// is no length limiting: a code longer than 32 bits is an error.
//
// Packed table: 4-bit fields, high nibble first. A nibble 0..12 is the value
// base + nibble; 13/14/15 switch the base to 0/13/26 and the next nibble is
// the value. Runs: the first entry of a run is written as a value, a second
// equal value makes a pair, and a third is followed by a count of further
// copies. Runs are cut at 35 entries.
#include <cstring>

#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "frame/size.h"
#include "huffman/huffman_internal.h"

namespace veks::huffman {

namespace {

struct Leaf {
  int64_t weight;
  int32_t value;
};

// Selection sort of the first maximum to the end, for short ranges.
void selection_sort(Leaf* a, int n) {
  for (int end = n - 1; end > 0; --end) {
    int best = 0;
    for (int i = 1; i <= end; ++i)
      if (a[i].weight > a[best].weight) best = i;
    const Leaf t = a[best];
    a[best] = a[end];
    a[end] = t;
  }
}

// Ascending by weight. Ranges above 9 pairs: order first/middle/last, then
// partition around the middle weight; the smaller part is sorted next and
// the larger one stacked.
void sort_leaves(Leaf* a, int n) {
  struct Range { int lo, hi; };  // inclusive
  Range stack[64];
  int top = 0;
  stack[top++] = {0, n - 1};
  while (top > 0) {
    Range r = stack[--top];
    while (r.hi - r.lo + 1 > 9) {
      const int mid = r.lo + (r.hi - r.lo) / 2;
      auto order = [&](int i, int j) {
        if (a[j].weight < a[i].weight) { const Leaf t = a[i]; a[i] = a[j]; a[j] = t; }
      };
      order(r.lo, mid);
      order(mid, r.hi);
      order(r.lo, mid);
      const int64_t pivot = a[mid].weight;
      int i = r.lo, j = r.hi;
      while (i <= j) {
        while (a[i].weight < pivot) ++i;
        while (a[j].weight > pivot) --j;
        if (i <= j) {
          const Leaf t = a[i]; a[i] = a[j]; a[j] = t;
          ++i;
          --j;
        }
      }
      // [lo, j] and [i, hi] remain.
      if (j - r.lo < r.hi - i) {
        if (i < r.hi) stack[top++] = {i, r.hi};
        r.hi = j;
      } else {
        if (r.lo < j) stack[top++] = {r.lo, j};
        r.lo = i;
      }
    }
    if (r.hi > r.lo) selection_sort(a + r.lo, r.hi - r.lo + 1);
  }
}

// Code lengths of a Huffman code for the given frequencies (already checked:
// nonnegative, sum below 2^31, at least one nonzero). Returns the longest.
int huffman_lengths(const int32_t* freq, int32_t lengths[256]) {
  Leaf leaves[256];
  int n = 0;
  for (int v = 0; v < 256; ++v)
    if (freq[v] > 0) leaves[n++] = {freq[v], v};
  for (int v = 0; v < 256; ++v) lengths[v] = 0;
  if (n == 1) {
    lengths[leaves[0].value] = 1;
    return 1;
  }
  sort_leaves(leaves, n);
  int32_t merge_rep[255], merge_other[255];
  for (int k = 0; k + 1 < n; ++k) {
    const Leaf merged = {leaves[k].weight + leaves[k + 1].weight, leaves[k].value};
    merge_rep[k] = leaves[k].value;
    merge_other[k] = leaves[k + 1].value;
    int j = k + 2;
    while (j < n && leaves[j].weight <= merged.weight) {
      leaves[j - 1] = leaves[j];
      ++j;
    }
    leaves[j - 1] = merged;
  }
  int longest = 0;
  for (int k = n - 2; k >= 0; --k) {
    const int d = lengths[merge_rep[k]] + 1;
    lengths[merge_rep[k]] = d;
    lengths[merge_other[k]] = d;
    if (d > longest) longest = d;
  }
  return longest;
}

// Nibble writer/reader over a byte buffer, high nibble first.
struct NibbleWriter {
  uint8_t* dst;
  int64_t room_bytes;
  int64_t nibbles = 0;
  int base = 0;
  void put_nibble(int v) {
    const int64_t at = nibbles >> 1;
    if (at < room_bytes) {
      if ((nibbles & 1) == 0) dst[at] = static_cast<uint8_t>(v << 4);
      else dst[at] = static_cast<uint8_t>(dst[at] | v);
    }
    ++nibbles;
  }
  void put_value(int v) {
    const int need = v < 13 ? 0 : v < 26 ? 13 : 26;
    if (need != base) {
      put_nibble(13 + need / 13);
      base = need;
    }
    put_nibble(v - base);
  }
  int64_t bytes() const { return (nibbles + 1) >> 1; }
};

struct NibbleReader {
  const uint8_t* src;
  int64_t nibble_limit;
  int64_t nibbles = 0;
  int base = 0;
  bool get_nibble(int* v) {
    if (nibbles >= nibble_limit) return false;
    const uint8_t b = src[nibbles >> 1];
    *v = (nibbles & 1) ? (b & 15) : (b >> 4);
    ++nibbles;
    return true;
  }
  bool get_value(int* v) {
    int n;
    if (!get_nibble(&n)) return false;
    while (n >= 13) {
      base = (n - 13) * 13;
      if (!get_nibble(&n)) return false;
    }
    *v = base + n;
    return true;
  }
};

}  // namespace

Status build_canonical(const int32_t lengths[256], ByteHuffmanState* state, bool decoder) {
  int count[kMaxCodeLength + 1] = {};
  int max_len = 0, min_len = kMaxCodeLength + 1;
  for (int v = 0; v < 256; ++v) {
    const int len = lengths[v];
    if (len == 0) continue;
    ++count[len];
    if (len > max_len) max_len = len;
    if (len < min_len) min_len = len;
  }
  if (max_len == 0) return StatusBadLength;  // caller guarantees at least one code

  uint32_t codes[256] = {};
  uint8_t symbols[256];
  uint32_t first_code[kMaxCodeLength] = {};
  int32_t totals[kMaxCodeLength] = {};
  int symbol_count = 0;
  uint64_t c = 0;
  for (int len = max_len; len >= min_len; --len) {
    first_code[len - 1] = static_cast<uint32_t>((c << (32 - len)) & 0xFFFFFFFFu);
    for (int v = 255; v >= 0 && count[len] > 0; --v) {
      if (lengths[v] != len) continue;
      codes[v] = static_cast<uint32_t>(c++);
      symbols[symbol_count++] = static_cast<uint8_t>(v);
    }
    if (c > (uint64_t{1} << len)) return StatusBadLength;       // over-subscribed
    if (len > min_len) {
      if (c & 1) return StatusBadLength;  // the shift would make a shorter code a prefix
      c >>= 1;
    }
  }
  int running = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    if (len >= min_len) running += count[len];
    totals[len - 1] = running;
  }

  std::memcpy(state->code_lengths, lengths, sizeof state->code_lengths);
  std::memcpy(state->codes, codes, sizeof codes);
  state->max_length = max_len;
  store_bits(*state, 0);
  state->bit_count = 0;
  if (decoder) {
    std::memcpy(state->symbols, symbols, static_cast<size_t>(symbol_count));
    std::memcpy(state->first_code, first_code, sizeof first_code);
    std::memcpy(state->length_totals, totals, sizeof totals);
    state->min_length = min_len;
    state->symbol_count = symbol_count;
    // The all-zero code belongs to the first value listed (longest, highest).
    state->zero_code_symbol = symbols[0];
    state->decoder_ready = kDecoderReady;
  } else {
    state->decoder_ready = 0;
  }
  return StatusOk;
}

namespace {

Status encode_init(const int32_t* freq, ByteHuffmanState* state) {
  int64_t sum = 0;
  bool any = false;
  for (int v = 0; v < 256; ++v) {
    ZR_RETURN_IF(freq[v] < 0, StatusBadFreq);
    sum += freq[v];
    ZR_RETURN_IF(sum > INT32_MAX, StatusBadFreq);
    any |= freq[v] != 0;
  }
  ZR_RETURN_IF(!any, StatusBadFreq);
  int32_t lengths[256];
  ZR_RETURN_IF(huffman_lengths(freq, lengths) > kMaxCodeLength, StatusCodeTooLong);
  return build_canonical(lengths, state, false);
}

Status decode_init(const int32_t* lengths, ByteHuffmanState* state) {
  bool any = false;
  for (int v = 0; v < 256; ++v) {
    ZR_RETURN_IF(lengths[v] < 0 || lengths[v] > kMaxCodeLength, StatusBadLength);
    any |= lengths[v] != 0;
  }
  // A table without any code cannot decode anything.
  ZR_RETURN_IF(!any, StatusBadLength);
  return build_canonical(lengths, state, true);
}

// Writes the whole packed table (as far as room allows); returns the bytes
// the full table needs.
int64_t pack_table(const int32_t* lengths, uint8_t* dst, int32_t room_bytes) {
  NibbleWriter w{dst, room_bytes};
  int run_value = 0, repeats = 0;
  auto flush_run = [&] {
    w.put_value(run_value);
    if (repeats > 1) {
      w.put_value(run_value);
      w.put_value(repeats - 2);
    }
  };
  for (int v = 0; v < 256; ++v) {
    // Entries outside 0..32 are reported after writing; they are written as 0.
    const int value = (lengths[v] < 0 || lengths[v] > kMaxCodeLength) ? 0 : lengths[v];
    if (value == run_value) {
      if (repeats == 34) {
        flush_run();
        repeats = 0;
      }
      ++repeats;
    } else {
      if (repeats > 0) flush_run();
      w.put_value(value);
      run_value = value;
      repeats = 0;
    }
  }
  if (repeats > 0) flush_run();
  return w.bytes();
}

// Reads 256 entries; false when the data ends first.
bool unpack_table(const uint8_t* src, int32_t src_bytes, int32_t out[256], int64_t* used_bytes) {
  NibbleReader r{src, int64_t{src_bytes} * 2};
  int previous = 0, repeats = 0;
  for (int i = 0; i < 256;) {
    int v;
    if (!r.get_value(&v)) return false;
    repeats = (v == previous) ? repeats + 1 : 0;
    out[i++] = v;
    previous = v;
    if (repeats > 1) {
      int extra;
      if (!r.get_value(&extra)) return false;
      for (; extra > 0 && i < 256; --extra) out[i++] = v;
      repeats = 0;
    }
  }
  *used_bytes = (r.nibbles + 1) >> 1;
  return true;
}

}  // namespace

}  // namespace veks::huffman

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::huffman;

ZR_EXPORT Status veksHuffGetSize_8u(int32_t* pSize) noexcept {
  ZR_CHECK_NULL(pSize);
  *pSize = kStateBytes;
  return StatusOk;
}

ZR_EXPORT Status veksEncodeHuffInit_8u(const int32_t* pFreqTable, ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pFreqTable);
  ZR_CHECK_NULL(pState);
  return encode_init(pFreqTable, pState);
}

ZR_EXPORT Status veksEncodeHuffInitAlloc_8u(const int32_t* pFreqTable, ByteHuffmanState** ppState) noexcept {
  ZR_CHECK_NULL(ppState);
  return veks::init_alloc_second_form(ppState, kStateBytes, [&](ByteHuffmanState* s) {
    return veksEncodeHuffInit_8u(pFreqTable, s);
  });
}

ZR_EXPORT Status veksHuffGetLenCodeTable_8u(int32_t* pCodeLenTable, const ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pCodeLenTable);
  ZR_CHECK_NULL(pState);
  std::memcpy(pCodeLenTable, pState->code_lengths, sizeof pState->code_lengths);
  return StatusOk;
}

ZR_EXPORT Status veksHuffLenCodeTablePack_8u(const int32_t* pCodeLenTable, uint8_t* pDst, int32_t* pDstLen) noexcept {
  ZR_CHECK_NULL(pCodeLenTable);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  const int32_t room = *pDstLen;
  const int64_t needed = pack_table(pCodeLenTable, pDst, room);
  *pDstLen = static_cast<int32_t>(needed < room ? needed : room);
  for (int v = 0; v < 256; ++v)
    ZR_RETURN_IF(pCodeLenTable[v] < 0 || pCodeLenTable[v] > kMaxCodeLength, StatusBadLength);
  ZR_RETURN_IF(needed > room, StatusBadSize);
  return StatusOk;
}

ZR_EXPORT Status veksHuffLenCodeTableUnpack_8u(const uint8_t* pSrc, int32_t* pSrcLen, int32_t* pCodeLenTable) noexcept {
  ZR_CHECK_NULL(pSrc);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pCodeLenTable);
  ZR_RETURN_IF(*pSrcLen < 1, StatusBadSize);
  int32_t table[256];
  int64_t used = 0;
  // Decoded aside so that truncated data leaves the caller's table as it was.
  ZR_RETURN_IF(!unpack_table(pSrc, *pSrcLen, table, &used), StatusBadSize);
  std::memcpy(pCodeLenTable, table, sizeof table);
  *pSrcLen = static_cast<int32_t>(used);
  return StatusOk;
}

ZR_EXPORT Status veksHuffGetDstBuffSize_8u(const int32_t* pCodeLenTable, int32_t srcLen, int32_t* pEncDstSize,
                                           int32_t* pDecDstSize) noexcept {
  ZR_CHECK_NULL(pCodeLenTable);
  ZR_RETURN_IF(srcLen < 1, StatusBadSize);
  int max_len = 0, min_len = kMaxCodeLength + 1;
  for (int v = 0; v < 256; ++v) {
    const int len = pCodeLenTable[v];
    if (len == 0) continue;
    ZR_RETURN_IF(len < 0 || len > kMaxCodeLength, StatusBadLength);
    if (len > max_len) max_len = len;
    if (len < min_len) min_len = len;
  }
  if (max_len == 0) {
    max_len = 1;
    min_len = kMaxCodeLength;
  }
  // Only the sizes asked for are checked against the 32-bit range.
  int32_t enc = 0, dec = 0;
  ZR_RETURN_IF(pEncDstSize && !veks::fits_i32((int64_t{srcLen} * max_len + max_len + 7) >> 3, &enc),
               StatusBadSize);
  ZR_RETURN_IF(pDecDstSize && !veks::fits_i32(int64_t{64} * srcLen / min_len, &dec), StatusBadSize);
  if (pEncDstSize) *pEncDstSize = enc;
  if (pDecDstSize) *pDecDstSize = dec;
  return StatusOk;
}

ZR_EXPORT Status veksDecodeHuffInit_8u(const int32_t* pCodeLenTable, ByteHuffmanState* pState) noexcept {
  ZR_CHECK_NULL(pCodeLenTable);
  ZR_CHECK_NULL(pState);
  return decode_init(pCodeLenTable, pState);
}

ZR_EXPORT Status veksDecodeHuffInitAlloc_8u(const int32_t* pCodeLenTable, ByteHuffmanState** ppState) noexcept {
  ZR_CHECK_NULL(pCodeLenTable);
  ZR_CHECK_NULL(ppState);
  return veks::init_alloc_second_form(ppState, kStateBytes, [&](ByteHuffmanState* s) {
    return veksDecodeHuffInit_8u(pCodeLenTable, s);
  });
}
