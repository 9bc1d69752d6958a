// The inner loop of a caller-side inflate: decodes one block body with the
// caller's bit buffer, circular window and output position.
//
// A step loop does the resumable work: each step either completes or saves
// itself into the resume words, so input and room can end anywhere. The
// caller's code word holds at most 32 bits, so the step loop loads single
// bytes only as far as the next lookup needs (at most 15 + 7 bits held).
// Fast loops run while plenty of input and room remain; they decode from a
// 64-bit buffer and, on return, hand the whole bytes they loaded but did not
// use back to the input so the code word again fits 32 bits.
//
// History: for a match byte k bytes before the output buffer's start the
// source is window[(windowPos - k) mod windowSize]; nearer ones come from
// the output itself. Every distance is checked against what the output and
// the window can supply, so malformed data never reads outside them.
#include "accel/accel_internal.h"
#include "accel/inflate_internal.h"
#include "accel/inflate_loop.h"
#include "accel/inflate_tables.h"
#include "deflate/match_copy.h"
#include "deflate/loop_variants.h"
#include "frame/bit_io.h"
#include "frame/check.h"
#include "frame/platform.h"
#include "zeroro/accel.h"

namespace veks::accel {
namespace {

enum class Kind { kLiteral, kLength, kEnd, kInvalid };

struct LitSym {
  uint32_t bits;   // code bits to consume
  Kind kind;
  uint32_t value;  // literal byte, or length base - 3
  uint32_t extra;  // length extra bits
};

struct DistSym {
  uint32_t bits;
  uint32_t extra;  // above 13: invalid
  uint32_t base;
};

// Two-level tables (also the fixed code, in the same format).
struct TwoLevel {
  const HuffTables* t;
  static constexpr uint32_t kLitNeed = 15;
  static constexpr uint32_t kDistNeed = 15;
  uint32_t lit_need() const { return kLitNeed; }
  uint32_t dist_need() const { return kDistNeed; }
  ZR_FORCE_INLINE LitSym lit(uint64_t bits) const {
    const uint32_t e = lookup_litlen(*t, bits);
    LitSym s{entry_bits(e), Kind::kInvalid, entry_value(e), 0};
    if (entry_is_length(e)) {
      s.kind = Kind::kLength;
      s.extra = entry_length_extra(e);
    } else if ((e & kLitKindMask) == kLitKindLiteral) {
      s.kind = Kind::kLiteral;
    } else if ((e & kLitKindMask) == kLitKindEnd) {
      s.kind = Kind::kEnd;
    }
    return s;
  }
  ZR_FORCE_INLINE DistSym dist(uint64_t bits) const {
    uint32_t base;
    const uint32_t info = lookup_dist(*t, bits, &base);
    return {info & 15, dist_extra(info), base};
  }
};

struct OneLevel {
  const uint16_t* lit_t;
  const uint8_t* dinfo;
  const uint16_t* dbase;
  uint32_t lbits, dbits;
  uint32_t lit_need() const { return lbits; }
  uint32_t dist_need() const { return dbits; }
  ZR_FORCE_INLINE LitSym lit(uint64_t bits) const {
    const uint32_t e = lit_t[bits & ((1u << lbits) - 1)];
    const uint32_t k = (e >> 4) & 15;
    LitSym s{e & 15, Kind::kInvalid, e >> 8, 0};
    if (k == 0) s.kind = Kind::kLiteral;
    else if (k == 15) s.kind = Kind::kEnd;
    else if (k >= 8) s.kind = Kind::kLength, s.extra = k - 8;
    return s;
  }
  ZR_FORCE_INLINE DistSym dist(uint64_t bits) const {
    const uint32_t i = static_cast<uint32_t>(bits & ((1u << dbits) - 1));
    return {dinfo[i] & 15u, static_cast<uint32_t>(dinfo[i] >> 4), dbase[i]};
  }
};

ZR_FORCE_INLINE uint64_t low(uint64_t v, uint32_t n) { return v & ((uint64_t{1} << n) - 1); }

// The caller's input and code word as a bit reader, with the output.
struct Io : LsbBitReader {
  uint8_t* out;
  uint8_t* out_end;
  uint8_t* out_start;  // earliest output byte a match may read
  const uint8_t* window;
  uint32_t wsize;      // 0 when there is no usable window
  uint32_t wpos;

  // Precondition: need <= 56.
  ZR_FORCE_INLINE void load_to(uint32_t need) {
    while (count < need && next < end) load_byte();
  }
  ZR_FORCE_INLINE uint64_t history(const uint8_t* at) const {
    return static_cast<uint64_t>(at - out_start) + wsize;
  }
  // Precondition: dist <= history(out), len <= room.
  ZR_FORCE_INLINE void copy(uint32_t dist, uint32_t len) {
    if (dist <= static_cast<uint64_t>(out - out_start)) copy_match(out, dist, len);
    else copy_match_with_window(out, out_start, dist, len, window, wsize, wpos);
    out += len;
  }
  // Back to a 32-bit code word: return whole unused bytes, at most `loaded`.
  ZR_FORCE_INLINE void hand_back_since(const uint8_t* fast_start) {
    hand_back(static_cast<uint32_t>(next - fast_start));
  }
};

struct Resume {
  int32_t step, value, info, distance;
};

enum class Stop { kBlockEnd, kSymbol, kResume, kBad };
enum class FastEnd { kLow, kBlockEnd };

// The fast loop for each table shape in each build (see
// deflate/loop_variants.h), chosen when the library is loaded.
struct FastLoops {
  LoopStop (*two_level)(const HuffTables&, LoopIo&);
  LoopStop (*one_level)(const OneLevelShape&, LoopIo&);
};
ZR_NOINLINE LoopStop two_level_portable(const HuffTables& t, LoopIo& f) { return inflate_loop(TwoLevelShape{t}, f); }
ZR_NOINLINE LoopStop one_level_portable(const OneLevelShape& t, LoopIo& f) { return inflate_loop(t, f); }
#if defined(ZR_HAVE_BMI2_LOOPS)
ZR_TARGET_BMI2 ZR_NOINLINE LoopStop two_level_bmi2(const HuffTables& t, LoopIo& f) {
  return inflate_loop(TwoLevelShape{t}, f);
}
ZR_TARGET_BMI2 ZR_NOINLINE LoopStop one_level_bmi2(const OneLevelShape& t, LoopIo& f) { return inflate_loop(t, f); }
#endif

FastLoops fast_loops(deflate::LoopVariant v) {
#if defined(ZR_HAVE_BMI2_LOOPS)
  if (v == deflate::LoopVariant::kBmi2) return {two_level_bmi2, one_level_bmi2};
#endif
  (void)v;
  return {two_level_portable, one_level_portable};
}

deflate::LoopVariant g_loop_variant = deflate::best_loop_variant(cpu_features());
FastLoops g_fast = fast_loops(g_loop_variant);

// Runs a fast loop over io; bad symbols are met again, and reported, by the
// step loop.
template <class Fn, class T>
FastEnd run_fast(Fn fn, const T& t, Io& io) {
  LoopIo f{io, io.out, io.out_end, io.out_start, io.window, io.wsize, io.wpos};
  const LoopStop stop = fn(t, f);
  io.sync_from(f.in);
  io.out = f.out;
  return stop == LoopStop::kBlockEnd ? FastEnd::kBlockEnd : FastEnd::kLow;
}

template <class Tables>
Stop run_steps(const Tables& t, Io& io, Resume& r, bool resume, const HuffTables* two_level,
               const OneLevelShape* one_level) {
  int32_t step = resume ? r.step : 1;
  uint32_t value = resume ? static_cast<uint32_t>(r.value) : 0;
  uint32_t info = resume ? static_cast<uint32_t>(r.info) : 0;
  uint32_t dist = resume ? static_cast<uint32_t>(r.distance) : 0;
  bool fast_tried = false;
  // The state at the start of the current symbol, restored on an error.
  const uint8_t* snap_in = io.next;
  uint64_t snap_bits = io.bits;
  uint32_t snap_count = io.count;
  auto save = [&](int32_t s) {
    r = {s, static_cast<int32_t>(value), static_cast<int32_t>(info), static_cast<int32_t>(dist)};
    return Stop::kResume;
  };
  auto bad = [&] {
    io.next = snap_in;
    io.bits = snap_bits;
    io.count = snap_count;
    return Stop::kBad;
  };
  for (;;) {
    switch (step) {
      case 1: {
        if (!fast_tried) {
          fast_tried = true;
          const uint8_t* fast_start = io.next;
          const FastEnd end = two_level ? run_fast(g_fast.two_level, *two_level, io)
                                        : run_fast(g_fast.one_level, *one_level, io);
          // Back to a 32-bit code word; the step loop loads what it needs.
          io.hand_back_since(fast_start);
          if (end == FastEnd::kBlockEnd) return Stop::kBlockEnd;
        }
        snap_in = io.next;
        snap_bits = io.bits;
        snap_count = io.count;
        io.load_to(t.lit_need());
        const LitSym s = t.lit(io.bits);
        if (s.bits > io.count) return Stop::kSymbol;
        if (s.kind == Kind::kInvalid) return bad();
        io.consume(s.bits);
        if (s.kind == Kind::kEnd) return Stop::kBlockEnd;
        value = s.value;
        if (s.kind == Kind::kLiteral) {
          step = 6;
          continue;
        }
        value += kMinMatch;
        info = s.extra;
        dist = 0;
        step = info ? 2 : 3;
        continue;
      }
      case 2:
        io.load_to(info);
        if (io.count < info) return save(2);
        value += static_cast<uint32_t>(low(io.bits, info));
        io.consume(info);
        info = 0;
        step = 3;
        continue;
      case 3: {
        io.load_to(t.dist_need());
        const DistSym d = t.dist(io.bits);
        if (d.bits > io.count) return save(3);
        if (d.extra > 13) return bad();
        io.consume(d.bits);
        dist = d.base;
        info = d.extra;
        step = info ? 4 : 5;
        continue;
      }
      case 4:
        io.load_to(info);
        if (io.count < info) return save(4);
        dist += static_cast<uint32_t>(low(io.bits, info));
        io.consume(info);
        info = 0;
        step = 5;
        continue;
      case 5: {
        if (dist > io.history(io.out)) return bad();
        const uint32_t room = static_cast<uint32_t>(io.out_end - io.out);
        if (room == 0) return save(5);
        const uint32_t n = value < room ? value : room;
        io.copy(dist, n);
        value -= n;
        if (value) return save(5);
        step = 1;
        continue;
      }
      default:  // 6: a decoded literal
        if (io.out == io.out_end) return save(6);
        *io.out++ = static_cast<uint8_t>(value);
        step = 1;
        continue;
    }
  }
}

// Resume words live in caller memory: refuse values no step could have saved.
bool resume_words_valid(const InflateState& st) {
  const int32_t step = st.resumeStep, v = st.resumeValue, info = st.resumeInfo, d = st.resumeDistance;
  if (step < 1 || step > 6 || info < 0 || info > 13) return false;
  if (step >= 2 && step <= 4 && (v < kMinMatch || v > kMaxMatch)) return false;
  if (step == 5 && (v < 1 || v > kMaxMatch)) return false;
  if (step == 6 && (v < 0 || v > 255)) return false;
  if (step >= 4 && step <= 5 && (d < 1 || d > static_cast<int32_t>(kMaxDistance))) return false;
  return true;
}

}  // namespace

bool use_inflate_loops(deflate::LoopVariant v) {
  if (!deflate::loop_variant_usable(v, cpu_features())) return false;
  g_fast = fast_loops(v);
  g_loop_variant = v;
  return true;
}

deflate::LoopVariant current_inflate_loops() { return g_loop_variant; }

}  // namespace veks::accel

// ---- exported entry points --------------------------------------------------

using namespace veks;
using namespace veks::accel;

ZR_EXPORT Status veksInflate_8u(const uint8_t** src, uint32_t* srcLen, uint32_t* codeWord, uint32_t* bitCount,
                                uint32_t windowPos, uint8_t** dst, uint32_t* dstRoom, uint32_t dstOffset,
                                uint32_t* mode, InflateState* state) noexcept {
  ZR_RETURN_IF(src == nullptr || srcLen == nullptr || codeWord == nullptr || bitCount == nullptr, StatusNullPtr);
  ZR_RETURN_IF(dst == nullptr || dstRoom == nullptr || mode == nullptr || state == nullptr, StatusNullPtr);
  ZR_RETURN_IF(*src == nullptr || *dst == nullptr, StatusNullPtr);
  ZR_RETURN_IF(*bitCount > 32, StatusBadSize);
  ZR_RETURN_IF(windowPos > state->windowSize, StatusBadSize);
  ZR_RETURN_IF(state->tableKind > TableKindOneLevel, StatusBadCode);
  const bool resume = *mode == InflateModeResume;
  ZR_RETURN_IF(resume && !resume_words_valid(*state), StatusBadCode);
  if (state->tableKind == TableKindOneLevel) {
    ZR_RETURN_IF(state->litLenBits < 1 || state->litLenBits > kOneLevelMaxLitBits, StatusBadCode);
    ZR_RETURN_IF(state->distBits < 0 || state->distBits > kOneLevelMaxDistBits, StatusBadCode);
  }

  Io io;
  io.next = *src;
  io.end = *src + *srcLen;
  io.count = *bitCount;
  io.bits = low(*codeWord, io.count);
  io.out = *dst;
  io.out_end = *dst + *dstRoom;
  io.out_start = *dst - dstOffset;
  const bool have_window = state->window != nullptr && state->windowSize != 0;
  io.window = have_window ? state->window : nullptr;
  io.wsize = have_window ? state->windowSize : 0;
  io.wpos = have_window ? windowPos : 0;

  Resume r{state->resumeStep, state->resumeValue, state->resumeInfo, state->resumeDistance};
  Stop stop;
  if (state->tableKind == TableKindOneLevel) {
    OneLevel t;
    const OneLevelTables o = one_level_tables(state);
    t.lit_t = o.lit;
    t.dinfo = o.dist_info;
    t.dbase = o.dist_base;
    t.lbits = static_cast<uint32_t>(state->litLenBits);
    t.dbits = static_cast<uint32_t>(state->distBits);
    const OneLevelShape fast{t.lit_t, t.dinfo, t.dbase, (1u << t.lbits) - 1, (1u << t.dbits) - 1};
    stop = run_steps(t, io, r, resume, nullptr, &fast);
  } else {
    const HuffTables* ht =
        state->tableKind == TableKindFixed ? &kFixedHuffTables : two_level_tables(state);
    stop = run_steps(TwoLevel{ht}, io, r, resume, ht, nullptr);
  }

  *srcLen -= static_cast<uint32_t>(io.next - *src);
  *src = io.next;
  *codeWord = static_cast<uint32_t>(io.bits);
  *bitCount = io.count;
  *dstRoom -= static_cast<uint32_t>(io.out - *dst);
  *dst = io.out;
  switch (stop) {
    case Stop::kBad:
      return StatusBadCode;
    case Stop::kBlockEnd:
      *mode = InflateModeBlockEnd;
      break;
    case Stop::kSymbol:
      *mode = InflateModeSymbol;
      break;
    case Stop::kResume:
      state->resumeStep = r.step;
      state->resumeValue = r.value;
      state->resumeInfo = r.info;
      state->resumeDistance = r.distance;
      *mode = InflateModeResume;
      break;
  }
  return StatusOk;
}
