// LZ77 pairs -> deflate blocks (fixed, dynamic, stored), the block-type
// choice and the zlib/gzip trailer.
//
// Every writer can stop when the caller's buffer is full and resume on the
// next call. Bits are gathered in the frame's LSB-first writer; whole bytes
// go to the caller while room lasts, and only then to the state's owed[]
// bytes, which the next call pays first (then the rest of a dynamic header
// being written, then the < 8 pending bits). So the output never depends on
// how the room was cut up, down to one byte per call.
//
// The writers move the state through the block stages drawn in
// encoder_internal.h. An open fixed or dynamic block's remaining pairs use
// its own code, whichever of the two writers is called; a final block ends
// byte-aligned, and the stream can end only after a final block started.
#include <cstring>

#include "deflate/encoder_internal.h"
#include "deflate/loop_variants.h"
#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/platform.h"

namespace veks::deflate {

namespace {

struct Out {
  EncoderBody& b;
  uint8_t* dst;
  int64_t room;
  LsbBitWriter w;  // the pending bits; count < 8 once drained

  Out(EncoderBody& body, uint8_t* d, int64_t r)
      : b(body), dst(d), room(r), w{body.bit_buffer, static_cast<uint32_t>(body.bit_count)} {}

  // Precondition: value < 2^bits, w.count + bits <= 64.
  ZR_FORCE_INLINE void put(uint64_t value, uint32_t bits) { w.put(value, bits); }
  // Whole bytes to the caller, or owed once the room is gone (the owed
  // bytes never fill owed[]: see kOwedBytes).
  void drain() {
    const int64_t k = w.flush(dst, room);
    dst += k;
    room -= k;
    if (w.count >= 8) b.owed_len += static_cast<int32_t>(w.flush(b.owed + b.owed_len, kOwedBytes - b.owed_len));
  }
  void align() { w.align(); }
  // Pays owed bytes, then a header in use; true when nothing is owed.
  bool pay() {
    if (b.owed_len > 0) {
      const int32_t k = static_cast<int32_t>(room < b.owed_len ? room : b.owed_len);
      std::memcpy(dst, b.owed, static_cast<size_t>(k));
      std::memmove(b.owed, b.owed + k, static_cast<size_t>(b.owed_len - k));
      b.owed_len -= k;
      dst += k;
      room -= k;
      if (b.owed_len > 0) return false;
    }
    if (b.choice != Choice::kModeAndHeader && b.dyn.header_len > 0) {
      const int32_t left = b.dyn.header_len - b.header_pos;
      const int32_t k = static_cast<int32_t>(room < left ? room : left);
      std::memcpy(dst, b.dyn.header + b.header_pos, static_cast<size_t>(k));
      b.header_pos += k;
      dst += k;
      room -= k;
      if (b.header_pos < b.dyn.header_len) return false;
      b.dyn.header_len = 0;
      b.header_pos = 0;
    }
    return true;
  }
  void save() {
    b.bit_buffer = w.bits;
    b.bit_count = static_cast<int32_t>(w.count);
  }
};

ZR_FORCE_INLINE void put_pair(Out& o, const CodeSet& cs, const DeflateTables& t, LZ77Pair pr) {
  if (pr.offset == 0) {
    const Code c = cs.lit_len[pr.length];
    o.put(c.code, c.bits);
    return;
  }
  const Code lc = cs.length[pr.length - 3];
  o.put(lc.code, lc.bits);
  if (pr.offset <= 256) {
    const Code dc = cs.dist_near[pr.offset - 1];
    o.put(dc.code, dc.bits);
  } else {
    const uint32_t ds = t.dist_symbol[256 + ((pr.offset - 1u) >> 7)];
    const Code dc = cs.dist[ds];
    o.put(dc.code | (static_cast<uint64_t>(pr.offset - t.dist_base[ds]) << dc.bits), dc.bits + t.dist_extra[ds]);
  }
}

// The bulk of code_pairs, while 17 bytes of room remain before each pair
// (a pair is at most 48 bits: with < 8 pending the word store of 8 bytes
// stays inside the room). The writer, the output pointer and the code
// tables are locals, so the byte stores (which may alias anything) do not
// send them through memory. Returns the number of pairs coded.
struct BulkCoder {
  uint8_t* dst;
  LsbBitWriter w;
};

// The writer's word flush for a count below 64, which one shift can empty
// (flush_fast also takes a full word, at the price of a second shift).
// Precondition: 8 bytes of room at out, w.count < 64.
ZR_FORCE_INLINE uint8_t* flush_word(LsbBitWriter& w, uint8_t* out) {
  store_u64le(out, w.bits);
  const uint32_t k = w.count >> 3;
  w.bits >>= 8 * k;
  w.count &= 7;
  return out + k;
}

ZR_FORCE_INLINE int32_t code_pairs_bulk_body(BulkCoder& io, const CodeSet& cs, const LZ77Pair* pairs, int32_t n,
                                             const uint8_t* fast_end) {
  const DeflateTables& t = deflate_tables();
  const Code* const lit = cs.lit_len;
  const Code* const len_codes = cs.length;
  const Code* const near = cs.dist_near;
  const Code* const far = cs.dist;
  uint8_t* dst = io.dst;
  LsbBitWriter w = io.w;
  int32_t i = 0;
  while (i < n && dst <= fast_end) {
    const LZ77Pair pr = pairs[i++];
    if (pr.offset == 0) {
      const Code c = lit[pr.length];
      w.put(c.code, c.bits);
    } else {
      const Code lc = len_codes[pr.length - 3];
      w.put(lc.code, lc.bits);
      if (pr.offset <= 256) {
        const Code dc = near[pr.offset - 1];
        w.put(dc.code, dc.bits);
      } else {
        const uint32_t ds = t.dist_symbol[256 + ((pr.offset - 1u) >> 7)];
        const Code dc = far[ds];
        w.put(dc.code | (static_cast<uint64_t>(pr.offset - t.dist_base[ds]) << dc.bits), dc.bits + t.dist_extra[ds]);
      }
    }
    dst = flush_word(w, dst);  // count <= 7 + 48 here
  }
  io.dst = dst;
  io.w = w;
  return i;
}

// The bulk coder in each build (see loop_variants.h), chosen at load.
using BulkCoderFn = int32_t (*)(BulkCoder&, const CodeSet&, const LZ77Pair*, int32_t, const uint8_t*);
ZR_NOINLINE int32_t code_pairs_bulk_portable(BulkCoder& io, const CodeSet& cs, const LZ77Pair* pairs, int32_t n,
                                             const uint8_t* fast_end) {
  return code_pairs_bulk_body(io, cs, pairs, n, fast_end);
}
#if defined(ZR_HAVE_BMI2_LOOPS)
ZR_TARGET_BMI2 ZR_NOINLINE int32_t code_pairs_bulk_bmi2(BulkCoder& io, const CodeSet& cs, const LZ77Pair* pairs,
                                                        int32_t n, const uint8_t* fast_end) {
  return code_pairs_bulk_body(io, cs, pairs, n, fast_end);
}
#endif

BulkCoderFn bulk_coder_of(LoopVariant v) {
#if defined(ZR_HAVE_BMI2_LOOPS)
  if (v == LoopVariant::kBmi2) return code_pairs_bulk_bmi2;
#endif
  (void)v;
  return code_pairs_bulk_portable;
}

LoopVariant g_bulk_variant = best_loop_variant(cpu_features());
BulkCoderFn g_bulk_coder = bulk_coder_of(g_bulk_variant);

// Codes pairs while at least one byte of room is left at the start of a pair;
// returns the number coded. Precondition: nothing owed, count < 8.
int32_t code_pairs(Out& o, const CodeSet& cs, const LZ77Pair* pairs, int32_t n) {
  const DeflateTables& t = deflate_tables();
  int32_t i = 0;
  if (o.room >= 17) {
    BulkCoder io{o.dst, o.w};
    i = g_bulk_coder(io, cs, pairs, n, o.dst + (o.room - 17));
    o.room -= io.dst - o.dst;
    o.dst = io.dst;
    o.w = io.w;
  }
  while (i < n && o.room > 0) {
    put_pair(o, cs, t, pairs[i++]);
    o.drain();
  }
  return i;
}

void put_end_of_block(Out& o, const CodeSet& cs) {
  const Code c = cs.lit_len[kEndOfBlock];
  o.put(c.code, c.bits);
  o.drain();
}

bool huffman_block_open(const EncoderBody& b) {
  return b.block_stage == BlockStage::kFixedOpen || b.block_stage == BlockStage::kDynamicOpen;
}

CodeSet open_code_set(const EncoderBody& b) {
  return b.block_stage == BlockStage::kDynamicOpen ? dynamic_code_set(b.dyn) : fixed_code_set();
}

// Ends a fixed or dynamic block cut short, before something else starts;
// the caller then moves on to the next stage.
void close_open_block(Out& o) {
  EncoderBody& b = o.b;
  if (!huffman_block_open(b)) return;
  if (b.block_stage == BlockStage::kDynamicOpen) b.choice = Choice::kNone;
  put_end_of_block(o, open_code_set(b));
  b.block_stage = BlockStage::kBlockEnded;
  b.block_final = 0;
}

// The empty final fixed block: BFINAL 1, BTYPE 01, end-of-block, aligned.
void put_empty_final_block(Out& o) {
  o.put(3, 3);
  o.put(0, 7);
  o.align();
  o.drain();
  o.b.final_started = 1;
}

// Enters `target` (kBlockEnded or kStreamEnded) once everything is out;
// otherwise the stage that owes it.
Status finish(Out& o, BlockStage target, Status result) {
  EncoderBody& b = o.b;
  o.drain();
  if (b.owed_len > 0) {
    b.block_stage = target == BlockStage::kStreamEnded ? BlockStage::kStreamEndOwed : BlockStage::kEndOwed;
    return StatusDstFull;
  }
  b.block_stage = target;
  return result;
}

Status end_block(Out& o, LZ77Flush flush) {
  EncoderBody& b = o.b;
  const bool was_final = b.block_final != 0;
  close_open_block(o);
  if (was_final) {
    o.align();
    return finish(o, BlockStage::kStreamEnded, StatusStreamEnd);
  }
  if (flush == FlushSync || flush == FlushFull) {
    o.put(0, 3);
    o.align();
    o.put(0xFFFF0000u, 32);
    return finish(o, BlockStage::kBlockEnded, StatusOk);
  }
  if (flush == FlushFinal && b.src_remaining == 0 && !b.final_started) {
    // The header was not final (its call had another flush mode): the
    // stream still needs a last block.
    put_empty_final_block(o);
    return finish(o, BlockStage::kStreamEnded, StatusStreamEnd);
  }
  return finish(o, BlockStage::kBlockEnded, StatusOk);
}

// A call with no pairs outside a block start: close what is open, or end the
// stream on FlushFinal, or do nothing.
Status finish_without_pairs(Out& o, LZ77Flush flush) {
  EncoderBody& b = o.b;
  if (huffman_block_open(b)) return end_block(o, flush);
  if (flush != FlushFinal) {
    // An ended stream stays ended, so its trailer can still be written.
    return b.block_stage == BlockStage::kStreamEnded ? StatusOk : finish(o, BlockStage::kBlockEnded, StatusOk);
  }
  if (!b.final_started) {
    // Input left over: the stream cannot end here, so nothing is padded.
    if (b.src_remaining != 0) return finish(o, BlockStage::kBlockEnded, StatusOk);
    put_empty_final_block(o);
  }
  o.align();
  return finish(o, BlockStage::kStreamEnded, b.src_remaining == 0 ? StatusStreamEnd : StatusOk);
}

bool prepared_for(const EncoderBody& b, const LZ77Pair* pairs, int32_t n) {
  return b.choice == Choice::kModeAndHeader && b.prepared_pairs == reinterpret_cast<uintptr_t>(pairs) &&
         b.prepared_count == n;
}

Status write_huffman_block(EncoderState* st, bool dynamic, LZ77Pair** pairs, int32_t* count, uint8_t** dst,
                           int32_t* room, LZ77Flush flush) {
  EncoderBody& b = st->b;
  const LZ77Pair* in = *pairs;
  const int32_t n = *count;
  // Only the pairs this call could reach are checked (every pair takes at
  // least one bit), so resuming with little room stays linear; the rest are
  // checked by the call that reaches them, before its output.
  const int64_t reach = 8 * static_cast<int64_t>(*room) + 64;
  ZR_RETURN_IF(!pairs_valid(in, n < reach ? n : static_cast<int32_t>(reach)), StatusBadSize);
  if (*room == 0) return StatusDstFull;

  const bool start = b.header_pending || (n > 0 && !huffman_block_open(b));
  const bool reuse = dynamic && start && !huffman_block_open(b) && prepared_for(b, in, n);
  if (!reuse) discard_prepared_header(st);
  if (!dynamic) b.choice = Choice::kNone;

  Out o(b, *dst, *room);
  auto done = [&](Status s) {
    o.save();
    *dst = o.dst;
    *room = static_cast<int32_t>(o.room);
    return s;
  };
  if (!o.pay()) return done(StatusDstFull);
  // An ending whose last bytes were owed is complete now.
  Status ended = StatusOk;
  bool ending_paid = false;
  if (b.block_stage == BlockStage::kEndOwed || b.block_stage == BlockStage::kStreamEndOwed) {
    ending_paid = true;
    ended = b.block_stage == BlockStage::kStreamEndOwed ? StatusStreamEnd : StatusOk;
    b.block_stage = b.block_stage == BlockStage::kStreamEndOwed ? BlockStage::kStreamEnded : BlockStage::kBlockEnded;
  }

  if (!start) {
    if (n == 0) return done(ending_paid ? ended : finish_without_pairs(o, flush));
  } else {
    close_open_block(o);
    const bool final_block = flush == FlushFinal && b.src_remaining == 0;
    if (dynamic) {
      b.last_flush = flush;
      if (reuse) {
        // The header was made with the parse call's flush mode; the block's
        // finality follows this call's.
        const uint8_t bit = static_cast<uint8_t>(1u << b.saved_bit_count);
        b.dyn.header[0] = static_cast<uint8_t>(final_block ? (b.dyn.header[0] | bit) : (b.dyn.header[0] & ~bit));
        o.w = {b.bit_buffer, static_cast<uint32_t>(b.bit_count)};
      } else {
        BlockStats stats;
        count_block(in, n, &stats);
        prepare_dynamic_block(stats, final_block, o.w.bits, static_cast<int>(o.w.count), b.lit_len_freq, b.dist_freq,
                              &b.dyn);
        o.w = {b.dyn.bits, static_cast<uint32_t>(b.dyn.bit_count)};
      }
      if (b.choice == Choice::kModeAndHeader) b.choice = Choice::kMode;  // the header is in use now
      b.header_pos = 0;
      b.block_stage = BlockStage::kDynamicOpen;
    } else {
      o.put((final_block ? 1u : 0u) | (1u << 1), 3);
      o.drain();
      b.block_stage = BlockStage::kFixedOpen;
    }
    b.block_final = final_block;
    if (final_block) b.final_started = 1;
    b.header_pending = 0;
    if (!o.pay() || o.room == 0) return done(StatusDstFull);
  }

  const int32_t coded = code_pairs(o, open_code_set(b), in, n);
  *pairs += coded;
  *count -= coded;
  if (coded < n) return done(StatusDstFull);
  return done(end_block(o, flush));
}

Status write_stored(EncoderState* st, const uint8_t** src, int32_t* src_len, uint8_t** dst, int32_t* room,
                    LZ77Flush flush) {
  EncoderBody& b = st->b;
  if (*room == 0) return StatusDstFull;
  discard_prepared_header(st);
  b.choice = Choice::kNone;
  Out o(b, *dst, *room);
  const uint8_t* in = *src;
  int64_t in_left = *src_len;
  auto done = [&](Status s) {
    o.save();
    *dst = o.dst;
    *room = static_cast<int32_t>(o.room);
    *src = in;
    *src_len = static_cast<int32_t>(in_left);
    return s;
  };
  // A stored block is about to follow whatever was declared: the call
  // answers a request for a new block too.
  b.header_pending = 0;
  if (!o.pay()) return done(StatusDstFull);
  if (b.block_stage == BlockStage::kEndOwed || b.block_stage == BlockStage::kStreamEndOwed)
    b.block_stage = BlockStage::kBlockEnded;
  for (;;) {
    if (b.block_stage != BlockStage::kStoredOpen) {
      if (o.room == 0) {
        // More blocks are to come in this call, so the stream has not ended.
        if (b.block_stage == BlockStage::kStreamEnded) b.block_stage = BlockStage::kBlockEnded;
        return done(StatusDstFull);
      }
      close_open_block(o);
      const int32_t len = static_cast<int32_t>(in_left < kMaxStoredBlock ? in_left : kMaxStoredBlock);
      const bool final_block = flush == FlushFinal && in_left <= kMaxStoredBlock;
      o.put(final_block ? 1u : 0u, 3);
      o.align();
      o.put(static_cast<uint32_t>(len) | (static_cast<uint32_t>(~len & 0xFFFF) << 16), 32);
      o.drain();
      b.stored_remaining = len;
      b.block_final = final_block;
      b.block_stage = BlockStage::kStoredOpen;
      if (final_block) b.final_started = 1;
      if (b.owed_len > 0) return done(StatusDstFull);
    }
    int64_t k = o.room < b.stored_remaining ? o.room : b.stored_remaining;
    if (in_left < k) k = in_left;
    std::memcpy(o.dst, in, static_cast<size_t>(k));
    o.dst += k;
    o.room -= k;
    in += k;
    in_left -= k;
    b.stored_remaining -= static_cast<int32_t>(k);
    if (b.stored_remaining > 0) {
      // A resumed block given fewer bytes than it still needs.
      return done(o.room == 0 ? StatusDstFull : StatusSrcExhausted);
    }
    if (b.block_final) {
      b.block_final = 0;
      b.block_stage = BlockStage::kStreamEnded;
      return done(StatusStreamEnd);
    }
    b.block_stage = BlockStage::kBlockEnded;
    if (in_left == 0) return done(StatusOk);
  }
}

Status select_mode(EncoderState* st, const LZ77Pair* pairs, int32_t n, LZ77HuffMode* mode) {
  EncoderBody& b = st->b;
  if (b.choice != Choice::kNone) {
    ZR_RETURN_IF(!pairs_valid(pairs, n), StatusBadSize);
    *mode = b.selected_mode;
    return StatusOk;
  }
  BlockStats stats;
  ZR_RETURN_IF(!count_block(pairs, n, &stats), StatusBadSize);

  // The code of an open dynamic block, or a header still going out, must
  // survive: then the candidate code is built aside, for its cost only.
  const bool keep = b.block_stage == BlockStage::kDynamicOpen || b.dyn.header_len > 0;
  DynamicCode aside;
  DynamicCode* code = keep ? &aside : &b.dyn;
  SymFreq lit_work[kLitLenSymbols], dist_work[kDistSymbols];
  prepare_dynamic_block(stats, b.last_flush == FlushFinal && b.src_remaining == 0, b.bit_buffer, b.bit_count,
                        keep ? lit_work : b.lit_len_freq, keep ? dist_work : b.dist_freq, code);

  const DeflateTables& t = deflate_tables();
  const uint64_t stored = 32 + 8 * stats.literals + 8 * stats.match_bytes;
  uint64_t fixed = 3, dyn = 8 * static_cast<uint64_t>(code->header_len) + 3;
  for (int s = 0; s < 256; ++s) {
    fixed += uint64_t{stats.lit_len[s]} * t.fixed_lit_len_bits[s];
    dyn += uint64_t{stats.lit_len[s]} * code->lit_len_codes[s].bits;
  }
  for (int k = 0; k < 29; ++k) {
    const uint64_t f = stats.lit_len[257 + k];
    fixed += f * (t.fixed_lit_len_bits[257 + k] + t.length_extra[k]);
    dyn += f * (code->lit_len_codes[257 + k].bits + t.length_extra[k]);
  }
  for (int d = 0; d < kDistSymbols; ++d) {
    const uint64_t f = stats.dist[d];
    fixed += f * (5u + t.dist_extra[d]);
    dyn += f * (code->dist_codes[d].bits + t.dist_extra[d]);
  }
  LZ77HuffMode choice = HuffModeDynamic;
  if (stored < fixed && stored < dyn)
    choice = HuffModeStored;
  else if (fixed < dyn)
    choice = HuffModeFixed;

  if (!keep) {
    b.saved_bits = b.bit_buffer;
    b.saved_bit_count = b.bit_count;
    b.bit_buffer = b.dyn.bits;
    b.bit_count = b.dyn.bit_count;
    b.header_pos = 0;
    b.prepared_pairs = reinterpret_cast<uintptr_t>(pairs);
    b.prepared_count = n;
  }
  b.selected_mode = choice;
  b.choice = keep ? Choice::kMode : Choice::kModeAndHeader;
  *mode = choice;
  return StatusOk;
}

Status write_trailer(EncoderState* st, uint8_t** dst, int32_t* room) {
  EncoderBody& b = st->b;
  ZR_RETURN_IF(st->common.status != DeflateStatusFinal, StatusError);
  ZR_RETURN_IF(b.checksum_mode < LZ77ChecksumNone || b.checksum_mode > LZ77ChecksumCrc32, StatusError);
  // Only an ended stream (or a trailer already under way) gets a trailer;
  // a new block declared after the end means the stream goes on.
  const bool ended = b.block_stage == BlockStage::kStreamEnded && !b.header_pending;
  ZR_RETURN_IF(!ended && b.trailer_pos == 0, StatusError);
  if (ended) {
    if (b.checksum_mode == LZ77ChecksumAdler32) {
      store_u32be(b.trailer, b.checksum);
      b.trailer_len = 4;
    } else {
      store_u32le(b.trailer, b.checksum);
      store_u32le(b.trailer + 4, b.input_bytes);
      b.trailer_len = 8;
    }
  }
  uint8_t* out = *dst;
  int32_t left = *room;
  b.dst_cursor = reinterpret_cast<uintptr_t>(out);
  b.dst_room = left;
  if (left == 0) return StatusDstFull;
  while (b.trailer_pos < b.trailer_len) {
    *out++ = b.trailer[b.trailer_pos++];
    --left;
    if (left == 0 && b.trailer_pos < b.trailer_len) {
      b.block_stage = BlockStage::kTrailer;
      b.header_pending = 0;
      *dst = out;
      *room = 0;
      return StatusDstFull;
    }
    if (left > 0) *out = 0;
  }
  b.trailer_pos = 0;
  b.block_stage = BlockStage::kStreamEnded;
  b.header_pending = 0;
  *dst = out;
  *room = left;
  return StatusOk;
}

}  // namespace

bool use_encoder_loops(LoopVariant v) {
  if (!loop_variant_usable(v, cpu_features())) return false;
  g_bulk_coder = bulk_coder_of(v);
  g_bulk_variant = v;
  return true;
}

LoopVariant encoder_loops() { return g_bulk_variant; }

}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksEncodeLZ77SelectHuffMode_8u(const LZ77Pair* pairs, int32_t count, LZ77HuffMode* mode,
                                                 LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(mode);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(count < 0, StatusBadSize);
  return select_mode(state_of(state), pairs, count, mode);
}

namespace {
// The fixed and dynamic writers take the same arguments and checks.
Status checked_huffman_block(bool dynamic, LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room,
                             LZ77Flush flush, LZ77EncodeState* state) {
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(count);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(room);
  ZR_CHECK_NULL(*dst);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*room < 0, StatusBadSize);
  ZR_RETURN_IF(*count < 0, StatusBadSize);
  ZR_RETURN_IF(*pairs == nullptr && *count > 0, StatusNullPtr);
  return write_huffman_block(state_of(state), dynamic, pairs, count, dst, room, flush);
}
}  // namespace

ZR_EXPORT Status veksEncodeLZ77FixedHuff_8u(LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room,
                                            LZ77Flush flush, LZ77EncodeState* state) noexcept {
  return checked_huffman_block(false, pairs, count, dst, room, flush, state);
}

ZR_EXPORT Status veksEncodeLZ77DynamicHuff_8u(LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room,
                                              LZ77Flush flush, LZ77EncodeState* state) noexcept {
  return checked_huffman_block(true, pairs, count, dst, room, flush, state);
}

ZR_EXPORT Status veksEncodeLZ77StoredBlock_8u(const uint8_t** src, int32_t* srcLen, uint8_t** dst, int32_t* room,
                                              LZ77Flush flush, LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(src);
  ZR_CHECK_NULL(srcLen);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(room);
  ZR_CHECK_NULL(*src);
  ZR_CHECK_NULL(*dst);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*srcLen < 0 || *room < 0, StatusBadSize);
  return write_stored(state_of(state), src, srcLen, dst, room, flush);
}

ZR_EXPORT Status veksEncodeLZ77Flush_8u(uint8_t** dst, int32_t* room, LZ77EncodeState* state) noexcept {
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(room);
  ZR_CHECK_NULL(*dst);
  ZR_CHECK_NULL(state);
  ZR_RETURN_IF(*room < 0, StatusBadSize);
  return write_trailer(state_of(state), dst, room);
}
