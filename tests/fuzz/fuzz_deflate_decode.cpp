// Fuzz target: arbitrary bytes as a raw deflate stream through both decoder
// paths, one-pass (blocks straight to bytes) and two-stage (blocks to pairs,
// then expansion), each dispatched by the block-type query. The first three
// bytes choose how input, output room and pair room are cut into pieces
// (a fresh random size every call) and which preset dictionary applies.
//
// Every call must keep pointers and lengths consistent, stay inside the room
// it was given and never move the input before the caller's data; calls of
// the wrong kind slipped in between must be refused without any effect.
// zlib decodes the same stream into the same kOut bytes of room; where it
// ends, needs more room or runs out of input, each path must stop the same
// way (it refuses some streams we accept). When zlib ends, both paths give
// its bytes exactly and stop where it stops; when zlib finds a distance too
// far back, both paths refuse the stream; in every case the output both
// produced agrees.
// Input and output lie against guard pages, and so does the state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"
#include "fuzz_seeds.h"
#include "zeroro.h"
#include "support/inflate_blocks.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace {

constexpr size_t kOut = 1 << 16;
constexpr int32_t kPairCap = 8192;
constexpr uint8_t kCanary = 0x5A;

#define FUZZ_CHECK(c) \
  do {                \
    if (!(c)) __builtin_trap(); \
  } while (0)

// Piece sizes: from one byte at a time to everything at once.
constexpr int32_t kPieceLimits[8] = {1, 2, 9, 40, 300, 4000, 70000, 1 << 30};

struct Pieces {
  zrtest::Rng rng;
  int32_t limit;
  Pieces(uint8_t sel, uint64_t seed) : rng(seed), limit(kPieceLimits[sel & 7]) {}
  int32_t next() { return 1 + static_cast<int32_t>(rng.below(static_cast<uint32_t>(limit))); }
};

const zrtest::Bytes& dictionary_bytes() {
  static const zrtest::Bytes d = zrtest::text_like(40000, 77);
  return d;
}

// Dictionary length chosen by the selector: none, short, or longer than the window.
size_t dictionary_length(uint8_t flags) {
  static const size_t kLen[4] = {0, 0, 100, 40000};
  return kLen[flags & 3];
}

LZ77DecodeState* state() {
  int32_t size = 0;
  veksDecodeLZ77GetSize_8u(&size);
  static zrtest::GuardedBuffer* block = new zrtest::GuardedBuffer(static_cast<size_t>(size));
  static bool ready = false;
  auto* s = reinterpret_cast<LZ77DecodeState*>(block->data());
  if (!ready) {
    FUZZ_CHECK(veksDecodeLZ77Init_8u(LZ77ChecksumNone, s) == StatusOk);
    ready = true;
  }
  return s;
}

zrtest::GuardedBuffer& output() {
  static zrtest::GuardedBuffer* out = new zrtest::GuardedBuffer(kOut);
  return *out;
}

struct Run {
  Status status = 0;   // 34, a negative status, or 32 for a truncated stream
  bool out_full = false;
  size_t written = 0;
  size_t consumed = 0;
};

enum class Path { kOnePass, kTwoStage };

// A call of the wrong kind for the block under way: -2, nothing moved.
void expect_wrong_kind_refused(Path path, LZ77HuffMode type, const uint8_t* in, int32_t len, uint8_t* out,
                               LZ77Pair* pairs, LZ77DecodeState* st) {
  const uint8_t* in2 = in;
  int32_t len2 = len;
  int32_t room = 1;
  Status r;
  if (path == Path::kOnePass) {
    uint8_t* o = out;
    if (type == HuffModeFixed) r = veksDecodeLZ77DynamicHuffFull_8u(&in2, &len2, &o, &room, FlushNone, st);
    else if (type == HuffModeDynamic) r = veksDecodeLZ77StoredBlock_8u(&in2, &len2, &o, &room, st);
    else r = veksDecodeLZ77FixedHuffFull_8u(&in2, &len2, &o, &room, FlushNone, st);
    FUZZ_CHECK(o == out);
  } else {
    LZ77Pair* p = pairs;
    if (type == HuffModeFixed) r = veksDecodeLZ77StoredHuff_8u(&in2, &len2, &p, &room, st);
    else if (type == HuffModeDynamic) r = veksDecodeLZ77FixedHuff_8u(&in2, &len2, &p, &room, FlushNone, st);
    else r = veksDecodeLZ77DynamicHuff_8u(&in2, &len2, &p, &room, FlushNone, st);
    FUZZ_CHECK(p == pairs);
  }
  FUZZ_CHECK(r == StatusError && in2 == in && len2 == len && room == 1);
}

// Block header through the query. True to go on with a block decoder.
bool query_block(const uint8_t* base, size_t size, Pieces& in_pieces, LZ77DecodeState* st, Run& run,
                 LZ77HuffMode* type) {
  const int32_t remaining = static_cast<int32_t>(size - run.consumed);
  const int32_t len0 = std::min(in_pieces.next(), remaining);
  const uint8_t* in = base + run.consumed;
  int32_t len = len0;
  const Status r = veksDecodeLZ77GetBlockType_8u(&in, &len, type, st);
  FUZZ_CHECK(in - (base + run.consumed) == len0 - len && len0 - len <= 1);
  run.consumed = static_cast<size_t>(in - base);
  if (r == StatusOk) return true;
  FUZZ_CHECK(r == StatusSrcExhausted || r == StatusError);
  FUZZ_CHECK(r != StatusSrcExhausted || len0 == len);
  run.status = r;
  return false;
}

// After a decoder call: pointers and lengths agree and stay in their buffers.
void check_call(const uint8_t* base, const uint8_t* in0, int32_t len0, const uint8_t* in, int32_t len, Status r) {
  FUZZ_CHECK(in - in0 == len0 - len);
  FUZZ_CHECK(len >= 0);
  // Only the end of the stream gives back bytes loaded by earlier calls.
  FUZZ_CHECK(in >= (r == StatusStreamEnd ? base : in0));
  FUZZ_CHECK(r == StatusOk || r == StatusStreamEnd || r == StatusSrcExhausted || r == StatusDstFull ||
             r == StatusBadSize);
}

// The state, reset (so the previous input's window must stay unreachable),
// with the chosen dictionary.
LZ77DecodeState* start_stream(size_t dict_len) {
  LZ77DecodeState* st = state();
  FUZZ_CHECK(veksDecodeLZ77Reset_8u(st) == StatusOk);
  if (dict_len) {
    const zrtest::Bytes& d = dictionary_bytes();
    FUZZ_CHECK(veksDecodeLZ77SetDictionary_8u(d.data() + d.size() - dict_len, static_cast<int32_t>(dict_len), st) ==
               StatusOk);
  }
  return st;
}

Run run_one_pass(const uint8_t* base, size_t size, const uint8_t* sel, size_t dict_len) {
  LZ77DecodeState* st = start_stream(dict_len);
  Pieces in_pieces(sel[0], sel[0] * 131u + sel[2]), out_pieces(sel[1], sel[1] * 7u + 3);
  uint8_t* const obuf = output().data();
  Run run;
  const size_t max_calls = 8 * (size + kOut) + 64;
  for (size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls < max_calls);  // every call makes progress
    LZ77HuffMode type;
    if (!query_block(base, size, in_pieces, st, run, &type)) {
      if (run.status == StatusSrcExhausted && run.consumed < size) continue;
      return run;
    }
    const int32_t remaining = static_cast<int32_t>(size - run.consumed);
    const int32_t len0 = std::min(in_pieces.next(), remaining);
    const uint8_t* in0 = base + run.consumed;
    // Once the buffer is full the decoder is still called, with room 0: the
    // block may end there, as it does for zlib given the same buffer.
    const int32_t room0 = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(out_pieces.next()), kOut - run.written));
    if (calls % 7 == 3) expect_wrong_kind_refused(Path::kOnePass, type, in0, len0, obuf + run.written, nullptr, st);
    uint8_t* const out0 = obuf + run.written;
    if (run.written + static_cast<size_t>(room0) < kOut) out0[room0] = kCanary;
    const uint8_t* in = in0;
    int32_t len = len0, room = room0;
    uint8_t* out = out0;
    Status r;
    r = zrtest::decode_block_bytes(type, &in, &len, &out, &room, st);
    check_call(base, in0, len0, in, len, r);
    FUZZ_CHECK(out - out0 == room0 - room && room >= 0);
    FUZZ_CHECK(run.written + static_cast<size_t>(room0) >= kOut || out0[room0] == kCanary);
    run.consumed = static_cast<size_t>(in - base);
    run.written = static_cast<size_t>(out - obuf);
    if (room0 == 0 && r == StatusDstFull) {
      run.out_full = true;
      return run;
    }
    if (r == StatusStreamEnd || r < 0) {
      run.status = r;
      return run;
    }
    if (r == StatusSrcExhausted && len0 == remaining) {
      run.status = r;  // truncated
      return run;
    }
  }
}

Run run_two_stage(const uint8_t* base, size_t size, const uint8_t* sel, size_t dict_len) {
  LZ77DecodeState* st = start_stream(dict_len);
  Pieces in_pieces(sel[0], sel[0] * 17u + sel[1]), out_pieces(sel[1], sel[2] * 5u + 1);
  Pieces pair_pieces(sel[2] >> 2, sel[2] + 11u);
  static std::vector<LZ77Pair> pairs(kPairCap + 1);
  uint8_t* const obuf = output().data();
  Run run;
  const size_t max_calls = 8 * (size + kOut) + 64;
  for (size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls < max_calls);
    LZ77HuffMode type;
    if (!query_block(base, size, in_pieces, st, run, &type)) {
      if (run.status == StatusSrcExhausted && run.consumed < size) continue;
      return run;
    }
    const int32_t remaining = static_cast<int32_t>(size - run.consumed);
    const int32_t len0 = std::min(in_pieces.next(), remaining);
    const uint8_t* in0 = base + run.consumed;
    if (calls % 7 == 3) expect_wrong_kind_refused(Path::kTwoStage, type, in0, len0, nullptr, pairs.data(), st);
    const int32_t proom0 = std::min(pair_pieces.next(), kPairCap);
    pairs[static_cast<size_t>(proom0)] = LZ77Pair{0xDEAD, 0xBEEF};
    const uint8_t* in = in0;
    int32_t len = len0, proom = proom0;
    LZ77Pair* pp = pairs.data();
    Status r;
    r = zrtest::decode_block_pairs(type, &in, &len, &pp, &proom, st);
    check_call(base, in0, len0, in, len, r);
    FUZZ_CHECK(pp - pairs.data() == proom0 - proom && proom >= 0);
    FUZZ_CHECK(pairs[static_cast<size_t>(proom0)].length == 0xDEAD);
    run.consumed = static_cast<size_t>(in - base);
    if (r < 0) {
      run.status = r;
      return run;
    }
    // Expand what the block decoder gave, in room pieces.
    const LZ77Pair* q = pairs.data();
    int32_t count = proom0 - proom;
    Status e = StatusOk;
    while (count > 0 || e == StatusDstFull) {
      // Room 0 once the buffer is full: the call tells whether anything is left.
      const int32_t room0 =
          static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(out_pieces.next()), kOut - run.written));
      uint8_t* const out0 = obuf + run.written;
      if (run.written + static_cast<size_t>(room0) < kOut) out0[room0] = kCanary;
      uint8_t* out = out0;
      int32_t room = room0;
      const int32_t count0 = count;
      e = veksDecodeLZ77_8u(&q, &count, &out, &room, FlushNone, st);
      FUZZ_CHECK(out - out0 == room0 - room && room >= 0 && count >= 0 && count <= count0);
      FUZZ_CHECK(run.written + static_cast<size_t>(room0) >= kOut || out0[room0] == kCanary);
      run.written = static_cast<size_t>(out - obuf);
      FUZZ_CHECK(e == StatusOk || e == StatusDstFull || e == StatusStreamEnd || e == StatusBadSize);
      if (room0 == 0 && e == StatusDstFull) {
        run.out_full = true;
        return run;
      }
      if (e == StatusBadSize) {
        run.status = e;
        return run;
      }
      if (e != StatusDstFull) FUZZ_CHECK(count == 0);
    }
    if (r == StatusStreamEnd) {
      run.status = r;
      return run;
    }
    if (r == StatusSrcExhausted && len0 == remaining) {
      run.status = r;
      return run;
    }
  }
}

#if defined(ZR_HAVE_ZLIB)
// How a decoding run stopped, in terms both decoders share.
enum class Outcome { kEnded, kNeedsRoom, kTruncated, kFailed };

Outcome outcome_of(const Run& run) {
  if (run.out_full) return Outcome::kNeedsRoom;
  if (run.status == StatusStreamEnd) return Outcome::kEnded;
  if (run.status == StatusSrcExhausted) return Outcome::kTruncated;
  return Outcome::kFailed;
}

struct ZlibRun {
  int status;
  bool too_far_back;
  bool full;      // the kOut bytes of room all used
  bool all_read;  // every input byte taken in
  bool fails_when_continued = false;  // input used up, and no tail tried rescues it
  zrtest::Bytes out;
  size_t consumed;

  Outcome outcome() const {
    if (status == Z_STREAM_END) return Outcome::kEnded;
    if (status == Z_DATA_ERROR) return Outcome::kFailed;
    return full ? Outcome::kNeedsRoom : Outcome::kTruncated;
  }
};

// Both had the same kOut bytes of room; where they stop must mean the same.
bool outcomes_agree(const ZlibRun& z, Outcome ours, Path path) {
  const Outcome theirs = z.outcome();
  if (ours == theirs) return true;
  // Full with all input read, zlib cannot tell more room from more input.
  if (theirs == Outcome::kNeedsRoom && z.all_read && ours == Outcome::kTruncated) return true;
  // zlib refuses incomplete codes and a missing end-of-block code, which we
  // accept, and with no room it still decodes the next literal's or match's
  // codes, which we do not: its failures bind only for distances (below).
  if (theirs == Outcome::kFailed) return true;
  // zlib may pass over a fault and fail only further on (it reads a
  // code-length code without any codes as if each bit gave length 0, then
  // finds no end-of-block code), where we refuse at once. Where zlib stopped
  // for want of input, a failure of ours stands if zlib fails on every tail
  // tried: the stream is broken before its end either way.
  if (ours == Outcome::kFailed && z.fails_when_continued) return true;
  // The two-stage path decodes a block into pairs ahead of the byte room, so
  // it may meet a fault past the point where the room ran out.
  if (theirs == Outcome::kNeedsRoom && path == Path::kTwoStage && ours == Outcome::kFailed) return true;
  return false;
}

// A stream zlib stopped in for want of input: whether it fails on both tails
// tried after it (zero bytes and 0xFF bytes, each with fresh room).
bool fails_either_way(z_stream& z) {
  static const zrtest::Bytes zeros(4096, 0x00), ones(4096, 0xFF);
  static zrtest::Bytes room(kOut);
  for (const zrtest::Bytes* tail : {&zeros, &ones}) {
    z_stream c;
    FUZZ_CHECK(inflateCopy(&c, &z) == Z_OK);
    c.next_in = const_cast<uint8_t*>(tail->data());
    c.avail_in = static_cast<uInt>(tail->size());
    c.next_out = room.data();
    c.avail_out = static_cast<uInt>(room.size());
    const int r = inflate(&c, Z_FINISH);
    inflateEnd(&c);
    if (r != Z_DATA_ERROR) return false;
  }
  return true;
}

ZlibRun zlib_inflate(const uint8_t* data, size_t size, size_t dict_len) {
  z_stream z{};
  FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
  if (dict_len) {
    const zrtest::Bytes& d = dictionary_bytes();
    inflateSetDictionary(&z, d.data() + d.size() - dict_len, static_cast<uInt>(dict_len));
  }
  ZlibRun zr{};
  zr.out.resize(kOut);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = zr.out.data();
  z.avail_out = static_cast<uInt>(kOut);
  zr.status = inflate(&z, Z_FINISH);
  zr.too_far_back = zr.status == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "invalid distance too far back") == 0;
  zr.full = z.avail_out == 0;
  zr.all_read = z.avail_in == 0;
  zr.out.resize(z.total_out);
  zr.consumed = z.total_in;
  if (zr.status != Z_STREAM_END && zr.status != Z_DATA_ERROR && zr.all_read) zr.fails_when_continued = fails_either_way(z);
  inflateEnd(&z);
  return zr;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t sel[3] = {data[0], data[1], data[2]};
  const size_t dict_len = dictionary_length(sel[2]);
  zrtest::GuardedBuffer input(data + 3, size - 3);
  input.protect();
  const uint8_t* base = input.data();
  const size_t n = size - 3;

  zrtest::Bytes first;
  for (Path path : {Path::kOnePass, Path::kTwoStage}) {
    const Run run = path == Path::kOnePass ? run_one_pass(base, n, sel, dict_len) : run_two_stage(base, n, sel, dict_len);
    const uint8_t* out = output().data();
    FUZZ_CHECK(run.out_full || run.status == StatusStreamEnd || run.status == StatusSrcExhausted ||
               run.status == StatusError || run.status == StatusBadSize);
    // Both paths decode the same bits into the same bytes.
    if (path == Path::kOnePass) {
      first.assign(out, out + run.written);
    } else {
      const size_t common = std::min(first.size(), run.written);
      FUZZ_CHECK(common == 0 || std::memcmp(first.data(), out, common) == 0);
    }
#if defined(ZR_HAVE_ZLIB)
    static ZlibRun z;
    if (path == Path::kOnePass) z = zlib_inflate(base, n, dict_len);
    const size_t common = std::min(z.out.size(), run.written);
    FUZZ_CHECK(common == 0 || std::memcmp(z.out.data(), out, common) == 0);
    FUZZ_CHECK(outcomes_agree(z, outcome_of(run), path));
    if (z.status == Z_STREAM_END) FUZZ_CHECK(run.written == z.out.size() && run.consumed == z.consumed);
    if (z.too_far_back) FUZZ_CHECK(run.status == StatusBadSize);
#endif
  }
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  const zrtest::Bytes text = zrtest::text_like(3000, 1);
  const zrtest::Bytes run = zrtest::runs(2000, 2);
  const zrtest::Bytes mixed = zrtest::skewed_bytes(2500, 40, 3);
#if defined(ZR_HAVE_ZLIB)
  struct Seed {
    const zrtest::Bytes* data;
    int level, strategy;
    uint8_t dict_sel;
    int flush;
  } kinds[] = {{&text, 6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}, {&run, 9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
               {&mixed, 1, Z_FIXED, 0, Z_NO_FLUSH},           {&text, 0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},
               {&mixed, 6, Z_HUFFMAN_ONLY, 0, Z_SYNC_FLUSH},   {&text, 6, Z_DEFAULT_STRATEGY, 2, Z_NO_FLUSH},
               {&text, 9, Z_DEFAULT_STRATEGY, 3, Z_FULL_FLUSH}};
  uint8_t k = 0;
  for (const Seed& sd : kinds) {
    const size_t dict_len = dictionary_length(sd.dict_sel);
    z_stream z{};
    deflateInit2(&z, sd.level, Z_DEFLATED, -15, 8, sd.strategy);
    if (dict_len) {
      const zrtest::Bytes& d = dictionary_bytes();
      deflateSetDictionary(&z, d.data() + d.size() - dict_len, static_cast<uInt>(dict_len));
    }
    std::vector<uint8_t> seed = {static_cast<uint8_t>(k * 3 + 1), static_cast<uint8_t>(k * 5 + 2),
                                 static_cast<uint8_t>(k * 36 + sd.dict_sel)};
    seed.resize(3 + deflateBound(&z, sd.data->size()) + 64);
    z.next_out = seed.data() + 3;
    z.avail_out = static_cast<uInt>(seed.size() - 3);
    const size_t half = sd.data->size() / 2;
    z.next_in = const_cast<uint8_t*>(sd.data->data());
    z.avail_in = static_cast<uInt>(half);
    deflate(&z, sd.flush);
    z.next_in = const_cast<uint8_t*>(sd.data->data() + half);
    z.avail_in = static_cast<uInt>(sd.data->size() - half);
    deflate(&z, Z_FINISH);
    seed.resize(3 + z.total_out);
    deflateEnd(&z);
    s.push_back(seed);
    ++k;
  }
#else
  (void)text;
  (void)run;
  (void)mixed;
#endif
  // Hand-made: a final fixed block of "a", and a final stored block "hi".
  s.push_back({0x07, 0x11, 0x00, 0x4B, 0x04, 0x00});
  s.push_back({0x03, 0x40, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'});
  return s;
}
