// Checksum throughput: ours against zlib, libdeflate and isa-l on the same
// buffers (corpus concatenation, a 64 MiB buffer, and 64 B / 256 B / 1 KiB
// pieces to show call overhead). libdeflate has no CRC-32C, so that sum meets
// isa-l alone. The bzip2 CRC has no public peer; a bytewise table loop stands
// in as the baseline.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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
#if defined(ZR_HAVE_ISAL)
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace {

using zrbench::Bytes;

volatile uint32_t g_sink;

uint32_t bytewise_bz2_table[256];

void init_bytewise() {
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t c = k << 24;
    for (int b = 0; b < 8; ++b) c = (c << 1) ^ ((c & 0x80000000u) ? 0x04C11DB7u : 0);
    bytewise_bz2_table[k] = c;
  }
}

uint32_t bytewise_bz2(uint32_t c, const uint8_t* p, size_t n) {
  c = ~c;
  for (size_t i = 0; i < n; ++i) c = (c << 8) ^ bytewise_bz2_table[(c >> 24) ^ p[i]];
  return ~c;
}

// Runs fn over data in pieces of `piece` bytes (the whole buffer when 0).
template <class Fn>
double mbps(const Bytes& data, size_t piece, Fn fn) {
  const size_t step = piece ? piece : data.size();
  return zrbench::measure_mbps(
      [&] {
        uint32_t acc = 0;
        for (size_t pos = 0; pos + step <= data.size(); pos += step) acc ^= fn(data.data() + pos, step);
        g_sink = acc;
      },
      data.size() / step * step, 0.1);
}

// Ours and a peer timed in alternating rounds on the same pieces; the
// medians of the rounds, so that a burst of load on a shared machine lands on
// both sides or on neither.
template <class Ours, class Peer>
void compare(const char* what, const Bytes& data, size_t piece, Ours ours, const char* peer_name, Peer peer) {
  const size_t step = piece ? piece : data.size();
  const auto loop = [&](auto fn) {
    return [&data, step, fn] {
      uint32_t acc = 0;
      for (size_t pos = 0; pos + step <= data.size(); pos += step) acc ^= fn(data.data() + pos, step);
      g_sink = acc;
    };
  };
  const zrbench::Versus v = zrbench::interleaved(loop(ours), loop(peer), data.size() / step * step, 9, 0.03);
  zrbench::report(what, v.ours, peer_name, v.peer);
}

void run(const std::string& label, const Bytes& data, size_t piece) {
  const auto ours_adler = [](const uint8_t* p, size_t n) {
    uint32_t v = 1;
    veksAdler32_8u(p, static_cast<int32_t>(n), &v);
    return v;
  };
  const auto ours_crc32 = [](const uint8_t* p, size_t n) {
    uint32_t v = 0;
    veksCRC32_8u(p, static_cast<int32_t>(n), &v);
    return v;
  };
  const auto ours_crc32c = [](const uint8_t* p, size_t n) {
    uint32_t v = 0xFFFFFFFFu;
    veksCRC32C_8u(p, static_cast<uint32_t>(n), &v);
    return v;
  };
  const auto ours_bz2 = [](const uint8_t* p, size_t n) {
    uint32_t v = 0;
    veksCRC32_BZ2_8u(p, static_cast<int32_t>(n), &v);
    return v;
  };
  std::printf("-- %s\n", label.c_str());
#if defined(ZR_HAVE_ZLIB)
  compare("adler32", data, piece, ours_adler, "zlib", [](const uint8_t* p, size_t n) {
                    return static_cast<uint32_t>(adler32(1, p, static_cast<uInt>(n)));
                  });
  compare("crc32", data, piece, ours_crc32, "zlib", [](const uint8_t* p, size_t n) {
                    return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n)));
                  });
#endif
#if defined(ZR_HAVE_DEFLATE)
  compare("adler32", data, piece, ours_adler, "libdeflate", [](const uint8_t* p, size_t n) {
                    return libdeflate_adler32(1, p, n);
                  });
  compare("crc32", data, piece, ours_crc32, "libdeflate", [](const uint8_t* p, size_t n) {
                    return libdeflate_crc32(0, p, n);
                  });
#endif
#if defined(ZR_HAVE_ISAL)
  compare("adler32", data, piece, ours_adler, "isa-l", [](const uint8_t* p, size_t n) {
                    return isal_adler32(1, p, n);
                  });
  compare("crc32", data, piece, ours_crc32, "isa-l", [](const uint8_t* p, size_t n) {
                    return crc32_gzip_refl(0, p, n);
                  });
  compare("crc32c", data, piece, ours_crc32c, "isa-l", [](const uint8_t* p, size_t n) {
                    return crc32_iscsi(const_cast<uint8_t*>(p), static_cast<int>(n), 0xFFFFFFFFu);
                  });
#else
  zrbench::report_alone("crc32c", mbps(data, piece, ours_crc32c));
#endif
  compare("crc32_bz2", data, piece, ours_bz2, "bytewise", [](const uint8_t* p, size_t n) {
                    return bytewise_bz2(0, p, n);
                  });
}

}  // namespace

// "small" runs only the 256 B and 64 B pieces.
int main(int argc, char** argv) {
  const bool small_only = argc > 1 && std::string(argv[1]) == "small";
  init_bytewise();
  const Bytes corpus = zrbench::joined_inputs();
  Bytes big(small_only ? 0 : 64u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = corpus[i % corpus.size()];
  if (!small_only) {
    run("corpus concatenation (" + std::to_string(corpus.size()) + " bytes)", corpus, 0);
    run("64 MiB buffer", big, 0);
    run("1 KiB pieces of the corpus", corpus, 1024);
  }
  run("256 B pieces of the corpus", corpus, 256);
  run("64 B pieces of the corpus", corpus, 64);
  return 0;
}
