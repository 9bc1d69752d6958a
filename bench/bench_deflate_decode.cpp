// Deflate decoding speed (output bytes per second): our one-pass path (whole
// input, 256 KiB output steps) and two-stage path (8,192-pair buffer, then
// expansion) against zlib inflate, libdeflate and isa-l, on zlib level-6 raw
// streams of each corpus file and of their concatenation, on stored-only
// streams of the concatenation, and on the concatenation's stream given in
// 7-byte pieces; ours and each peer interleaved over rounds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include "../tests/common/zlib_peer.h"
#endif
#if defined(ZR_HAVE_DEFLATE)
#include <libdeflate.h>
#endif
#if defined(ZR_HAVE_ISAL)
#include <isa-l/igzip_lib.h>
#endif

namespace {

using zrbench::Bytes;

// Our three decode functions share this one state: main allocates it before the first input and
// frees it last, and each function resets it on entry, so runs follow one another but cannot
// overlap. main passes each corpus file and then the joined corpus to bench_one. There
// bench_stream first checks that both of our paths give the data back and then times them against
// the peers. Our functions return the bytes written, or 0 for failure; the timed lambdas drop that
// result.
LZ77DecodeState* g_state = nullptr;
// Scratch for the two-stage path. It is refilled from its start on each turn of that loop, so its
// size caps how many pairs are decoded before they are expanded.
std::vector<LZ77Pair> g_pairs(8192);

// Decodes one whole raw stream. The calls advance in and o themselves, so the loop carries no
// other position. A bad block header, an error or truncated input returns 0, which is also the
// right count for empty data.
size_t ours_one_pass(const Bytes& comp, Bytes& out) {
  veksDecodeLZ77Reset_8u(g_state);
  const uint8_t* in = comp.data();
  int32_t in_len = static_cast<int32_t>(comp.size());
  uint8_t* o = out.data();
  uint8_t* const end = out.data() + out.size();
  for (;;) {
    LZ77HuffMode type;
    if (veksDecodeLZ77GetBlockType_8u(&in, &in_len, &type, g_state) != StatusOk) return 0;
    // Room is worked out anew on each turn: with 300,000 bytes left it is 262,144, and once those
    // are filled the next turn gets 37,856. Taking the minimum in ptrdiff_t before narrowing keeps
    // a large remainder from overflowing int32_t. A step that fills its room may stop inside a
    // block, so the loop relies on the block-type call to name the unfinished block again.
    int32_t room = static_cast<int32_t>(std::min<ptrdiff_t>(256 << 10, end - o));
    Status r;
    if (type == HuffModeDynamic) r = veksDecodeLZ77DynamicHuffFull_8u(&in, &in_len, &o, &room, FlushNone, g_state);
    else if (type == HuffModeFixed) r = veksDecodeLZ77FixedHuffFull_8u(&in, &in_len, &o, &room, FlushNone, g_state);
    else r = veksDecodeLZ77StoredBlock_8u(&in, &in_len, &o, &room, g_state);
    if (r == StatusStreamEnd) return static_cast<size_t>(o - out.data());
    // The whole stream is given at once, so wanting more input means truncated.
    if (r < 0 || (r == StatusSrcExhausted && in_len == 0)) return 0;
  }
}

size_t ours_two_stage(const Bytes& comp, Bytes& out) {
  veksDecodeLZ77Reset_8u(g_state);
  const uint8_t* in = comp.data();
  int32_t in_len = static_cast<int32_t>(comp.size());
  uint8_t* o = out.data();
  // Unlike the one-pass loop, room is set once for the whole output and counts down as the
  // expansion calls write.
  int32_t room = static_cast<int32_t>(out.size());
  for (;;) {
    LZ77HuffMode type;
    if (veksDecodeLZ77GetBlockType_8u(&in, &in_len, &type, g_state) != StatusOk) return 0;
    LZ77Pair* pp = g_pairs.data();
    int32_t proom = static_cast<int32_t>(g_pairs.size());
    Status r;
    if (type == HuffModeDynamic) r = veksDecodeLZ77DynamicHuff_8u(&in, &in_len, &pp, &proom, FlushNone, g_state);
    else if (type == HuffModeFixed) r = veksDecodeLZ77FixedHuff_8u(&in, &in_len, &pp, &proom, FlushNone, g_state);
    else r = veksDecodeLZ77StoredHuff_8u(&in, &in_len, &pp, &proom, g_state);
    if (r < 0 || (r == StatusSrcExhausted && in_len == 0)) return 0;
    const LZ77Pair* q = g_pairs.data();
    // The decoder moved pp past the last pair it stored, so the distance from the start is the
    // number of pairs to expand.
    int32_t n = static_cast<int32_t>(pp - g_pairs.data());
    // Expansion comes before the stream-end test because the turn that ends the stream can still
    // leave pairs in the buffer; returning first would lose them.
    if (veksDecodeLZ77_8u(&q, &n, &o, &room, FlushNone, g_state) < 0) return 0;
    // The byte count is what has been used up: an output of 1,064 bytes with 64 left over gives
    // 1,000.
    if (r == StatusStreamEnd) return out.size() - static_cast<size_t>(room);
  }
}

#if defined(ZR_HAVE_ZLIB)
Bytes zlib_level6(const Bytes& data) { return zrpeer::zlib_raw(data, 6); }
size_t zlib_inflate(const Bytes& comp, Bytes& out) { return zrpeer::zlib_inflate_raw(comp, out); }
#endif

// Input given in pieces shorter than the fast loops' 8 bytes, so the careful
// symbol-at-a-time paths and the resumption between calls do the work.
constexpr size_t kPieceBytes = 7;

size_t ours_one_pass_pieces(const Bytes& comp, Bytes& out) {
  veksDecodeLZ77Reset_8u(g_state);
  const uint8_t* in = comp.data();
  const uint8_t* const end = comp.data() + comp.size();
  // given marks the end of the input revealed so far, while in is the read position behind it. For
  // a 20-byte stream it stands at 7, then 14, then 20.
  const uint8_t* given = in + std::min(kPieceBytes, comp.size());
  uint8_t* o = out.data();
  for (;;) {
    // Bytes the decoder left unread stay in front of the new piece: if 5 of the first 7 were
    // consumed, the next call sees 2 + 7 = 9.
    int32_t in_len = static_cast<int32_t>(given - in);
    int32_t room = static_cast<int32_t>(out.data() + out.size() - o);
    LZ77HuffMode type;
    Status r = veksDecodeLZ77GetBlockType_8u(&in, &in_len, &type, g_state);
    // The header call can run out of input as well, so both calls share r and the tests below
    // handle either one.
    if (r == StatusOk) {
      if (type == HuffModeDynamic) r = veksDecodeLZ77DynamicHuffFull_8u(&in, &in_len, &o, &room, FlushNone, g_state);
      else if (type == HuffModeFixed) r = veksDecodeLZ77FixedHuffFull_8u(&in, &in_len, &o, &room, FlushNone, g_state);
      else r = veksDecodeLZ77StoredBlock_8u(&in, &in_len, &o, &room, g_state);
    }
    if (r == StatusStreamEnd) return static_cast<size_t>(o - out.data());
    if (r == StatusSrcExhausted) {
      // All input has been revealed and the decoder still wants more, so the stream is truncated.
      if (given == end) return 0;
      given += std::min<ptrdiff_t>(static_cast<ptrdiff_t>(kPieceBytes), end - given);
    } else if (r != StatusOk) {
      return 0;
    }
  }
}

#if defined(ZR_HAVE_ZLIB)
size_t zlib_inflate_pieces(const Bytes& comp, Bytes& out) {
  // Zeroed fields give zlib its default allocators, and the zero avail_in makes the first loop
  // turn supply the first piece.
  z_stream s{};
  // Negative window bits select raw deflate, with no zlib header or trailer, over a 32 KiB window.
  inflateInit2(&s, -15);
  s.next_in = const_cast<Bytef*>(comp.data());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  size_t given = 0;
  int rc = Z_OK;
  // Z_BUF_ERROR means no progress was possible on this call and is not fatal, so the loop goes on
  // to supply more input.
  while (rc == Z_OK || rc == Z_BUF_ERROR) {
    if (s.avail_in == 0) {
      if (given == comp.size()) break;
      const size_t n = std::min(kPieceBytes, comp.size() - given);
      // next_in is not set again: the pieces lie one after another in comp and inflate advances
      // the pointer itself.
      s.avail_in = static_cast<uInt>(n);
      given += n;
    }
    rc = inflate(&s, Z_NO_FLUSH);
  }
  const size_t n = s.total_out;
  inflateEnd(&s);
  // A loop left for lack of input still holds Z_OK or Z_BUF_ERROR here, so a truncated stream
  // counts as 0.
  return rc == Z_STREAM_END ? n : 0;
}
#endif

// Ours and a peer timed in turn, round after round, so both see the same
// load on a shared machine: the median of the rounds' ratios (each round the
// best of a few runs of each), with the median speeds.
struct Versus {
  double ours, peer, ratio;
};
constexpr int kRounds = 7;

Versus interleaved(const std::function<void()>& ours, const std::function<void()>& peer, size_t bytes) {
  std::vector<double> o, p, r;
  for (int i = 0; i < kRounds; ++i) {
    o.push_back(zrbench::measure_mbps(ours, bytes, 0.03));
    p.push_back(zrbench::measure_mbps(peer, bytes, 0.03));
    // The ratio is taken within the round. If load halves both speeds, say from 800 and 400 to 400
    // and 200, it stays 2.
    r.push_back(o.back() / p.back());
  }
  // The vector is taken by value, so sorting leaves the caller's round order alone. With 7 rounds
  // the element at index 3 is the median.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The three medians may come from different rounds, so the printed ratio need not equal the
  // quotient of the printed speeds.
  return {median(o), median(p), median(r)};
}

void print(const std::string& what, const std::string& peer, const Versus& v) {
  std::printf("%-36s ours %9.1f MB/s   %-14s %9.1f MB/s   ratio %.2f (median of %d interleaved rounds)\n",
              what.c_str(), v.ours, peer.c_str(), v.peer, v.ratio, kRounds);
  std::fflush(stdout);
}

void bench_stream(const std::string& name, const Bytes& data, const Bytes& comp) {
  // The 64 spare bytes let output that runs past the data show up as a wrong count instead of
  // stopping exactly at the expected size.
  Bytes out(data.size() + 64);
  if (ours_one_pass(comp, out) != data.size() || std::memcmp(out.data(), data.data(), data.size()) != 0) {
    std::printf("%s: one-pass output differs\n", name.c_str());
    return;
  }
  if (ours_two_stage(comp, out) != data.size() || std::memcmp(out.data(), data.data(), data.size()) != 0) {
    std::printf("%s: two-stage output differs\n", name.c_str());
    return;
  }
  auto one = [&] { ours_one_pass(comp, out); };
  auto two = [&] { ours_two_stage(comp, out); };
#if defined(ZR_HAVE_ZLIB)
  auto zl = [&] { zlib_inflate(comp, out); };
  print(name + " one-pass", "zlib inflate", interleaved(one, zl, data.size()));
  print(name + " two-stage", "zlib inflate", interleaved(two, zl, data.size()));
#endif
#if defined(ZR_HAVE_DEFLATE)
  // Allocated outside the timed lambda, so its set-up does not count against the peer.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto ld = [&] {
    size_t n = 0;
    // Passing &n lets libdeflate accept output shorter than the buffer. With a null pointer it
    // would demand that the buffer be filled exactly, which the spare bytes prevent.
    libdeflate_deflate_decompress(d, comp.data(), comp.size(), out.data(), out.size(), &n);
  };
  print(name + " one-pass", "libdeflate", interleaved(one, ld, data.size()));
  libdeflate_free_decompressor(d);
#endif
#if defined(ZR_HAVE_ISAL)
  std::vector<uint8_t> state_mem(sizeof(inflate_state));
  auto is = [&] {
    auto* s = reinterpret_cast<inflate_state*>(state_mem.data());
    isal_inflate_init(s);
    // Selects raw deflate without a checksum, matching the streams. It follows the init call,
    // which puts the fields back to their defaults.
    s->crc_flag = ISAL_DEFLATE;
    s->next_in = const_cast<uint8_t*>(comp.data());
    s->avail_in = static_cast<uint32_t>(comp.size());
    s->next_out = out.data();
    s->avail_out = static_cast<uint32_t>(out.size());
    isal_inflate(s);
  };
  print(name + " one-pass", "isa-l inflate", interleaved(one, is, data.size()));
#endif
}

void bench_pieces(const std::string& name, const Bytes& data, const Bytes& comp) {
  Bytes out(data.size() + 64);
  if (ours_one_pass_pieces(comp, out) != data.size() || std::memcmp(out.data(), data.data(), data.size()) != 0) {
    std::printf("%s: one-pass output in pieces differs\n", name.c_str());
    return;
  }
#if defined(ZR_HAVE_ZLIB)
  print(name + " one-pass, 7-byte input", "zlib inflate",
        interleaved([&] { ours_one_pass_pieces(comp, out); }, [&] { zlib_inflate_pieces(comp, out); }, data.size()));
#endif
}

void bench_one(const std::string& name, const Bytes& data) {
#if defined(ZR_HAVE_ZLIB)
  bench_stream(name, data, zlib_level6(data));
#else
  (void)name;
  (void)data;
  std::printf("zlib not found: no streams to decode\n");
#endif
}

}  // namespace

int main() {
  // No checksum is requested, since the raw streams carry none and the peers compute none on them.
  if (veksDecodeLZ77InitAlloc_8u(LZ77ChecksumNone, &g_state) != StatusOk) return 1;
  for (const auto& in : zrbench::inputs()) bench_one(in.name, in.data);
  const Bytes all = zrbench::joined_inputs();
  bench_one("corpus concatenation", all);
#if defined(ZR_HAVE_ZLIB)
  bench_pieces("corpus concatenation", all, zlib_level6(all));
  // Stored blocks only (zlib level 0).
  bench_stream("corpus concatenation, stored", all, zrpeer::zlib_raw(all, 0));
#endif
  veksLZ77Free_8u(g_state);
  return 0;
}
