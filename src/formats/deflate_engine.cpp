// Raw deflate segments from the LZ77 encoder state: parse into pairs, then
// let the encoder pick the cheapest block kind for each block of pairs.
#include <zeroro.h>

#include <algorithm>

#include "formats_internal.h"

namespace zrf {

namespace {

constexpr int32_t kOutChunk = 256 * 1024;
constexpr int32_t kMaxPairs = 65280;  // the encoder's own pair buffer

void check(Status s, const char* what) {
  if (s < 0) fail(s == StatusNoMemory ? ZR_E_NOMEM : ZR_E_STATE, what);
}

}  // namespace

// Levels 1-9 walk the three parse levels, each with three block sizes:
// smaller blocks follow the statistics closer (32,768 down to 8,192 pairs
// gives 0.3-1% less output on text and binaries alike, at about the same
// speed; below that, block headers start to cost more than they save).
DeflateParams deflate_params(int level) {
  DeflateParams p;
  if (level <= 0) {
    p.stored = true;
    return p;
  }
  static const int kParse[10] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2};
  static const int32_t kPairs[10] = {0, 32768, 16384, 8192, 32768, 16384, 8192, 32768, 16384, 8192};
  if (level > 9) level = 9;
  p.parse = kParse[level];
  p.block_pairs = kPairs[level];
  return p;
}

struct DeflateEncoder::Impl {
  DeflateParams params;
  LZ77EncodeState* st = nullptr;
  std::vector<LZ77Pair> pairs = std::vector<LZ77Pair>(kMaxPairs);
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutChunk);

  ~Impl() {
    if (st) veksLZ77Free_8u(st);
  }

  // Runs a block writer until it no longer asks for room.
  template <typename Writer>
  void drain(ByteSink& sink, Writer&& write) {
    for (;;) {
      size_t direct = 0;
      if (uint8_t* at = sink.room(&direct); direct >= 4096) {
        // Straight into the caller's memory; only a writer that still
        // wants room when that is used up falls back to the chunk below.
        uint8_t* dst = at;
        int32_t room = static_cast<int32_t>(std::min<size_t>(direct, 1u << 30));
        Status s = write(&dst, &room);
        check(s, "deflate block writer failed");
        sink.wrote(static_cast<size_t>(dst - at));
        if (s != StatusDstFull) return;
        continue;
      }
      uint8_t* dst = out.data();
      int32_t room = kOutChunk;
      Status s = write(&dst, &room);
      check(s, "deflate block writer failed");
      sink.put(out.data(), static_cast<size_t>(dst - out.data()));
      if (s != StatusDstFull) return;
    }
  }

  void stored(const uint8_t* raw, int32_t raw_len, LZ77Flush flush, ByteSink& sink) {
    const uint8_t* src = raw;
    int32_t left = raw_len;
    drain(sink, [&](uint8_t** dst, int32_t* room) {
      return veksEncodeLZ77StoredBlock_8u(&src, &left, dst, room, flush, st);
    });
  }

  // One block for the pairs of [raw, raw + raw_len).
  void block(const uint8_t* raw, int32_t raw_len, int32_t count, ByteSink& sink) {
    check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st), "deflate stage change failed");
    LZ77HuffMode mode = HuffModeDynamic;
    check(veksEncodeLZ77SelectHuffMode_8u(pairs.data(), count, &mode, st), "deflate block choice failed");
    if (mode == HuffModeStored) return stored(raw, raw_len, FlushNone, sink);
    LZ77Pair* p = pairs.data();
    int32_t n = count;
    drain(sink, [&](uint8_t** dst, int32_t* room) {
      return mode == HuffModeFixed ? veksEncodeLZ77FixedHuff_8u(&p, &n, dst, room, FlushNone, st)
                                   : veksEncodeLZ77DynamicHuff_8u(&p, &n, dst, room, FlushNone, st);
    });
  }
};

DeflateEncoder::DeflateEncoder(const DeflateParams& params) : impl_(std::make_unique<Impl>()) {
  impl_->params = params;
  const LZ77Level parse = params.parse == 0 ? LZ77LevelFast : params.parse == 1 ? LZ77LevelDefault : LZ77LevelBest;
  check(veksEncodeLZ77InitAlloc_8u(parse, LZ77ChecksumNone, &impl_->st), "deflate encoder set-up failed");
}
DeflateEncoder::~DeflateEncoder() = default;

void DeflateEncoder::reset() {
  check(veksEncodeLZ77Reset_8u(impl_->st), "deflate encoder reset failed");
  // Reset keeps the stage word; a dictionary may be set only in the first.
  check(veksEncodeLZ77SetStatus_8u(DeflateStatusInit, impl_->st), "deflate stage change failed");
}

void DeflateEncoder::set_dictionary(const uint8_t* dict, size_t len) {
  if (impl_->params.stored || len == 0) return;
  if (len > 32768) {
    dict += len - 32768;
    len = 32768;
  }
  check(veksEncodeLZ77SetDictionary_8u(dict, static_cast<int32_t>(len), impl_->st), "deflate dictionary failed");
}

void DeflateEncoder::write(const uint8_t* p, size_t n, ByteSink& out) {
  Impl& e = *impl_;
  if (e.params.stored) {
    check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e.st), "deflate stage change failed");
    while (n > 0) {
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(n, 1u << 30));
      e.stored(p, piece, FlushNone, out);
      p += piece;
      n -= static_cast<size_t>(piece);
    }
    return;
  }
  while (n > 0) {
    const uint8_t* src = p;
    int32_t src_len = static_cast<int32_t>(std::min<size_t>(n, 1u << 30));
    const int32_t offered = src_len;
    check(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, e.st), "deflate stage change failed");
    LZ77Pair* pairs = e.pairs.data();
    int32_t room = e.params.block_pairs;
    check(veksEncodeLZ77_8u(&src, &src_len, &pairs, &room, FlushNone, e.st), "deflate parse failed");
    const int32_t consumed = offered - src_len;
    e.block(p, consumed, e.params.block_pairs - room, out);
    p += consumed;
    n -= static_cast<size_t>(consumed);
  }
}

void DeflateEncoder::finish(ByteSink& out) {
  Impl& e = *impl_;
  // An empty final block: everything has been written, so the writer only
  // marks the end and aligns the stream to a byte.
  check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e.st), "deflate stage change failed");
  if (e.params.stored) {
    static const uint8_t none = 0;
    return e.stored(&none, 0, FlushFinal, out);
  }
  LZ77Pair* p = e.pairs.data();
  int32_t n = 0;
  e.drain(out, [&](uint8_t** dst, int32_t* room) {
    return veksEncodeLZ77FixedHuff_8u(&p, &n, dst, room, FlushFinal, e.st);
  });
}

void DeflateEncoder::sync(ByteSink& out) {
  Impl& e = *impl_;
  check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e.st), "deflate stage change failed");
  static const uint8_t none = 0;
  const uint8_t* src = &none;
  int32_t left = 0;
  e.drain(out, [&](uint8_t** dst, int32_t* room) {
    return veksEncodeLZ77StoredBlock_8u(&src, &left, dst, room, FlushSync, e.st);
  });
}

}  // namespace zrf
