// libzeroro-bz2 and libzeroro-lzo2 against the system libraries they stand
// in for, through the same entry points in one process: the system ones
// linked, ours opened with dlopen(RTLD_LOCAL) so that the two stay apart.
// Each decoder reads the system library's stream, so both do the same work.
#include <bzlib.h>
#include <dlfcn.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/bench.h"

namespace {

// RTLD_NOW resolves every symbol at once, so a lookup does not land inside a timed call and a
// missing one shows here. The handle is not closed, and the function pointers taken from it stay
// valid to the end of the program.
void* open_or_die(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, dlerror());
    std::exit(1);
  }
  return lib;
}

// The callers take F from the system header's own declaration, so a call through the pointer is
// compiled exactly like the direct call it is compared with. dlsym by handle finds our function
// although the linked library has one of the same name.
template <class F>
F sym(void* lib, const char* name) {
  F f = reinterpret_cast<F>(dlsym(lib, name));
  if (f == nullptr) {
    std::fprintf(stderr, "missing %s\n", name);
    std::exit(1);
  }
  return f;
}

// Runs each direction at block sizes 1 and 9 and then the streaming decoder, ours against the
// system library. Any failed call ends the program, so a printed rate stands for calls that
// succeeded.
void bench_bz2(const zrbench::Bytes& data) {
  void* lib = open_or_die(ZR_BZ2_LIB);
  auto our_c = sym<decltype(&BZ2_bzBuffToBuffCompress)>(lib, "BZ2_bzBuffToBuffCompress");
  auto our_d = sym<decltype(&BZ2_bzBuffToBuffDecompress)>(lib, "BZ2_bzBuffToBuffDecompress");
  // The bzip2 interface takes a non-const source pointer but does not write through it.
  char* src = const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  const unsigned n = static_cast<unsigned>(data.size());
  // The documented worst case for bzip2 is one percent and 600 bytes over the input: 1,000,000
  // bytes get 1,010,600.
  std::vector<char> z(data.size() + data.size() / 100 + 600), back(data.size());
  for (int level : {1, 9}) {
    auto compress = [&](decltype(&BZ2_bzBuffToBuffCompress) f) {
      // Set for every call, as it goes in as the capacity and comes back as the compressed size.
      // The two zeros in the call mean no messages and the default work factor.
      unsigned len = static_cast<unsigned>(z.size());
      if (f(z.data(), &len, src, n, level, 0, 0) != BZ_OK) std::exit(1);
      return len;
    };
    const double ours = zrbench::measure_mbps([&] { compress(our_c); }, data.size());
    const double peer = zrbench::measure_mbps([&] { compress(BZ2_bzBuffToBuffCompress); }, data.size());
    zrbench::report("bz2 one-call compress, level " + std::to_string(level), ours, "libbz2", peer);
    // Puts the system library's stream into z and records its length. The two decoders timed next
    // both read that stream.
    const unsigned z_len = compress(BZ2_bzBuffToBuffCompress);
    auto decompress = [&](decltype(&BZ2_bzBuffToBuffDecompress) f) {
      unsigned len = n;
      if (f(back.data(), &len, z.data(), z_len, 0, 0) != BZ_OK || len != n) std::exit(1);
    };
    const double d_ours = zrbench::measure_mbps([&] { decompress(our_d); }, data.size());
    const double d_peer = zrbench::measure_mbps([&] { decompress(BZ2_bzBuffToBuffDecompress); }, data.size());
    zrbench::report("bz2 one-call decompress, level " + std::to_string(level), d_ours, "libbz2", d_peer);
  }
  // The stream functions as file readers call them: input in pieces of
  // 5000 bytes, output room of 5000 bytes per call (a level 9 stream).
  auto our_init = sym<decltype(&BZ2_bzDecompressInit)>(lib, "BZ2_bzDecompressInit");
  auto our_step = sym<decltype(&BZ2_bzDecompress)>(lib, "BZ2_bzDecompress");
  auto our_end = sym<decltype(&BZ2_bzDecompressEnd)>(lib, "BZ2_bzDecompressEnd");
  // Makes the level 9 stream afresh with its own length, since the lengths above are local to the
  // loop.
  unsigned z_len = static_cast<unsigned>(z.size());
  if (BZ2_bzBuffToBuffCompress(z.data(), &z_len, src, n, 9, 0, 0) != BZ_OK) std::exit(1);
  // Takes the three stream functions of one library as a set, because a stream opened by one
  // library must be stepped and closed by the same one.
  auto pieces = [&](decltype(&BZ2_bzDecompressInit) init, decltype(&BZ2_bzDecompress) step,
                    decltype(&BZ2_bzDecompressEnd) end) {
    constexpr unsigned kPiece = 5000;
    // Zeroing the struct leaves the allocator pointers null, which selects malloc and free, and
    // leaves avail_in at 0, so the first pass of the loop loads input.
    bz_stream s{};
    if (init(&s, 0, 0) != BZ_OK) std::exit(1);
    size_t pos = 0, got = 0;
    int r = BZ_OK;
    while (r == BZ_OK) {
      // New input is given only once the last piece is used up, as next_in still points into it
      // until then. The final piece is whatever remains.
      if (s.avail_in == 0) {
        s.next_in = z.data() + pos;
        s.avail_in = std::min<unsigned>(kPiece, z_len - static_cast<unsigned>(pos));
        pos += s.avail_in;
      }
      s.next_out = back.data() + got;
      // Room is 5,000 bytes or what is left of the output: an output of 12,000 bytes is offered as
      // 5,000, 5,000 and 2,000 if each call fills its room. The count written is the room offered
      // less the room left.
      s.avail_out = std::min<unsigned>(kPiece, n - static_cast<unsigned>(got));
      const unsigned room = s.avail_out;
      r = step(&s);
      got += room - s.avail_out;
    }
    // Called before the result is judged; the loop has ended with the stream's end or an error
    // code in r.
    end(&s);
    if (r != BZ_STREAM_END || got != n) std::exit(1);
  };
  zrbench::report("bz2 decompress 5000-byte pieces",
                  zrbench::measure_mbps([&] { pieces(our_init, our_step, our_end); }, data.size()), "libbz2",
                  zrbench::measure_mbps([&] { pieces(BZ2_bzDecompressInit, BZ2_bzDecompress, BZ2_bzDecompressEnd); },
                                        data.size()));
}

// Times the fast and the slow LZO1X compressors and the checked decompressor, ours against
// liblzo2, sharing one set of buffers.
void bench_lzo(const zrbench::Bytes& data) {
  void* lib = open_or_die(ZR_LZO2_LIB);
  using Compress = decltype(&lzo1x_1_compress);
  const Compress our_1 = sym<Compress>(lib, "lzo1x_1_compress");
  const Compress our_999 = sym<Compress>(lib, "lzo1x_999_compress");
  auto our_safe = sym<decltype(&lzo1x_decompress_safe)>(lib, "lzo1x_decompress_safe");
  std::vector<uint8_t> z(data.size() + data.size() / 16 + 67), back(data.size());
  // Sized for lzo1x_999, which needs more work memory than lzo1x_1, so one buffer serves both.
  std::vector<uint8_t> wrk(LZO1X_999_MEM_COMPRESS);
  lzo_uint z_len = 0;
  auto compress = [&](Compress f) {
    if (f(data.data(), data.size(), z.data(), &z_len, wrk.data()) != LZO_E_OK) std::exit(1);
  };
  zrbench::report("lzo1x_1_compress", zrbench::measure_mbps([&] { compress(our_1); }, data.size()), "liblzo2",
                  zrbench::measure_mbps([&] { compress(lzo1x_1_compress); }, data.size()));
  zrbench::report("lzo1x_999_compress", zrbench::measure_mbps([&] { compress(our_999); }, data.size()), "liblzo2",
                  zrbench::measure_mbps([&] { compress(lzo1x_999_compress); }, data.size(), 1.0));
  // The runs above left an lzo1x_999 stream in z. This replaces it with liblzo2's lzo1x_1 stream
  // and sets z_len, so both decoders read the same common kind of data.
  compress(lzo1x_1_compress);
  auto decompress = [&](decltype(&lzo1x_decompress_safe) f) {
    // Goes in as the capacity of back and comes out as the decoded length, which must equal the
    // input's.
    lzo_uint len = back.size();
    if (f(z.data(), z_len, back.data(), &len, nullptr) != LZO_E_OK || len != data.size()) std::exit(1);
  };
  zrbench::report("lzo1x_decompress_safe", zrbench::measure_mbps([&] { decompress(our_safe); }, data.size()),
                  "liblzo2", zrbench::measure_mbps([&] { decompress(lzo1x_decompress_safe); }, data.size()));
}

}  // namespace

int main() {
  // One joined buffer is used for both libraries, so that the bz2 and LZO figures are for the same
  // data.
  const zrbench::Bytes data = zrbench::joined_inputs();
  std::printf("%zu bytes, one thread\n", data.size());
  bench_bz2(data);
  bench_lzo(data);
  return 0;
}
