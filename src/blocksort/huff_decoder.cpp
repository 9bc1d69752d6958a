// Multi-table Huffman decoder of the .bz2 block format.
//
// The context reader takes the table count, the selectors and the
// delta-coded code lengths; it is resumable at every field (each step first
// tops the caller's 32-bit accumulator up byte by byte to the bits it needs)
// and on a stream error leaves the caller's positions and the state's
// progress exactly as they were when the call began.
//
// Hostile contexts are contained: selectors beyond the state's room are read
// and dropped (a group that would need one is a stream error), over-subscribed
// codes are refused, incomplete ones are accepted and a bit pattern without a
// code is a stream error when it is met.
//
// Both work on the frame's MSB-first reader, started from the caller's
// accumulator. The symbol decoder refills it a word at a time; on return,
// whole bytes it loaded but did not use are handed back to the source so
// that at most 32 bits go back to the caller.
#include <algorithm>
#include <cstring>

#include "blocksort/entropy_internal.h"
#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/memory.h"
#include "frame/platform.h"
#include "frame/size.h"

namespace veks::blocksort {
namespace {

uint32_t pending_mask(int count) { return count == 0 ? 0 : ~uint32_t{0} << (32 - count); }

// The caller's accumulator (count 0..32 pending bits, left-aligned in 32)
// and source as a reader, and back. The caller's unused low bits may hold
// anything; the reader starts with zeros there.
MsbBitReader load_reader(uint32_t bit_buf, int32_t bit_count, const uint8_t* src, int32_t src_len) {
  return {src, src + src_len, static_cast<uint64_t>(bit_buf & pending_mask(bit_count)) << 32,
          static_cast<uint32_t>(bit_count)};
}
// Precondition: r.count <= 32 and zeros below the pending bits.
void store_reader(const MsbBitReader& r, uint32_t* bit_buf, int32_t* bit_count, const uint8_t** pp_src,
                  int32_t* p_src_len) {
  *bit_buf = static_cast<uint32_t>(r.bits >> 32);
  *bit_count = static_cast<int32_t>(r.count);
  *pp_src = r.next;
  *p_src_len = static_cast<int32_t>(r.bytes_left());
}

// The context reader tops the accumulator up one byte at a time, only to
// the bits the next field needs, so at most 32 are pending between fields.
struct ContextReader {
  MsbBitReader in;

  // Tops up to n (<= 25) pending bits; false when the source ran out first.
  bool need(uint32_t n) {
    while (in.count < n) {
      if (in.empty()) return false;
      in.load_byte();
    }
    return true;
  }
  // Precondition: 1 <= n <= count.
  uint32_t peek(int n) const { return static_cast<uint32_t>(in.peek(static_cast<uint32_t>(n))); }
  void consume(int n) { in.consume(static_cast<uint32_t>(n)); }
};

// Builds one table's decode tables; false for an over-subscribed code.
bool build_decode_tables(const uint8_t* lengths, int n, DecoderTables* t) {
  int count[kMaxDecodeLength + 2] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  uint64_t kraft = 0;
  for (int len = 1; len <= kMaxDecodeLength; ++len) kraft += static_cast<uint64_t>(count[len]) << (kMaxDecodeLength - len);
  if (kraft > (uint64_t{1} << kMaxDecodeLength)) return false;

  uint32_t first[kMaxDecodeLength + 2] = {};
  for (int len = 1; len <= kMaxDecodeLength; ++len) first[len + 1] = 2 * (first[len] + count[len]);

  std::memset(t->short_codes, 0, sizeof(t->short_codes));
  uint32_t short_pos[9];
  for (int len = 1; len <= 8; ++len) short_pos[len] = first[len] << (8 - len);
  // Long codes: places of length l start after all shorter long codes.
  int32_t place[kMaxDecodeLength + 2] = {};
  for (int len = 9; len <= kMaxDecodeLength; ++len) {
    place[len + 1] = place[len] + count[len];
    t->long_offset[len] = place[len] - static_cast<int32_t>(first[len]);
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len <= 8) {
      const uint16_t entry = static_cast<uint16_t>((len << 9) | s);
      const uint32_t span = 1u << (8 - len);
      for (uint32_t k = 0; k < span; ++k) t->short_codes[short_pos[len]++] = entry;
    } else {
      t->long_symbols[place[len]++] = static_cast<uint16_t>(s);
    }
  }
  // Bounds on the next 31 bits; first[l] + count[l] <= 2^l as the code is
  // not over-subscribed, so every bound fits.
  for (int len = 8; len <= kMaxDecodeLength; ++len)
    t->long_limit[len] = (first[len] + static_cast<uint32_t>(count[len])) << (31 - len);
  t->long_limit[kMaxDecodeLength + 1] = 0xFFFFFFFFu;
  return true;
}

struct Progress {
  int32_t phase, table_count, table_index, selector_count, selector_index, symbol_index, current_length,
      run_direction, start_read;
};

Progress save_progress(const DecoderState* st) {
  return {st->phase,        st->table_count,    st->table_index,   st->selector_count, st->selector_index,
          st->symbol_index, st->current_length, st->run_direction, st->start_read};
}

void restore_progress(DecoderState* st, const Progress& p) {
  st->phase = p.phase;
  st->table_count = p.table_count;
  st->table_index = p.table_index;
  st->selector_count = p.selector_count;
  st->selector_index = p.selector_index;
  st->symbol_index = p.symbol_index;
  st->current_length = p.current_length;
  st->run_direction = p.run_direction;
  st->start_read = p.start_read;
}

Status read_context(ContextReader& r, DecoderState* st) {
  if (st->phase == 0) {
    if (!r.need(18)) return StatusSrcExhausted;
    const int tables = static_cast<int>(r.peek(3));
    const int selectors = static_cast<int>(r.peek(18) & 0x7FFF);
    ZR_RETURN_IF(tables < 2 || tables > kMaxTables, StatusBadCode);
    ZR_RETURN_IF(selectors < 1, StatusBadCode);
    r.consume(18);
    st->table_count = tables;
    st->selector_count = selectors;
    st->selector_index = 0;
    st->tables_ready = 0;
    st->phase = 1;
  }
  if (st->phase == 1) {
    uint8_t* selectors = decoder_selectors(st);
    while (st->selector_index < st->selector_count) {
      // Six one-bits already exceed any table count.
      if (!r.need(6)) return StatusSrcExhausted;
      const uint32_t w = r.peek(6);
      int ones = 0;
      while (ones < 6 && ((w >> (5 - ones)) & 1)) ++ones;
      ZR_RETURN_IF(ones >= st->table_count, StatusBadCode);
      r.consume(ones + 1);
      if (st->selector_index < st->selector_capacity) selectors[st->selector_index] = static_cast<uint8_t>(ones);
      ++st->selector_index;
    }
    uint8_t list[256];
    for (int i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);
    mtf_inverse_list(list, selectors, selectors, std::min(st->selector_count, st->selector_capacity));
    st->phase = 2;
    st->table_index = 0;
    st->symbol_index = 0;
    st->start_read = 0;
    st->run_direction = 0;
  }
  // phase 2
  while (st->table_index < st->table_count) {
    if (!st->start_read) {
      if (!r.need(5)) return StatusSrcExhausted;
      const int start = static_cast<int>(r.peek(5));
      ZR_RETURN_IF(start < 1 || start > kMaxDecodeLength, StatusBadCode);
      r.consume(5);
      st->current_length = start;
      st->start_read = 1;
      st->symbol_index = 0;
      st->run_direction = 0;
    }
    while (st->symbol_index < st->alphabet_size) {
      if (!r.need(2)) return StatusSrcExhausted;
      const uint32_t b = r.peek(2);
      if (b < 2) {
        r.consume(1);
        st->current_lengths[st->symbol_index++] = static_cast<uint8_t>(st->current_length);
        st->run_direction = 0;
        continue;
      }
      // 1 0: one longer; 1 1: one shorter; a symbol's run goes one way only.
      const int dir = b == 2 ? 1 : -1;
      ZR_RETURN_IF(st->run_direction == -dir, StatusBadCode);
      const int next = st->current_length + dir;
      ZR_RETURN_IF(next < 1 || next > kMaxDecodeLength, StatusBadCode);
      r.consume(2);
      st->run_direction = dir;
      st->current_length = next;
    }
    ZR_RETURN_IF(!build_decode_tables(st->current_lengths, st->alphabet_size, &st->tables[st->table_index]),
                 StatusBadCode);
    ++st->table_index;
    st->start_read = 0;
  }
  st->phase = 0;
  st->table_index = 0;
  st->selector_index = 0;
  st->symbol_index = 0;
  st->group_position = 0;
  st->tables_ready = 1;
  return StatusOk;
}

Status unpack_context(uint32_t* bit_buf, int32_t* bit_count, const uint8_t** pp_src, int32_t* p_src_len,
                      DecoderState* st) {
  const Progress saved = save_progress(st);
  ContextReader r{load_reader(*bit_buf, *bit_count, *pp_src, *p_src_len)};
  const Status status = read_context(r, st);
  if (status < 0) {
    restore_progress(st, saved);
    return status;
  }
  store_reader(r.in, bit_buf, bit_count, pp_src, p_src_len);
  return status;
}

// One code from the next 31 bits `w`; returns its length, above the
// longest length for a pattern without a code.
// Entries past the codes of up to 8 bits are zero, so a zero length in the
// entry says the same as a window at or above long_limit[8].
ZR_FORCE_INLINE int decode_one(const DecoderTables& t, uint32_t w, uint32_t* sym) {
  const uint16_t e = t.short_codes[w >> 23];
  if (e >= 512) {
    *sym = e & 511u;
    return e >> 9;
  }
  int len = 9;
  while (w >= t.long_limit[len]) ++len;
  *sym = len > kMaxDecodeLength ? 0 : t.long_symbols[t.long_offset[len] + static_cast<int32_t>(w >> (31 - len))];
  return len;
}

Status decode_symbols(uint32_t* bit_buf, int32_t* bit_count, const uint8_t** pp_src, int32_t* p_src_len,
                      uint16_t* dst, int32_t* p_dst_len, DecoderState* st) {
  const int32_t dst_room = *p_dst_len;
  // The bits below `count` are either zero or the stream's own next bits
  // (refill_fast leaves them so), so OR-ing a refill over them is harmless.
  MsbBitReader in = load_reader(*bit_buf, *bit_count, *pp_src, *p_src_len);

  const uint8_t* selectors = decoder_selectors(st);
  const int32_t stored_groups = std::min(st->selector_count, st->selector_capacity);
  const uint32_t eob = static_cast<uint32_t>(st->alphabet_size - 1);
  int32_t group = st->selector_index;
  int32_t group_pos = st->group_position;
  int32_t written = 0;
  Status status;

  // Stores the next symbol at dst[written]; false for a pattern without a code.
  auto take = [&](const DecoderTables& t, uint32_t* sym) {
    const int len = decode_one(t, static_cast<uint32_t>(in.peek(31)), sym);
    if (len > kMaxDecodeLength) return false;
    in.consume(static_cast<uint32_t>(len));
    dst[written] = static_cast<uint16_t>(*sym);
    return true;
  };

  // Both loops refill on the same rule (below 20 pending bits, a whole word
  // when eight bytes are left), so the state on return does not depend on
  // which one ran. The fast one holds while a refill cannot run dry: it
  // checks the room and the group once per group, not once per symbol.
  for (;;) {
    if (written < dst_room && in.bytes_left() >= 8 && group < stored_groups) {
      const DecoderTables& t = st->tables[selectors[group]];
      int32_t todo = std::min(kGroupSymbols - group_pos, dst_room - written);
      bool ended = false;
      do {
        if (in.count < kMaxDecodeLength) {
          if (in.bytes_left() < 8) break;
          in.refill_fast();
        }
        uint32_t sym;
        ZR_RETURN_IF(!take(t, &sym), StatusBadCode);
        if (sym == eob) {
          ended = true;
          break;
        }
        ++written;
        ++group_pos;
      } while (--todo > 0);
      if (ended) {
        status = StatusOk;
        break;
      }
      if (group_pos == kGroupSymbols) {
        group_pos = 0;
        ++group;
      }
      continue;
    }
    if (written == dst_room) {
      status = StatusDstFull;
      break;
    }
    if (in.count < kMaxDecodeLength) {
      in.refill();
      if (in.count < kMaxDecodeLength) {
        status = StatusSrcExhausted;
        break;
      }
    }
    ZR_RETURN_IF(group >= stored_groups, StatusBadCode);
    uint32_t sym;
    ZR_RETURN_IF(!take(st->tables[selectors[group]], &sym), StatusBadCode);
    if (sym == eob) {
      status = StatusOk;
      break;
    }
    ++written;
    if (++group_pos == kGroupSymbols) {
      group_pos = 0;
      ++group;
    }
  }

  // Hand back whole bytes loaded in this call (the bottom of the pending
  // bits), as few as leave at most 32.
  in.hand_back(in.count > 32 ? (in.count - 25) >> 3 : 0);
  store_reader(in, bit_buf, bit_count, pp_src, p_src_len);
  *p_dst_len = written;
  if (status == StatusOk) {
    st->phase = 0;
    st->table_index = 0;
    st->selector_index = 0;
    st->symbol_index = 0;
    st->group_position = 0;
    st->tables_ready = 0;
  } else {
    st->selector_index = group;
    st->group_position = group_pos;
  }
  return status;
}

Status decoder_get_size(int32_t max_src_len, int32_t* size) {
  ZR_CHECK_NULL(size);
  ZR_RETURN_IF(max_src_len < 1, StatusBadSize);
  const int64_t selectors = std::max<int64_t>((static_cast<int64_t>(max_src_len) + 49) / 50, kMinDecoderSelectors);
  ZR_RETURN_IF(!fits_i32(selectors + kDecoderFixedBytes, size), StatusBadSize);
  return StatusOk;
}

Status decoder_init(int32_t alphabet_size, MultiTableDecoderState* st) {
  ZR_CHECK_NULL(st);
  ZR_RETURN_IF(alphabet_size < 1 || alphabet_size > kMaxAlphabet, StatusBadSize);
  st->phase = 0;
  st->table_count = 0;
  st->table_index = 0;
  st->selector_count = 0;
  st->selector_index = 0;
  st->alphabet_size = alphabet_size;
  st->symbol_index = 0;
  st->group_position = 0;
  st->current_length = 0;
  st->selector_capacity = kMinDecoderSelectors;
  st->tables_ready = 0;
  st->run_direction = 0;
  st->start_read = 0;
  return StatusOk;
}

}  // namespace
}  // namespace veks::blocksort

// ---------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------

using namespace veks::blocksort;

ZR_EXPORT Status veksDecodeHuffGetSize_BZ2_8u16u(int32_t maxSrcLen, int32_t* pSize) noexcept {
  return decoder_get_size(maxSrcLen, pSize);
}

ZR_EXPORT Status veksDecodeHuffInit_BZ2_8u16u(int32_t alphabetSize, MultiTableDecoderState* pState) noexcept {
  return decoder_init(alphabetSize, pState);
}

ZR_EXPORT Status veksDecodeHuffInitAlloc_BZ2_8u16u(int32_t maxSrcLen, int32_t alphabetSize,
                                                   MultiTableDecoderState** ppState) noexcept {
  ZR_CHECK_NULL(ppState);
  int32_t bytes = 0;
  ZR_RETURN_IF_ERROR(decoder_get_size(maxSrcLen, &bytes));
  return veks::init_alloc_second_form(ppState, bytes, [&](MultiTableDecoderState* s) {
    const Status status = decoder_init(alphabetSize, s);
    if (status == StatusOk) s->selector_capacity = bytes - kDecoderFixedBytes;
    return status;
  });
}

ZR_EXPORT Status veksUnpackHuffContext_BZ2_8u16u(uint32_t* pBitBuf, int32_t* pBitCount, const uint8_t** ppSrc,
                                                 int32_t* pSrcLen, MultiTableDecoderState* pState) noexcept {
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(pState);
  ZR_CHECK_NULL(pBitBuf);
  ZR_CHECK_NULL(pBitCount);
  ZR_CHECK_NULL(*ppSrc);
  ZR_RETURN_IF(*pSrcLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pBitCount < 0 || *pBitCount > 32, StatusBadSize);
  ZR_RETURN_IF(pState->phase < 0 || pState->phase > 2, StatusError);
  return unpack_context(pBitBuf, pBitCount, ppSrc, pSrcLen, pState);
}

ZR_EXPORT Status veksDecodeHuff_BZ2_8u16u(uint32_t* pBitBuf, int32_t* pBitCount, const uint8_t** ppSrc,
                                          int32_t* pSrcLen, uint16_t* pDst, int32_t* pDstLen,
                                          MultiTableDecoderState* pState) noexcept {
  ZR_CHECK_NULL(pBitBuf);
  ZR_CHECK_NULL(pBitCount);
  ZR_CHECK_NULL(ppSrc);
  ZR_CHECK_NULL(pSrcLen);
  ZR_CHECK_NULL(*ppSrc);
  ZR_CHECK_NULL(pDst);
  ZR_CHECK_NULL(pDstLen);
  ZR_CHECK_NULL(pState);
  ZR_RETURN_IF(*pDstLen < 1, StatusBadSize);
  ZR_RETURN_IF(*pSrcLen < 0, StatusBadSize);
  ZR_RETURN_IF(*pBitCount < 0 || *pBitCount > 32, StatusBadSize);
  // Phase 0 also follows Init; only a complete context has tables.
  ZR_RETURN_IF(pState->tables_ready != 1, StatusError);
  return decode_symbols(pBitBuf, pBitCount, ppSrc, pSrcLen, pDst, pDstLen, pState);
}
