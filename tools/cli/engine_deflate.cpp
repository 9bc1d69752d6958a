// Raw deflate streams from the LZ77 encoder and decoder states. The file
// formats add their own headers and trailers and keep the checksums.
#include <zeroro.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/engines.h"

namespace zt {

namespace {

constexpr int32_t kOutChunk = 256 * 1024;
// Pairs per block: the pair buffer of one parse call.
constexpr int32_t kPairRoom = 65280;
// The decoder hands back up to this many already-consumed bytes at the end
// of a stream, so they must stay readable in front of its input.
constexpr size_t kHandBack = 8;

LZ77Level level_for(int level) {
  if (level <= 3) return LZ77LevelFast;
  if (level <= 6) return LZ77LevelDefault;
  return LZ77LevelBest;
}

void check(Status s, const char* what) {
  if (s < 0) throw Failure(std::string("deflate ") + what + " failed (status " + std::to_string(s) + ")");
}

}  // namespace

// ---------------------------------------------------------------------------

struct DeflateEncoder::Impl {
  LZ77EncodeState* st = nullptr;
  std::vector<LZ77Pair> pairs = std::vector<LZ77Pair>(kPairRoom);
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutChunk);

  ~Impl() {
    if (st) veksLZ77Free_8u(st);
  }

  // Runs a block writer until it no longer asks for room.
  template <typename Writer>
  void drain(ByteSink& sink, Writer&& write) {
    for (;;) {
      uint8_t* dst = out.data();
      int32_t room = kOutChunk;
      Status s = write(&dst, &room);
      check(s, "block writer");
      sink.put(out.data(), static_cast<size_t>(dst - out.data()));
      if (s != StatusDstFull) return;
    }
  }

  // One block for the pairs of [raw, raw + raw_len).
  void block(const uint8_t* raw, int32_t raw_len, int32_t count, LZ77Flush flush, ByteSink& sink) {
    check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st), "stage change");
    LZ77HuffMode mode = HuffModeDynamic;
    check(veksEncodeLZ77SelectHuffMode_8u(pairs.data(), count, &mode, st), "block choice");
    if (mode == HuffModeStored) {
      const uint8_t* src = raw;
      int32_t left = raw_len;
      drain(sink, [&](uint8_t** dst, int32_t* room) {
        return veksEncodeLZ77StoredBlock_8u(&src, &left, dst, room, flush, st);
      });
      return;
    }
    LZ77Pair* p = pairs.data();
    int32_t n = count;
    drain(sink, [&](uint8_t** dst, int32_t* room) {
      return mode == HuffModeFixed ? veksEncodeLZ77FixedHuff_8u(&p, &n, dst, room, flush, st)
                                   : veksEncodeLZ77DynamicHuff_8u(&p, &n, dst, room, flush, st);
    });
  }
};

DeflateEncoder::DeflateEncoder(int level, const uint8_t* dict, size_t dict_len) : impl_(std::make_unique<Impl>()) {
  check(veksEncodeLZ77InitAlloc_8u(level_for(level), LZ77ChecksumNone, &impl_->st), "encoder set-up");
  if (dict_len > 32768) {
    dict += dict_len - 32768;
    dict_len = 32768;
  }
  if (dict_len > 0)
    check(veksEncodeLZ77SetDictionary_8u(dict, static_cast<int32_t>(dict_len), impl_->st), "dictionary");
}
DeflateEncoder::~DeflateEncoder() = default;

void DeflateEncoder::write(const uint8_t* p, size_t n, ByteSink& out) {
  Impl& e = *impl_;
  while (n > 0) {
    const uint8_t* src = p;
    int32_t src_len = static_cast<int32_t>(std::min<size_t>(n, 1u << 30));
    const int32_t offered = src_len;
    check(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, e.st), "stage change");
    LZ77Pair* pairs = e.pairs.data();
    int32_t room = kPairRoom;
    check(veksEncodeLZ77_8u(&src, &src_len, &pairs, &room, FlushNone, e.st), "parsing");
    const int32_t consumed = offered - src_len;
    e.block(p, consumed, kPairRoom - room, FlushNone, out);
    p += consumed;
    n -= static_cast<size_t>(consumed);
  }
}

void DeflateEncoder::finish(ByteSink& out) {
  Impl& e = *impl_;
  // An empty final block: the parser has consumed everything, so the
  // writer marks this one final and aligns the stream to a byte.
  check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e.st), "stage change");
  LZ77Pair* p = e.pairs.data();
  int32_t n = 0;
  e.drain(out, [&](uint8_t** dst, int32_t* room) {
    return veksEncodeLZ77FixedHuff_8u(&p, &n, dst, room, FlushFinal, e.st);
  });
}

void DeflateEncoder::sync(ByteSink& out) {
  Impl& e = *impl_;
  check(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, e.st), "stage change");
  const uint8_t none = 0;
  const uint8_t* src = &none;
  int32_t left = 0;
  e.drain(out, [&](uint8_t** dst, int32_t* room) {
    return veksEncodeLZ77StoredBlock_8u(&src, &left, dst, room, FlushSync, e.st);
  });
}

// ---------------------------------------------------------------------------

struct DeflateDecoder::Impl {
  LZ77DecodeState* st = nullptr;
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutChunk);
  // Leading bytes of the next input window that the decoder already took.
  size_t skip = 0;

  ~Impl() {
    if (st) veksLZ77Free_8u(st);
  }
};

DeflateDecoder::DeflateDecoder() : impl_(std::make_unique<Impl>()) {
  check(veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &impl_->st), "decoder set-up");
}
DeflateDecoder::~DeflateDecoder() = default;

void DeflateDecoder::reset() {
  check(veksDecodeLZ77Reset_8u(impl_->st), "decoder reset");
  impl_->skip = 0;
}

bool DeflateDecoder::decode(const uint8_t* in, size_t n, size_t* used, ByteSink& sink) {
  Impl& d = *impl_;
  *used = 0;
  if (n < d.skip) throw Failure("deflate decoder: input went back");
  const uint8_t* p = in + d.skip;
  int32_t len = static_cast<int32_t>(std::min<size_t>(n - d.skip, 1u << 30));
  uint8_t* dst = d.out.data();
  int32_t room = kOutChunk;
  bool end = false;
  for (;;) {
    LZ77HuffMode type = HuffModeFixed;
    Status s = veksDecodeLZ77GetBlockType_8u(&p, &len, &type, d.st);
    if (s == StatusOk) {
      if (type == HuffModeFixed)
        s = veksDecodeLZ77FixedHuffFull_8u(&p, &len, &dst, &room, FlushNone, d.st);
      else if (type == HuffModeDynamic)
        s = veksDecodeLZ77DynamicHuffFull_8u(&p, &len, &dst, &room, FlushNone, d.st);
      else
        s = veksDecodeLZ77StoredBlock_8u(&p, &len, &dst, &room, d.st);
    }
    if (s == StatusStreamEnd) {
      end = true;
      break;
    }
    if (s == StatusSrcExhausted) break;
    if (s == StatusDstFull) {
      sink.put(d.out.data(), static_cast<size_t>(dst - d.out.data()));
      dst = d.out.data();
      room = kOutChunk;
      continue;
    }
    if (s < 0) throw Failure("corrupt deflate data");
  }
  sink.put(d.out.data(), static_cast<size_t>(dst - d.out.data()));
  const size_t taken = static_cast<size_t>(p - in);
  if (end) {
    *used = taken;
    d.skip = 0;
    return true;
  }
  // Keep the last bytes the decoder took in the caller's window.
  const size_t keep = std::min(taken, kHandBack);
  *used = taken - keep;
  d.skip = keep;
  return false;
}

}  // namespace zt
