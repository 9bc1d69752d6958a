// Whole-buffer deflate compression: our pipeline (parse up to a pair buffer,
// choose the block type, write that block; final flush; trailer) at each
// level, beside zlib (raw deflate) and libdeflate at levels 1, 6 and 9, on
// the corpus joined into one buffer. Prints MB/s, compressed size and our
// ratios against each peer, ours and the peer timed in turn over rounds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/bench.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(ZR_HAVE_DEFLATE)
#include <libdeflate.h>
#endif

namespace {

using zrbench::Bytes;

size_t ours_compress(const Bytes& in, Bytes& out, LZ77Level level, LZ77EncodeState* st) {
  veksEncodeLZ77Init_8u(level, LZ77ChecksumAdler32, st);
  const uint8_t* src = in.data();
  int32_t src_len = static_cast<int32_t>(in.size());
  uint8_t* dst = out.data();
  int32_t room = static_cast<int32_t>(out.size());
  for (;;) {
    LZ77Pair *pairs, *p;
    int32_t pos, len, n;
    veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st);
    veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, st);
    p = pairs;
    int32_t pair_room = len;
    const uint8_t* block_src = src;
    veksEncodeLZ77_8u(&src, &src_len, &p, &pair_room, FlushFinal, st);
    veksEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(p - pairs), len, st);
    veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st);
    veksEncodeLZ77GetPairs_8u(&pairs, &pos, &n, st);
    LZ77HuffMode mode;
    veksEncodeLZ77SelectHuffMode_8u(pairs, n, &mode, st);
    Status s;
    if (mode == HuffModeStored) {
      int32_t raw = static_cast<int32_t>(src - block_src);
      s = veksEncodeLZ77StoredBlock_8u(&block_src, &raw, &dst, &room, src_len == 0 ? FlushFinal : FlushNone, st);
    } else if (mode == HuffModeFixed) {
      s = veksEncodeLZ77FixedHuff_8u(&pairs, &n, &dst, &room, FlushFinal, st);
    } else {
      s = veksEncodeLZ77DynamicHuff_8u(&pairs, &n, &dst, &room, FlushFinal, st);
    }
    if (s == StatusStreamEnd || s < 0 || s == StatusDstFull) break;
  }
  veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st);
  veksEncodeLZ77Flush_8u(&dst, &room, st);
  return static_cast<size_t>(dst - out.data());
}

// Ours and a peer timed in turn, round after round, so both see the same
// load on a shared machine; the median of the rounds' ratios.
constexpr int kRounds = 7;

}  // namespace

int main() {
  const Bytes data = zrbench::joined_inputs();
  std::printf("deflate encode, %zu bytes (corpus joined); ours and each peer interleaved over %d rounds\n",
              data.size(), kRounds);
  Bytes out(data.size() + data.size() / 8 + 1024);

  int32_t state_bytes = 0;
  veksEncodeLZ77GetSize_8u(&state_bytes);
  std::vector<uint64_t> block(static_cast<size_t>(state_bytes) / 8 + 1);
  auto* st = reinterpret_cast<LZ77EncodeState*>(block.data());

  struct Peer {
    std::string name;
    std::function<size_t()> run;
  };
  std::vector<Peer> peers;
#if defined(ZR_HAVE_ZLIB)
  for (int zl : {1, 6, 9}) {
    peers.push_back({"zlib-" + std::to_string(zl), [&, zl] {
                       z_stream z{};
                       deflateInit2(&z, zl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
                       z.next_in = const_cast<uint8_t*>(data.data());
                       z.avail_in = static_cast<uInt>(data.size());
                       z.next_out = out.data();
                       z.avail_out = static_cast<uInt>(out.size());
                       deflate(&z, Z_FINISH);
                       const size_t n = z.total_out;
                       deflateEnd(&z);
                       return n;
                     }});
  }
#endif
#if defined(ZR_HAVE_DEFLATE)
  libdeflate_compressor* ldc[3] = {libdeflate_alloc_compressor(1), libdeflate_alloc_compressor(6),
                                   libdeflate_alloc_compressor(9)};
  for (int i = 0; i < 3; ++i) {
    const int lv[3] = {1, 6, 9};
    peers.push_back({"libdeflate-" + std::to_string(lv[i]), [&, i] {
                       return libdeflate_deflate_compress(ldc[i], data.data(), data.size(), out.data(), out.size());
                     }});
  }
#endif
  // Each of our levels against the peers of the same class of parse.
  const std::vector<std::pair<int, std::vector<std::string>>> versus = {
      {0, {"libdeflate-1", "zlib-1"}}, {1, {"libdeflate-6", "zlib-6"}}, {2, {"libdeflate-9", "zlib-9"}}};
  for (const auto& [level, names] : versus) {
    size_t ours_size = ours_compress(data, out, level, st);
    for (const std::string& name : names) {
      for (const Peer& peer : peers) {
        if (peer.name != name) continue;
        const size_t peer_size = peer.run();
        const zrbench::Versus v = zrbench::interleaved([&, level = level] { ours_compress(data, out, level, st); },
                                                       [&] { peer.run(); }, data.size(), kRounds, 0.05);
        std::printf("level %d: ours %.1f MB/s %zu bytes | %s %.1f MB/s %zu bytes | speed ratio %.2f, size ratio %.3f\n",
                    level, v.ours, ours_size, name.c_str(), v.peer, peer_size, v.ratio,
                    static_cast<double>(ours_size) / static_cast<double>(peer_size));
        std::fflush(stdout);
      }
    }
  }
#if defined(ZR_HAVE_DEFLATE)
  for (auto* c : ldc) libdeflate_free_compressor(c);
#endif
  return 0;
}
