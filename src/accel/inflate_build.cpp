// Decoding tables of one dynamic block for the inflate accelerator.
//
// Short codes (literal/length <= 11 bits, distance <= 10) get one-level
// tables sized to the longest code, cheap to build for small blocks; longer
// codes get the two-level tables of inflate_tables.h.
//
// Both shapes start from tables in which every entry is invalid, so a bit
// pattern that an incomplete code leaves unassigned decodes as an error,
// never as a stale symbol. An invalid one-level entry claims the full
// lookup width: with fewer bits buffered it reads as "wait for input".
#include <cstddef>
#include <cstring>

#include "accel/accel_internal.h"
#include "accel/inflate_internal.h"
#include "accel/inflate_tables.h"
#include "frame/check.h"
#include "zeroro/accel.h"

namespace veks::accel {
namespace {

constexpr int kMaxBits = 15;

struct LengthStats {
  int count[kMaxBits + 1] = {};
  int longest = 0;
};

LengthStats stats_of(const uint16_t* lengths, uint32_t n) {
  LengthStats s;
  for (uint32_t i = 0; i < n; ++i) {
    ++s.count[lengths[i]];
    if (lengths[i] > s.longest) s.longest = lengths[i];
  }
  s.count[0] = 0;
  return s;
}

bool over_subscribed(const LengthStats& s) {
  int64_t left = 1;
  for (int b = 1; b <= kMaxBits; ++b) {
    left = 2 * left - s.count[b];
    if (left < 0) return true;
  }
  return false;
}

// Fills table[0, 2^width) for the canonical code (RFC 1951 3.2.2) given by
// lengths[0, n): entry(symbol, length) at every index whose low `length` bits
// are the symbol's bit-reversed code, `invalid` where no code covers the
// index. Codes are placed length by length into a table that doubles before
// each longer length (a copy replicates every shorter code into its new
// half), so each entry is written about once and mostly by memcpy. Going one
// length longer appends a zero bit to the canonical code, which leaves its
// reversal unchanged; only the increment works on reversed codes.
template <class T, class Entry>
void fill_one_level(T* table, const uint16_t* lengths, uint32_t n, const LengthStats& s, uint32_t width,
                    T invalid, Entry entry) {
  table[0] = invalid;
  if (width == 0) return;
  table[1] = invalid;
  // Symbols by length, then by symbol: a counting sort.
  uint16_t first[kMaxBits + 2] = {};
  for (uint32_t b = 1; b <= width; ++b) first[b + 1] = static_cast<uint16_t>(first[b] + s.count[b]);
  uint16_t sorted[kLitLenSymbols];
  for (uint32_t sym = 0; sym < n; ++sym)
    if (lengths[sym]) sorted[first[lengths[sym]]++] = static_cast<uint16_t>(sym);
  uint32_t rev = 0, size = 2, at = 0;
  for (uint32_t len = 1; len <= width; ++len) {
    if (len > 1) {
      std::memcpy(table + size, table, size * sizeof(T));
      size *= 2;
    }
    for (int c = 0; c < s.count[len]; ++c) {
      table[rev] = entry(sorted[at++], len);
      uint32_t bit = 1u << (len - 1);
      while (rev & bit) bit >>= 1;
      rev = (rev & (bit - 1)) | bit;
    }
  }
}

Status build_one_level(const uint16_t* lengths, uint32_t nlit, uint32_t ndist, const LengthStats& ls,
                       const LengthStats& ds, InflateState* st) {
  st->litLenBits = ls.longest;
  st->distBits = ds.longest;
  ZR_RETURN_IF(nlit < 257 || lengths[256] == 0, StatusBadCode);
  const OneLevelTables t = one_level_tables(st);
  const uint32_t lbits = static_cast<uint32_t>(ls.longest), dbits = static_cast<uint32_t>(ds.longest);
  fill_one_level(t.lit, lengths, nlit, ls, lbits, static_cast<uint16_t>(kOneLitInvalid | lbits),
                 [](uint32_t sym, uint32_t len) {
                   uint32_t e;
                   if (sym < 256) e = (sym << 8) | len;
                   else if (sym == 256) e = kOneLitEnd | len;
                   else e = (static_cast<uint32_t>(kLengthBase[sym - 257] - 3) << 8) |
                            ((8u + kLengthExtra[sym - 257]) << 4) | len;
                   return static_cast<uint16_t>(e);
                 });
  const uint16_t* dl = lengths + nlit;
  fill_one_level(t.dist_info, dl, ndist, ds, dbits, static_cast<uint8_t>(kOneDistInvalid | dbits),
                 [](uint32_t sym, uint32_t len) { return static_cast<uint8_t>((kDistExtra[sym] << 4) | len); });
  fill_one_level(t.dist_base, dl, ndist, ds, dbits, uint16_t{0},
                 [](uint32_t sym, uint32_t) { return kDistBase[sym]; });
  st->tableKind = TableKindOneLevel;
  return StatusOk;
}

}  // namespace
}  // namespace veks::accel

// ---- exported entry points --------------------------------------------------

using namespace veks;
using namespace veks::accel;

static_assert(offsetof(InflateState, tables) + sizeof(HuffTables) <= sizeof(InflateState),
              "two-level tables fit the table area");
static_assert(offsetof(InflateState, tables) % alignof(HuffTables) == 0, "table area alignment");
static_assert(sizeof(void*) != 8 || offsetof(InflateState, tables) == 44, "record layout on 64-bit targets");

ZR_EXPORT Status veksInflateBuildHuffTable(const uint16_t* codeLengths, uint32_t litLenCount, uint32_t distLenCount,
                                           InflateState* state) noexcept {
  ZR_RETURN_IF(codeLengths == nullptr || state == nullptr, StatusNullPtr);
  ZR_RETURN_IF(litLenCount > static_cast<uint32_t>(kLitLenSymbols), StatusBadSize);
  ZR_RETURN_IF(distLenCount > static_cast<uint32_t>(kDistSymbols), StatusBadSize);
  for (uint32_t i = 0; i < litLenCount + distLenCount; ++i) ZR_RETURN_IF(codeLengths[i] > 15, StatusBadSize);

  const LengthStats ls = stats_of(codeLengths, litLenCount);
  const LengthStats ds = stats_of(codeLengths + litLenCount, distLenCount);
  ZR_RETURN_IF(ls.longest == 0, StatusBadCode);
  // A block without distance codes is valid deflate (literals only); its
  // distance table is all invalid entries.
  ZR_RETURN_IF(over_subscribed(ls) || over_subscribed(ds), StatusBadCode);

  if (ls.longest <= kOneLevelMaxLitBits && ds.longest <= kOneLevelMaxDistBits)
    return build_one_level(codeLengths, litLenCount, distLenCount, ls, ds, state);

  HuffTables* t = two_level_tables(state);
  if (!build_huff_tables(codeLengths, static_cast<int>(litLenCount), static_cast<int>(distLenCount), t)) {
    // Only an incomplete code whose long codes need more second-level room
    // than a complete one gets here.
    fill_invalid_tables(t);
    return StatusBadCode;
  }
  state->tableKind = TableKindTwoLevel;
  return StatusOk;
}
