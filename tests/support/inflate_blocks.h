// The block-by-block inflate loop on the exported decoder primitives, as a
// caller writes it: ask for the block type, then call that type's decoder
// (one pass: bytes out; two stages: pairs, then their expansion into bytes),
// again and again until the stream ends, a call fails, or the input runs out.
//
// Header-only on purpose: the programs that use it link either the static
// test library or the shared one, and a benchmark that declares the decoder
// weak (to run without it) keeps that for these calls too.
//
// Every call is checked on the way: the input pointer and length move
// together and stay in the input, and the byte just past each call's output
// room is unchanged (when the room ends before the buffer does).
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "zeroro.h"

namespace zrtest {

// One call of the one-pass decoder for a block of the given type.
inline Status decode_block_bytes(LZ77HuffMode type, const uint8_t** in, int32_t* in_len, uint8_t** out,
                                 int32_t* room, LZ77DecodeState* st) {
  if (type == HuffModeFixed) return veksDecodeLZ77FixedHuffFull_8u(in, in_len, out, room, FlushNone, st);
  if (type == HuffModeDynamic) return veksDecodeLZ77DynamicHuffFull_8u(in, in_len, out, room, FlushNone, st);
  return veksDecodeLZ77StoredBlock_8u(in, in_len, out, room, st);
}

// One call of the two-stage path's pair decoder for a block of the given type.
inline Status decode_block_pairs(LZ77HuffMode type, const uint8_t** in, int32_t* in_len, LZ77Pair** pairs,
                                 int32_t* room, LZ77DecodeState* st) {
  if (type == HuffModeFixed) return veksDecodeLZ77FixedHuff_8u(in, in_len, pairs, room, FlushNone, st);
  if (type == HuffModeDynamic) return veksDecodeLZ77DynamicHuff_8u(in, in_len, pairs, room, FlushNone, st);
  return veksDecodeLZ77StoredHuff_8u(in, in_len, pairs, room, st);
}

enum class InflatePath { kOnePass, kTwoStage };

struct InflateOptions {
  InflatePath path = InflatePath::kOnePass;
  int32_t in_piece_bytes = INT32_MAX;   // most input handed to one call
  int32_t out_piece_bytes = INT32_MAX;  // most output room given to one call
  // Two-stage: the pair buffer, pair_room pairs (at least one). With
  // watch_past_pairs the caller's buffer has one more entry, which must stay
  // as it was.
  LZ77Pair* pairs = nullptr;
  int32_t pair_room = 0;
  bool watch_past_pairs = false;
  // With the output full, start again at its beginning (the history stays in
  // the state); for long or hostile streams into a small buffer.
  bool reuse_output = false;
  long max_calls = 50'000'000;
};

struct InflateResult {
  // The last status: StatusStreamEnd when the stream ended, StatusSrcExhausted
  // when the input ran out first, StatusDstFull when the output did, or the
  // negative status of the call that failed.
  Status status = StatusOk;
  // A broken rule, "" when none: a write past the room, pointers and lengths
  // that disagree, no progress.
  std::string fault;
  size_t in_bytes = 0;   // input consumed (at the stream's end: where a trailer starts)
  size_t out_bytes = 0;  // output written from the buffer's start (with reuse_output: since the last reuse)
  bool ended() const { return status == StatusStreamEnd && fault.empty(); }
  // What stopped the loop, for failure messages.
  std::string why() const {
    if (!fault.empty()) return fault;
    switch (status) {
      case StatusStreamEnd: return "stream end";
      case StatusSrcExhausted: return "truncated";
      case StatusDstFull: return "output larger than the buffer";
      default: return "status " + std::to_string(status) + " at output " + std::to_string(out_bytes);
    }
  }
};

// Decodes the raw deflate stream in [in, in + in_bytes) into
// [out, out + out_bytes) with `st` as it stands (reset and dictionary are the
// caller's). Touches no memory outside the buffers it is given.
inline InflateResult inflate_blocks(LZ77DecodeState* st, const uint8_t* in, size_t in_bytes, uint8_t* out,
                                    size_t out_bytes, const InflateOptions& opt = {}) {
  InflateResult res;
  const uint8_t* const base = in;
  const uint8_t* const end = in + in_bytes;
  uint8_t* const out_end = out + out_bytes;
  uint8_t* o = out;
  auto in_len = [&] { return static_cast<int32_t>(std::min<ptrdiff_t>(opt.in_piece_bytes, end - in)); };
  auto room = [&] {
    if (opt.reuse_output && o == out_end) o = out;
    return static_cast<int32_t>(std::min<ptrdiff_t>(opt.out_piece_bytes, out_end - o));
  };
  auto stop = [&](Status s, std::string fault) {
    res.status = s;
    res.fault = std::move(fault);
    res.in_bytes = static_cast<size_t>(in - base);
    res.out_bytes = static_cast<size_t>(o - out);
    return res;
  };
  // One call that writes output, with the byte just past its room watched.
  auto output_call = [&](const auto& call, Status* s) -> const char* {
    const int32_t given = room();
    uint8_t* const o0 = o;
    const bool watched = given < out_end - o0;
    const uint8_t past = watched ? o0[given] : 0;
    int32_t left = given;
    *s = call(&o, &left);
    if (watched && o0[given] != past) return "write past the room";
    if (left < 0 || o - o0 != given - left) return "room and output disagree";
    return nullptr;
  };
  for (long calls = 0; calls < opt.max_calls; ++calls) {
    int32_t len = in_len();
    LZ77HuffMode type = -1;
    Status r = veksDecodeLZ77GetBlockType_8u(&in, &len, &type, st);
    if (r == StatusSrcExhausted) {
      if (in == end) return stop(r, "");
      continue;
    }
    if (r != StatusOk) return stop(r, "");
    len = in_len();
    const uint8_t* const in0 = in;
    const int32_t len0 = len;
    if (opt.path == InflatePath::kOnePass) {
      const char* fault =
          output_call([&](uint8_t** op, int32_t* rp) { return decode_block_bytes(type, &in, &len, op, rp, st); }, &r);
      if (fault) return stop(r, fault);
    } else {
      LZ77Pair* pp = opt.pairs;
      int32_t proom = opt.pair_room;
      const LZ77Pair past = opt.watch_past_pairs ? opt.pairs[opt.pair_room] : LZ77Pair{};
      r = decode_block_pairs(type, &in, &len, &pp, &proom, st);
      if (opt.watch_past_pairs &&
          (opt.pairs[opt.pair_room].length != past.length || opt.pairs[opt.pair_room].offset != past.offset))
        return stop(r, "pair written past the room");
      if (proom < 0 || pp - opt.pairs != opt.pair_room - proom) return stop(r, "pair room and pairs disagree");
      // The pairs before a failure are expanded all the same: they are the
      // bytes that came before the fault.
      const LZ77Pair* q = opt.pairs;
      int32_t count = static_cast<int32_t>(pp - opt.pairs);
      const bool had_pairs = count > 0;
      Status e = StatusOk;
      for (long k = 0; k < opt.max_calls; ++k) {
        if (room() == 0 && count > 0) return stop(StatusDstFull, "");
        const char* fault = output_call(
            [&](uint8_t** op, int32_t* rp) { return veksDecodeLZ77_8u(&q, &count, op, rp, FlushNone, st); }, &e);
        if (fault) return stop(e, std::string("expansion: ") + fault);
        if (e != StatusDstFull) break;
      }
      if (e < 0) return stop(e, "");
      if (r < 0) return stop(r, "");
      if (r == StatusStreamEnd && type != HuffModeStored && had_pairs && e != StatusStreamEnd)
        return stop(r, "expansion did not report the end");
    }
    if (in - in0 != len0 - len) return stop(r, "pointer and length disagree");
    if (in < base || in > end) return stop(r, "input pointer out of range");
    if (r == StatusStreamEnd || r < 0) return stop(r, "");
    if (r == StatusSrcExhausted && in == end) return stop(r, "");
    if (r == StatusDstFull && o == out_end && !opt.reuse_output) return stop(r, "");
  }
  return stop(StatusOk, "no progress");
}

}  // namespace zrtest
