// Decoding tables of one dynamic block for the inflate accelerator.
//
// Short codes (literal/length <= 11 bits, distance <= 10) get one-level
// tables sized to the longest code, cheap to build for small blocks; longer
// codes get the two-level tables that the LZ77 decoder's one-pass path
// builds and decodes too (one builder, one fast loop).
//
// Both shapes start from tables in which every entry is invalid, so a bit
// pattern that an incomplete code leaves unassigned decodes as an error,
// never as a stale symbol. An invalid one-level entry claims the full
// lookup width: with fewer bits buffered it reads as "wait for input".
#include <cstddef>

#include "accel/accel_internal.h"
#include "accel/inflate_internal.h"
#include "deflate/inflate_tables.h"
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

// Canonical codes (RFC 1951 3.2.2), reversed for bit-0-first lookup; calls
// put(index, symbol, length) for every table index the symbol's code covers.
template <class Put>
void fill_one_level(const uint16_t* lengths, uint32_t n, const LengthStats& s, uint32_t width, Put put) {
  uint32_t next[kMaxBits + 1] = {};
  uint32_t code = 0;
  for (int b = 1; b <= kMaxBits; ++b) {
    code = (code + static_cast<uint32_t>(s.count[b - 1])) << 1;
    next[b] = code;
  }
  for (uint32_t sym = 0; sym < n; ++sym) {
    const uint32_t len = lengths[sym];
    if (len == 0) continue;
    const uint32_t rev = deflate::reverse_bits(next[len]++, static_cast<int>(len));
    for (uint32_t i = rev; i < (1u << width); i += 1u << len) put(i, sym, len);
  }
}

Status build_one_level(const uint16_t* lengths, uint32_t nlit, uint32_t ndist, const LengthStats& ls,
                       const LengthStats& ds, InflateState* st) {
  st->litLenBits = ls.longest;
  st->distBits = ds.longest;
  ZR_RETURN_IF(nlit < 257 || lengths[256] == 0, StatusBadCode);
  const OneLevelTables t = one_level_tables(st);
  const uint32_t lsize = 1u << ls.longest, dsize = 1u << ds.longest;
  for (uint32_t i = 0; i < lsize; ++i) t.lit[i] = static_cast<uint16_t>(kOneLitInvalid | ls.longest);
  for (uint32_t i = 0; i < dsize; ++i) {
    t.dist_info[i] = static_cast<uint8_t>(kOneDistInvalid | ds.longest);
    t.dist_base[i] = 0;
  }
  fill_one_level(lengths, nlit, ls, static_cast<uint32_t>(ls.longest), [&](uint32_t i, uint32_t sym, uint32_t len) {
    uint32_t e;
    if (sym < 256) e = (sym << 8) | len;
    else if (sym == 256) e = kOneLitEnd | len;
    else e = (static_cast<uint32_t>(kLengthBase[sym - 257] - 3) << 8) | ((8u + kLengthExtra[sym - 257]) << 4) | len;
    t.lit[i] = static_cast<uint16_t>(e);
  });
  fill_one_level(lengths + nlit, ndist, ds, static_cast<uint32_t>(ds.longest),
                 [&](uint32_t i, uint32_t sym, uint32_t len) {
                   t.dist_info[i] = static_cast<uint8_t>((kDistExtra[sym] << 4) | len);
                   t.dist_base[i] = kDistBase[sym];
                 });
  st->tableKind = TableKindOneLevel;
  return StatusOk;
}

}  // namespace
}  // namespace veks::accel

// ---- exported entry points --------------------------------------------------

using namespace veks;
using namespace veks::accel;

static_assert(offsetof(InflateState, tables) + sizeof(deflate::HuffTables) <= sizeof(InflateState),
              "two-level tables fit the table area");
static_assert(offsetof(InflateState, tables) % alignof(deflate::HuffTables) == 0, "table area alignment");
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

  deflate::HuffTables* t = two_level_tables(state);
  if (!deflate::build_huff_tables(codeLengths, static_cast<int>(litLenCount), static_cast<int>(distLenCount), t)) {
    // Only an incomplete code whose long codes need more second-level room
    // than a complete one gets here.
    deflate::fill_invalid_tables(t);
    return StatusBadCode;
  }
  state->tableKind = TableKindTwoLevel;
  return StatusOk;
}
