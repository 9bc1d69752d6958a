// Huffman-coded deflate blocks: the block header, the dynamic header (code
// counts, code-length code, code lengths), the sync scan, and the block body
// decoded either into LZ77 pairs (two-stage path) or straight into bytes with
// the circular history (one-pass path).
//
// Every decoder works from a local BitInput and writes the bit buffer back on
// return. A symbol is consumed only once all of its bits (code, length extra
// bits, distance code and extra bits) are buffered; otherwise the call stops
// with the symbol untouched. The fixed code uses the same two-level table
// format as dynamic codes, so one symbol decoder and one fast loop serve both.
//
// The end-of-block code needs no room, so a body whose room is used up still
// looks at the next symbol: an output buffer of exactly the decoded size must
// reach the block's end. That look happens only on the room-used-up exits.
#include <cstring>

#include "deflate/decoder_internal.h"
#include "deflate/inflate_fast.h"
#include "deflate/loop_variants.h"
#include "deflate/match_copy.h"
#include "frame/check.h"
#include "frame/platform.h"

namespace veks::deflate {
namespace {

enum class BlockKind { kFixed, kDynamic };

// ---- symbols ----------------------------------------------------------------

enum SymbolKind : uint32_t { kSymLiteral, kSymMatch, kSymEnd, kSymInvalid, kSymIncomplete };

struct Symbol {
  uint32_t kind;
  uint32_t value;  // literal byte or match length
  uint32_t dist;
  uint32_t bits;   // stream bits the whole symbol takes
};

// Decodes the symbol at the bottom of `bits`, of which `count` are real (the
// rest read as zero). kSymIncomplete when more bits are needed; an invalid
// entry only counts once all bits that determine it are present.
ZR_FORCE_INLINE Symbol peek_symbol(const HuffTables& t, uint64_t bits, uint32_t count) {
  const uint32_t e = lookup_litlen(t, bits);
  uint32_t used = entry_bits(e);
  if (used > count) return {kSymIncomplete, 0, 0, 0};
  if (entry_is_literal(e)) return {kSymLiteral, entry_value(e), 0, used};
  if (!entry_is_length(e)) {
    return {(e & kLitKindMask) == kLitKindEnd ? kSymEnd : kSymInvalid, 0, 0, used};
  }
  const uint32_t len_extra = entry_length_extra(e);
  if (used + len_extra > count) return {kSymIncomplete, 0, 0, 0};
  const uint32_t length = entry_value(e) + 3 + static_cast<uint32_t>(low_bits(bits >> used, len_extra));
  used += len_extra;
  uint32_t base;
  const uint32_t info = lookup_dist(t, bits >> used, &base);
  const uint32_t code_bits = info & 15;
  if (used + code_bits > count) return {kSymIncomplete, 0, 0, 0};
  const uint32_t extra = dist_extra(info);
  if (extra > 13) return {kSymInvalid, 0, 0, used};
  used += code_bits;
  if (used + extra > count) return {kSymIncomplete, 0, 0, 0};
  const uint32_t dist = base + static_cast<uint32_t>(low_bits(bits >> used, extra));
  return {kSymMatch, length, dist, used + extra};
}

// ---- headers ----------------------------------------------------------------

// Phase 0: reads BFINAL/BTYPE, which must name `kind`; -2 leaves the bits.
Status read_block_header(LZ77DecoderState& st, BitInput& b, BlockKind kind) {
  if (b.count < 3) {
    if (b.empty()) return StatusSrcExhausted;
    if (b.end - b.next >= 2 && (reinterpret_cast<uintptr_t>(b.next) & 1) == 0) {
      b.load_byte();
      b.load_byte();
    } else {
      b.load_byte();
    }
  }
  const uint32_t header = static_cast<uint32_t>(b.bits & 7);
  const uint32_t want = kind == BlockKind::kFixed ? 1 : 2;
  if ((header >> 1) != want) return StatusError;
  st.block_type = kind == BlockKind::kFixed ? HuffModeFixed : HuffModeDynamic;
  if (header & 1) st.final_block = 1;
  b.consume(3);
  st.phase = kind == BlockKind::kFixed ? DecodePhaseBody : DecodePhaseBlockFields;
  return StatusOk;
}

constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Canonical code-length code and its 7-bit lookup. False when over-subscribed.
bool build_cl_code(LZ77DecoderState& st) {
  int len_count[8] = {};
  for (int s = 0; s < 19; ++s) ++len_count[st.cl_lengths[s]];
  len_count[0] = 0;
  int left = 1;
  for (int len = 1; len <= 7; ++len) {
    left = 2 * left - len_count[len];
    if (left < 0) return false;
  }
  uint32_t next_code[8] = {};
  uint32_t code = 0;
  for (int len = 1; len <= 7; ++len) {
    code = (code + static_cast<uint32_t>(len_count[len - 1])) << 1;
    next_code[len] = code;
  }
  std::memset(st.cl_symbols, kNoClSymbol, sizeof(st.cl_symbols));
  std::memset(st.cl_bits, 0, sizeof(st.cl_bits));
  for (int s = 0; s < 19; ++s) {
    const int len = static_cast<int>(st.cl_lengths[s]);
    if (len == 0) {
      st.cl_codes[s] = 0;
      continue;
    }
    const uint32_t rev = reverse_bits(next_code[len]++, len);
    st.cl_codes[s] = rev;
    for (uint32_t j = rev; j < 128; j += 1u << len) {
      st.cl_symbols[j] = static_cast<uint8_t>(s);
      st.cl_bits[j] = static_cast<uint8_t>(len);
    }
  }
  return true;
}

// Phases 1 to 3 of a dynamic block. Ok once the tables are built (phase 4).
// Malformed headers (over-subscribed codes, a repeat with no previous length
// or past the declared count, a pattern with no code) are -6; nothing is ever
// written outside the 320 code lengths.
Status read_dynamic_header(LZ77DecoderState& st, BitInput& b) {
  if (st.phase == DecodePhaseBlockFields) {
    while (b.count < 14 && !b.empty()) b.load_byte();
    if (b.count < 14) return StatusSrcExhausted;
    st.litlen_count = static_cast<int32_t>(b.bits & 31) + 257;
    st.dist_count = static_cast<int32_t>((b.bits >> 5) & 31) + 1;
    st.cl_count = static_cast<int32_t>((b.bits >> 10) & 15) + 4;
    st.lengths_read = 0;
    b.consume(14);
    st.phase = DecodePhaseCodeLengthCode;
  }
  if (st.phase == DecodePhaseCodeLengthCode) {
    const uint32_t need = 3 * static_cast<uint32_t>(st.cl_count);
    while (b.count < need && !b.empty()) b.load_byte();
    if (b.count < need) return StatusSrcExhausted;
    for (int s = 0; s < 19; ++s) st.cl_lengths[s] = 0;
    for (int i = 0; i < st.cl_count; ++i) st.cl_lengths[kClOrder[i]] = static_cast<uint32_t>((b.bits >> (3 * i)) & 7);
    b.consume(need);
    if (!build_cl_code(st)) return StatusBadSize;
    st.lengths_read = 0;
    st.phase = DecodePhaseCodeLengths;
  }
  if (st.phase == DecodePhaseCodeLengths) {
    const int32_t total = st.litlen_count + st.dist_count;
    uint16_t* lengths = st.code_lengths;
    while (st.lengths_read < total) {
      b.refill();
      const uint32_t idx = static_cast<uint32_t>(b.bits & 127);
      const uint32_t sym = st.cl_symbols[idx];
      if (sym == kNoClSymbol) return b.count >= 7 ? StatusBadSize : StatusSrcExhausted;
      const uint32_t code_bits = st.cl_bits[idx];
      const uint32_t extra = sym < 16 ? 0 : sym == 16 ? 2 : sym == 17 ? 3 : 7;
      if (code_bits + extra > b.count) return StatusSrcExhausted;
      const uint32_t x = static_cast<uint32_t>(low_bits(b.bits >> code_bits, extra));
      int32_t at = st.lengths_read;
      if (sym < 16) {
        lengths[at++] = static_cast<uint16_t>(sym);
      } else {
        uint16_t value = 0;
        int32_t repeat;
        if (sym == 16) {
          if (at == 0) return StatusBadSize;
          value = lengths[at - 1];
          repeat = 3 + static_cast<int32_t>(x);
        } else {
          repeat = (sym == 17 ? 3 : 11) + static_cast<int32_t>(x);
        }
        if (repeat > total - at) return StatusBadSize;
        for (int32_t i = 0; i < repeat; ++i) lengths[at++] = value;
      }
      b.consume(code_bits + extra);
      st.lengths_read = at;
    }
    if (!huff_tables_accept(lengths, st.litlen_count, st.dist_count)) return StatusBadSize;
    // The fast loops run on the packed tables; the 10-bit ones wait until
    // a careful path needs them, unless the code does not fit the packed
    // ones (then the fast loops run on them too).
    if (build_packed_tables(lengths, st.litlen_count, st.dist_count, &st.fast_tables)) {
      st.tables_stale = 1;
    } else {
      build_huff_tables(lengths, st.litlen_count, st.dist_count, st.tables);
      st.tables_stale = 0;
    }
    st.phase = DecodePhaseBody;
  }
  return StatusOk;
}

// Sync scan: skip to just past the next byte-aligned 00 00 FF FF. Only the
// low 32 bits are tested, so data buffered behind the marker is kept.
Status sync_scan(BitInput& b) {
  b.align();
  for (;;) {
    while (b.count < 32) {
      if (b.empty()) return StatusSrcExhausted;
      b.load_byte();
    }
    if ((b.bits & 0xFFFFFFFFu) == 0xFFFF0000u) {
      b.consume(32);
      return StatusOk;
    }
    b.consume(8);
  }
}

// The end-of-block code has been consumed.
Status end_block(LZ77DecoderState& st, BitInput& b) {
  st.phase = DecodePhaseBlockHeader;
  if (!st.final_block) return StatusOk;
  hand_back_all(b);
  st.stream_ended = 1;
  return StatusStreamEnd;
}

// In phase 0 reads this kind's header; in a block under way insists that it
// is this kind's, then runs the dynamic header if still pending.
Status enter_block(LZ77DecoderState& st, BitInput& b, BlockKind kind) {
  if (st.phase == DecodePhaseBlockHeader) {
    const Status r = read_block_header(st, b, kind);
    if (r != StatusOk) return r;
  } else {
    const LZ77HuffMode want = kind == BlockKind::kFixed ? HuffModeFixed : HuffModeDynamic;
    const bool phase_ok = kind == BlockKind::kFixed
                              ? st.phase == DecodePhaseBody
                              : st.phase >= DecodePhaseBlockFields && st.phase <= DecodePhaseBody;
    if (st.block_type != want || !phase_ok) return StatusError;
  }
  if (kind == BlockKind::kDynamic && st.phase != DecodePhaseBody) return read_dynamic_header(st, b);
  return StatusOk;
}

// The 10-bit tables of the block under way, for the careful paths: built
// here on first use (a block the fast loops finish never needs them).
const HuffTables& tables_for(LZ77DecoderState& st, BlockKind kind) {
  if (kind == BlockKind::kFixed) return kFixedHuffTables;
  if (ZR_UNLIKELY(st.tables_stale)) {
    build_huff_tables(st.code_lengths, st.litlen_count, st.dist_count, st.tables);  // accepted at the header
    st.tables_stale = 0;
  }
  return *st.tables;
}

// ---- no room left -------------------------------------------------------------

// The end-of-block code of the block under way, in stream bit order; len 0
// when the code has none. Dynamic: the canonical code of symbol 256 from the
// header's lengths (only read on the rare no-room exits, so not kept).
struct EndCode {
  uint32_t bits;
  uint32_t len;
};

EndCode end_code(const LZ77DecoderState& st, BlockKind kind) {
  if (kind == BlockKind::kFixed) return {0, 7};
  const uint16_t* lengths = st.code_lengths;
  const uint32_t len = lengths[256];
  if (len == 0) return {0, 0};
  uint32_t code = 0;
  for (int32_t s = 0; s < st.litlen_count; ++s) {
    const uint32_t l = lengths[s];
    if (l != 0 && (l < len || (l == len && s < 256))) code += 1u << (len - l);
  }
  return {reverse_bits(code, static_cast<int>(len)), len};
}

// The room is used up (and no match is left over): the block can still end
// here, as its end-of-block code writes nothing. Any other symbol waits for
// room: 33 with `b` as it was. When the input ends inside bits that may yet
// be the end-of-block code, they are taken in and the answer is 32, since
// more input alone may end the block; once the bits rule that code out, the
// room is what is missing and the answer is 33 again.
ZR_NOINLINE Status end_without_room(LZ77DecoderState& st, BitInput& b, const HuffTables& t, BlockKind kind) {
  BitInput p = b;
  Symbol s = peek_symbol(t, p.bits, p.count);
  if (s.kind == kSymIncomplete) {
    const EndCode end = end_code(st, kind);
    do {
      if (p.count >= end.len || low_bits(p.bits ^ end.bits, p.count) != 0) return StatusDstFull;
      if (p.empty()) {
        b = p;
        return StatusSrcExhausted;
      }
      p.load_byte();
      s = peek_symbol(t, p.bits, p.count);
    } while (s.kind == kSymIncomplete);
  }
  if (s.kind != kSymEnd) return StatusDstFull;
  p.consume(s.bits);
  b = p;
  return end_block(st, b);
}

// What a block header read sets, kept so that a call with no room can leave
// a block it cannot end as it found it.
struct BlockFields {
  DecodePhase phase;
  LZ77HuffMode block_type;
  int32_t final_block;
  int32_t cl_count;
  int32_t litlen_count;
  int32_t dist_count;
  int32_t lengths_read;
};

// A call with *room 0 (and no match left over on the byte path). It reads the
// header fields as usual and ends the block if the end-of-block code is next.
// Otherwise it takes nothing and returns 33, as such a call always did: a
// dynamic header read to get there is read again by the next call (the code
// lengths beyond lengths_read and the tables are rebuilt then). A header of
// another kind is left alone too, 33. 32 and -6 keep what was read.
ZR_NOINLINE Status finish_without_room(LZ77DecoderState& st, const uint8_t** src, int32_t* src_len,
                                       BlockKind kind) {
  const BlockFields saved{st.phase,        st.block_type, st.final_block, st.cl_count,
                          st.litlen_count, st.dist_count, st.lengths_read};
  BitInput b = begin_input(st, *src, *src_len);
  Status r = enter_block(st, b, kind);
  if (r == StatusOk) r = end_without_room(st, b, tables_for(st, kind), kind);
  if (r == StatusDstFull || r == StatusError) {
    st.phase = saved.phase;
    st.block_type = saved.block_type;
    st.final_block = saved.final_block;
    st.cl_count = saved.cl_count;
    st.litlen_count = saved.litlen_count;
    st.dist_count = saved.dist_count;
    st.lengths_read = saved.lengths_read;
    return StatusDstFull;
  }
  end_input(st, b, src, src_len);
  return r;
}

// ---- body into pairs ----------------------------------------------------------

// Bulk of a block body into pairs; an invalid symbol is left unconsumed for
// the careful loop to report.
ZR_FORCE_INLINE FastStop pairs_fast_body(const PackedTables* packed, const HuffTables& t, BitInput& b,
                                         LZ77Pair*& pairs, LZ77Pair* pairs_end) {
  const uint8_t* const in0 = b.next;
  const FastStop stop = packed != nullptr ? inflate_packed_pairs(*packed, b, pairs, pairs_end - 3)
                                          : inflate_fast_pairs<kRootBits>(t.litlen, t, b, pairs, pairs_end - 3);
  b.loaded_this_call += static_cast<int32_t>(b.next - in0);
  return stop;
}

ZR_FORCE_INLINE FastStop bytes_fast_body(const PackedTables* packed, const HuffTables& t, FastIo& io) {
  return packed != nullptr ? inflate_packed_bytes(*packed, io) : inflate_fast_bytes<kRootBits>(t.litlen, t, io);
}

// The fast loops in each build (see loop_variants.h). `packed` is the
// block's packed tables, or null when its code did not fit them.
using PairsFastFn = FastStop (*)(const PackedTables*, const HuffTables&, BitInput&, LZ77Pair*&, LZ77Pair*);
using BytesFastFn = FastStop (*)(const PackedTables*, const HuffTables&, FastIo&);

ZR_NOINLINE FastStop pairs_fast_portable(const PackedTables* packed, const HuffTables& t, BitInput& b,
                                         LZ77Pair*& pairs, LZ77Pair* end) {
  return pairs_fast_body(packed, t, b, pairs, end);
}
ZR_NOINLINE FastStop bytes_fast_portable(const PackedTables* packed, const HuffTables& t, FastIo& io) {
  return bytes_fast_body(packed, t, io);
}
#if defined(ZR_HAVE_BMI2_LOOPS)
ZR_TARGET_BMI2 ZR_NOINLINE FastStop pairs_fast_bmi2(const PackedTables* packed, const HuffTables& t, BitInput& b,
                                                    LZ77Pair*& pairs, LZ77Pair* end) {
  return pairs_fast_body(packed, t, b, pairs, end);
}
ZR_TARGET_BMI2 ZR_NOINLINE FastStop bytes_fast_bmi2(const PackedTables* packed, const HuffTables& t, FastIo& io) {
  return bytes_fast_body(packed, t, io);
}
#endif

struct FastLoops {
  PairsFastFn pairs;
  BytesFastFn bytes;
  LoopVariant variant;
};

FastLoops loops_of(LoopVariant v) {
#if defined(ZR_HAVE_BMI2_LOOPS)
  if (v == LoopVariant::kBmi2) return {pairs_fast_bmi2, bytes_fast_bmi2, v};
#endif
  (void)v;
  return {pairs_fast_portable, bytes_fast_portable, LoopVariant::kPortable};
}

// Chosen when the library is loaded, so a call pays one indirect jump.
FastLoops g_loops = loops_of(best_loop_variant(cpu_features()));

// The packed tables of the block under way, null when its code did not fit.
ZR_FORCE_INLINE const PackedTables* packed_tables(const LZ77DecoderState& st, BlockKind kind) {
  if (kind == BlockKind::kFixed) return &kFixedPackedTables;
  return st.fast_tables.usable ? &st.fast_tables : nullptr;
}

// The 10-bit tables the fast loops take when packed_tables() is null (then
// they were built with the header); not read otherwise.
ZR_FORCE_INLINE const HuffTables& fallback_tables(const LZ77DecoderState& st, BlockKind kind) {
  return kind == BlockKind::kFixed ? kFixedHuffTables : *st.tables;
}

Status body_to_pairs(LZ77DecoderState& st, BitInput& b, BlockKind kind, LZ77Pair*& out, LZ77Pair* out_end) {
  for (;;) {
    if (out == out_end) return end_without_room(st, b, tables_for(st, kind), kind);
    if (b.end - b.next >= kFastMinInputBytes && out_end - out >= 3) {
      const FastStop stop = g_loops.pairs(packed_tables(st, kind), fallback_tables(st, kind), b, out, out_end);
      if (stop == FastStop::kBlockEnd) return end_block(st, b);
      if (stop != FastStop::kLow) return StatusBadSize;
      if (out == out_end) return end_without_room(st, b, tables_for(st, kind), kind);
    }
    b.refill();
    const Symbol s = peek_symbol(tables_for(st, kind), b.bits, b.count);
    switch (s.kind) {
      case kSymLiteral:
      case kSymMatch:
        out->length = static_cast<uint16_t>(s.value);
        out->offset = static_cast<uint16_t>(s.dist);
        ++out;
        b.consume(s.bits);
        break;
      case kSymEnd:
        b.consume(s.bits);
        return end_block(st, b);
      case kSymInvalid:
        return StatusBadSize;
      default:
        return StatusSrcExhausted;
    }
  }
}

Status decode_to_pairs(const uint8_t** src, int32_t* src_len, LZ77Pair** pairs, int32_t* room, LZ77Flush flush,
                       LZ77DecodeState* state, BlockKind kind) {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(src_len);
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(room);
  ZR_CHECK_NULL(*src);
  ZR_CHECK_NULL(*pairs);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*src_len < 0 || *room < 0, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  BitInput b = begin_input(st, *src, *src_len);
  if (flush == FlushSync || flush == FlushFull) {
    const Status r = sync_scan(b);
    end_input(st, b, src, src_len);
    return r;
  }
  if (*room == 0) return finish_without_room(st, src, src_len, kind);
  LZ77Pair* out = *pairs;
  Status r = enter_block(st, b, kind);
  if (r == StatusOk) r = body_to_pairs(st, b, kind, out, out + *room);
  end_input(st, b, src, src_len);
  *room -= static_cast<int32_t>(out - *pairs);
  *pairs = out;
  return r;
}

// ---- body into bytes ----------------------------------------------------------

struct ByteOut {
  uint8_t* out;
  uint8_t* out_end;
  uint8_t* out_start;  // first byte of this call's output
};

// One match of `length` at `dist` (already checked against the history),
// cut to the room; the rest becomes the pending match.
ZR_FORCE_INLINE void write_match(LZ77DecoderState& st, ByteOut& o, uint32_t length, uint32_t dist) {
  const auto room = static_cast<uint32_t>(o.out_end - o.out);
  uint32_t n = length;
  if (length > room) {
    n = room;
    st.pending_length = static_cast<int32_t>(length - room);
    st.pending_distance = static_cast<int32_t>(dist);
  }
  const auto produced = static_cast<uint32_t>(o.out - o.out_start);
  if (dist <= produced) {
    copy_match(o.out, dist, n);
  } else {
    copy_match_with_window(o.out, o.out_start, dist, n, st.window, kHistoryBytes,
                           static_cast<uint32_t>(st.window_pos));
  }
  o.out += n;
}

// Room used up in the body: a match cut short waits for room; otherwise the
// block may still end.
ZR_FORCE_INLINE Status bytes_room_used_up(LZ77DecoderState& st, BitInput& b, BlockKind kind) {
  return st.pending_length > 0 ? StatusDstFull : end_without_room(st, b, tables_for(st, kind), kind);
}

static_assert(kWindowBytes >= kHistoryBytes + 8, "the packed byte loop reads up to 7 bytes past the history");

Status body_to_bytes(LZ77DecoderState& st, BitInput& b, BlockKind kind, ByteOut& o) {
  for (;;) {
    if (o.out == o.out_end) return bytes_room_used_up(st, b, kind);
    if (b.end - b.next >= kFastMinInputBytes && o.out_end - o.out >= kFastMinRoomBytes) {
      FastIo io{b,           o.out,         o.out_end,
                o.out_start, st.window,     kHistoryBytes,
                static_cast<uint32_t>(st.window_pos), static_cast<uint32_t>(st.circular_valid)};
      const FastStop stop = g_loops.bytes(packed_tables(st, kind), fallback_tables(st, kind), io);
      b.loaded_this_call += static_cast<int32_t>(io.in.next - b.next);
      b.sync_from(io.in);
      o.out = io.out;
      if (stop == FastStop::kBlockEnd) return end_block(st, b);
      if (stop != FastStop::kLow) return StatusBadSize;
      if (o.out == o.out_end) return bytes_room_used_up(st, b, kind);
    }
    b.refill();
    const Symbol s = peek_symbol(tables_for(st, kind), b.bits, b.count);
    switch (s.kind) {
      case kSymLiteral:
        *o.out++ = static_cast<uint8_t>(s.value);
        b.consume(s.bits);
        break;
      case kSymMatch: {
        const auto produced = static_cast<uint32_t>(o.out - o.out_start);
        if (s.dist > produced && s.dist - produced > static_cast<uint32_t>(st.circular_valid)) return StatusBadSize;
        write_match(st, o, s.value, s.dist);
        b.consume(s.bits);
        break;
      }
      case kSymEnd:
        b.consume(s.bits);
        return end_block(st, b);
      case kSymInvalid:
        return StatusBadSize;
      default:
        return StatusSrcExhausted;
    }
  }
}

Status decode_to_bytes(const uint8_t** src, int32_t* src_len, uint8_t** dst, int32_t* room, LZ77DecodeState* state,
                       BlockKind kind) {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(state);
  ZR_CHECK_NULL(src_len);
  ZR_CHECK_NULL(room);
  ZR_RETURN_IF(*src_len < 0 || *room < 0, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  if (*room == 0) return st.pending_length > 0 ? StatusDstFull : finish_without_room(st, src, src_len, kind);
  if (st.phase != DecodePhaseBlockHeader) {
    const LZ77HuffMode want = kind == BlockKind::kFixed ? HuffModeFixed : HuffModeDynamic;
    const bool phase_ok = kind == BlockKind::kFixed
                              ? st.phase == DecodePhaseBody
                              : st.phase >= DecodePhaseBlockFields && st.phase <= DecodePhaseBody;
    if (st.block_type != want || !phase_ok) return StatusError;
  }
  ByteOut o{*dst, *dst + *room, *dst};
  BitInput b = begin_input(st, *src, *src_len);
  Status r = StatusOk;
  bool body_stopped_full = false;
  if (st.pending_length > 0) {
    const auto dist = static_cast<uint32_t>(st.pending_distance);
    if (dist == 0 || dist > static_cast<uint32_t>(st.circular_valid)) {
      r = StatusBadSize;
    } else {
      const auto pending = static_cast<uint32_t>(st.pending_length);
      st.pending_length = 0;
      write_match(st, o, pending, dist);
      // Finished in exactly the room: the block may still end below.
      if (st.pending_length > 0) r = StatusDstFull;
    }
  }
  if (r == StatusOk) {
    r = enter_block(st, b, kind);
    if (r == StatusOk) {
      r = body_to_bytes(st, b, kind, o);
      body_stopped_full = r == StatusDstFull;
    }
  }
  // Room used up with the input used up: give back the last byte this call
  // loaded, so a caller looping while input remains comes back for the bits.
  if (body_stopped_full && b.empty() && b.count >= 8 && b.loaded_this_call > 0) b.hand_back(1);
  end_input(st, b, src, src_len);
  if (r != StatusStreamEnd) record_circular_history(st, o.out, o.out - o.out_start);
  *room -= static_cast<int32_t>(o.out - *dst);
  *dst = o.out;
  return r;
}

}  // namespace

LoopVariant decoder_loops() { return g_loops.variant; }

bool use_decoder_loops(LoopVariant v) {
  if (!loop_variant_usable(v, cpu_features())) return false;
  g_loops = loops_of(v);
  return true;
}

}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksDecodeLZ77FixedHuff_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs, int32_t* room,
                                            LZ77Flush flush, LZ77DecodeState* state) noexcept {
  return decode_to_pairs(src, srcLen, pairs, room, flush, state, BlockKind::kFixed);
}

ZR_EXPORT Status veksDecodeLZ77DynamicHuff_8u(const uint8_t** src, int32_t* srcLen, LZ77Pair** pairs,
                                              int32_t* room, LZ77Flush flush, LZ77DecodeState* state) noexcept {
  return decode_to_pairs(src, srcLen, pairs, room, flush, state, BlockKind::kDynamic);
}

ZR_EXPORT Status veksDecodeLZ77FixedHuffFull_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst, int32_t* room,
                                                LZ77Flush, LZ77DecodeState* state) noexcept {
  return decode_to_bytes(src, srcLen, dst, room, state, BlockKind::kFixed);
}

ZR_EXPORT Status veksDecodeLZ77DynamicHuffFull_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst,
                                                  int32_t* room, LZ77Flush, LZ77DecodeState* state) noexcept {
  return decode_to_bytes(src, srcLen, dst, room, state, BlockKind::kDynamic);
}
