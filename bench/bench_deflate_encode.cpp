// Whole-buffer deflate compression: our pipeline (parse up to a pair buffer,
// choose the block type, write that block; final flush; trailer) at each
// level, beside zlib (raw deflate) and libdeflate at levels 1, 6 and 9, on
// the corpus joined into one buffer. Prints MB/s, compressed size and our
// ratios against each peer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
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

struct Result {
  double mbps;
  size_t size;
};

}  // namespace

int main() {
  const Bytes data = zrbench::joined_inputs();
  std::printf("deflate encode, %zu bytes (corpus joined)\n", data.size());
  Bytes out(data.size() + data.size() / 8 + 1024);

  int32_t state_bytes = 0;
  veksEncodeLZ77GetSize_8u(&state_bytes);
  std::vector<uint64_t> block(static_cast<size_t>(state_bytes) / 8 + 1);
  auto* st = reinterpret_cast<LZ77EncodeState*>(block.data());

  const int peer_levels[3] = {1, 6, 9};
  Result ours[3], zl[3] = {}, ld[3] = {};
  for (int i = 0; i < 3; ++i) {
    size_t size = 0;
    ours[i].mbps = zrbench::measure_mbps([&] { size = ours_compress(data, out, i, st); }, data.size());
    ours[i].size = size;
#if defined(ZR_HAVE_ZLIB)
    {
      size_t zsize = 0;
      zl[i].mbps = zrbench::measure_mbps(
          [&] {
            z_stream z{};
            deflateInit2(&z, peer_levels[i], Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            z.next_in = const_cast<uint8_t*>(data.data());
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            zsize = z.total_out;
            deflateEnd(&z);
          },
          data.size());
      zl[i].size = zsize;
    }
#endif
#if defined(ZR_HAVE_DEFLATE)
    {
      libdeflate_compressor* c = libdeflate_alloc_compressor(peer_levels[i]);
      size_t dsize = 0;
      ld[i].mbps = zrbench::measure_mbps(
          [&] { dsize = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()); },
          data.size());
      ld[i].size = dsize;
      libdeflate_free_compressor(c);
    }
#endif
  }
  for (int i = 0; i < 3; ++i) {
    std::printf("level %d: ours %.1f MB/s %zu bytes", i, ours[i].mbps, ours[i].size);
    if (zl[i].size)
      std::printf(" | zlib-%d %.1f MB/s %zu bytes", peer_levels[i], zl[i].mbps, zl[i].size);
    if (ld[i].size)
      std::printf(" | libdeflate-%d %.1f MB/s %zu bytes", peer_levels[i], ld[i].mbps, ld[i].size);
    std::printf("\n");
  }
  // Each level against the peer levels the targets name.
  struct Pair {
    int ours, peer_index;
  };
  for (const Pair& p : {Pair{0, 0}, Pair{1, 1}, Pair{2, 2}}) {
    const std::string what = "level " + std::to_string(p.ours);
    if (zl[p.peer_index].size) {
      zrbench::report(what, ours[p.ours].mbps, "zlib-" + std::to_string(peer_levels[p.peer_index]),
                      zl[p.peer_index].mbps);
      std::printf("    size ratio ours/zlib-%d %.3f\n", peer_levels[p.peer_index],
                  static_cast<double>(ours[p.ours].size) / static_cast<double>(zl[p.peer_index].size));
    }
    if (ld[p.peer_index].size) {
      zrbench::report(what, ours[p.ours].mbps, "libdeflate-" + std::to_string(peer_levels[p.peer_index]),
                      ld[p.peer_index].mbps);
      std::printf("    size ratio ours/libdeflate-%d %.3f\n", peer_levels[p.peer_index],
                  static_cast<double>(ours[p.ours].size) / static_cast<double>(ld[p.peer_index].size));
    }
  }
  return 0;
}
