// Side-by-side benchmark: each row runs one of our codecs and one peer on
// the same buffer in this process. Peers missing at build time are left out.
#include "cli/bench.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "cli/engines.h"
#include "cli/formats.h"

#ifdef ZR_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef ZR_HAVE_DEFLATE
#include <libdeflate.h>
#endif
#ifdef ZR_HAVE_BZ2
#include <bzlib.h>
#endif
#ifdef ZR_HAVE_LZO2
#include <lzo/lzo1x.h>
#endif
#ifdef ZR_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace zt {

namespace {

using Bytes = std::vector<uint8_t>;

// Times our codecs and the peer libraries on one in-memory buffer and prints the results as a
// table or as JSON. run_bench loads the data, then hands it with a shared list of rows to one
// bench function per family; each appends its rows, and print_rows formats them at the end. Speeds
// are based on the uncompressed size in both directions, so rows compare directly. A peer speed of
// 0 means no peer was built in, and a size of 0 means there is no size to show; both rely on
// print_rows to treat 0 as absent.
struct Row {
  std::string family, op, ours_name, peer_name;
  double ours_mbps = 0, peer_mbps = 0;
  uint64_t ours_size = 0, peer_size = 0;
};

// Callers pass the uncompressed size as bytes, for decompression too. Their lambdas set up their
// own streams and size variables on each call, so running one repeatedly gives the same work each
// time.
double time_mbps(const std::function<void()>& fn, size_t bytes) {
  return zrbench::measure_mbps(fn, bytes, 0.25);
}

// Builds a new source and sink on each call, so that cost is part of our time, while the peers
// write into buffers allocated before timing starts.
Bytes ours_compress(Format f, const Bytes& in, int level, int threads = 1) {
  Input src("bench", in.data(), in.size());
  VectorSink out;
  JobOptions opt;
  opt.level = level;
  opt.threads = threads;
  Progress quiet(false, "", 0);
  compress(f, src, out, opt, quiet);
  // A member of a local object is not moved by a plain return; without std::move the whole output
  // would be copied inside the timed call.
  return std::move(out.data);
}

// The unpacked size is not passed in, so callers compare the returned bytes with the original data
// to detect a bad round trip.
Bytes ours_decompress(Format f, const Bytes& in) {
  Input src("bench", in.data(), in.size());
  VectorSink out;
  Progress quiet(false, "", 0);
  decompress(f, src, out, quiet);
  return std::move(out.data);
}

void print_rows(const std::vector<Row>& rows, bool json, const std::string& data_name, size_t bytes) {
  if (json) {
    std::printf("{\"data\": \"%s\", \"bytes\": %zu, \"rows\": [\n", data_name.c_str(), bytes);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      // A missing peer gives a ratio of 0.0, since dividing by zero could print inf, which is not
      // valid JSON. The last row gets no comma for the same reason.
      std::printf("  {\"family\": \"%s\", \"op\": \"%s\", \"ours\": \"%s\", \"peer\": \"%s\", "
                  "\"ours_mbps\": %.1f, \"peer_mbps\": %.1f, \"speed_ratio\": %.3f, "
                  "\"ours_bytes\": %llu, \"peer_bytes\": %llu}%s\n",
                  r.family.c_str(), r.op.c_str(), r.ours_name.c_str(), r.peer_name.c_str(), r.ours_mbps,
                  r.peer_mbps, r.peer_mbps > 0 ? r.ours_mbps / r.peer_mbps : 0.0,
                  static_cast<unsigned long long>(r.ours_size), static_cast<unsigned long long>(r.peer_size),
                  i + 1 < rows.size() ? "," : "");
    }
    std::printf("]}\n");
    return;
  }
  std::printf("data: %s, %zu bytes (speeds in MB/s of uncompressed data, one thread unless noted)\n\n",
              data_name.c_str(), bytes);
  std::printf("%-9s %-11s %-16s %9s %11s   %-18s %9s %11s   %6s %6s\n", "family", "op", "ours", "MB/s",
              "bytes", "peer", "MB/s", "bytes", "speed", "size");
  for (const Row& r : rows) {
    // Each cell starts as a dash and is replaced when its number exists, so decompression and
    // checksum rows show dashes for sizes.
    char peer_speed[32] = "-", peer_size[32] = "-", ratio[16] = "-", size_ratio[16] = "-";
    if (r.peer_mbps > 0) {
      std::snprintf(peer_speed, sizeof peer_speed, "%.1f", r.peer_mbps);
      // Above 1 means ours is faster: 300 against 200 MB/s prints 1.50x.
      std::snprintf(ratio, sizeof ratio, "%.2fx", r.ours_mbps / r.peer_mbps);
    }
    if (r.peer_size > 0) {
      std::snprintf(peer_size, sizeof peer_size, "%llu", static_cast<unsigned long long>(r.peer_size));
      // Below 1 means ours is smaller: 900 against 1000 bytes prints 0.900. Both sizes must be
      // known.
      if (r.ours_size > 0) std::snprintf(size_ratio, sizeof size_ratio, "%.3f", double(r.ours_size) / r.peer_size);
    }
    char ours_size[32] = "-";
    if (r.ours_size > 0) std::snprintf(ours_size, sizeof ours_size, "%llu", static_cast<unsigned long long>(r.ours_size));
    std::printf("%-9s %-11s %-16s %9.1f %11s   %-18s %9s %11s   %6s %6s\n", r.family.c_str(), r.op.c_str(),
                r.ours_name.c_str(), r.ours_mbps, ours_size, r.peer_name.c_str(), peer_speed, peer_size, ratio,
                size_ratio);
  }
}

#ifdef ZR_HAVE_ZLIB
// Writes a raw deflate stream: negative window bits tell zlib to leave out its header and trailer.
// The caller must size out for the worst case, as everything is done in a single Z_FINISH call.
// out keeps its size, and the return value says how much of it is used.
size_t zlib_deflate(const Bytes& data, Bytes& out, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}
#endif

// Times compression at three levels, then has each decoder unpack the same stream of ours. Our
// speed is measured once per level and repeated in each peer's row.
void bench_deflate(const Bytes& data, std::vector<Row>& rows) {
#ifdef ZR_HAVE_ZLIB
  // zlib's size at every level, to pair each of our levels with the zlib
  // level whose output is nearest in size as well as with the same level.
  Bytes zout(compressBound(data.size()) + 64);
  // Indexed by level, so slot 0 stays unused and the search below starts at 1.
  size_t zlib_size[10] = {};
  for (int k = 1; k <= 9; ++k) zlib_size[k] = zlib_deflate(data, zout, k);
#endif
  const int levels[3] = {1, 6, 9};
  for (int level : levels) {
    Bytes packed;
    // packed keeps the output of the last run, and its size decides which zlib level counts as
    // nearest.
    double ours = time_mbps([&] { packed = ours_compress(Format::kDeflate, data, level); }, data.size());
    std::string ours_name = "deflate -" + std::to_string(level);
    bool any_peer = false;
#ifdef ZR_HAVE_ZLIB
    {
      int nearest = 1;
      for (int k = 2; k <= 9; ++k) {
        // The sizes are unsigned, so the smaller is taken from the larger to avoid wrapping. With
        // 1000 bytes of ours, zlib sizes of 1040 and 970 give gaps of 40 and 30, and the second
        // wins. On a tie the lower level stays.
        auto gap = [&](int j) { return zlib_size[j] > packed.size() ? zlib_size[j] - packed.size() : packed.size() - zlib_size[j]; };
        if (gap(k) < gap(nearest)) nearest = k;
      }
      std::vector<int> peers = {level};
      // Added only when it differs, so one zlib level never gets two rows for the same level of
      // ours.
      if (nearest != level) peers.push_back(nearest);
      for (int k : peers) {
        size_t peer_size = 0;
        double peer = time_mbps([&] { peer_size = zlib_deflate(data, zout, k); }, data.size());
        std::string peer_name = "zlib -" + std::to_string(k) + (k == nearest ? " (~size)" : "");
        rows.push_back({"deflate", "compress", ours_name, peer_name, ours, peer, packed.size(), peer_size});
      }
      any_peer = true;
    }
#endif
#ifdef ZR_HAVE_DEFLATE
    {
      // Allocated once outside the timed lambda and reused, whereas the zlib helper sets up its
      // stream inside the timing.
      libdeflate_compressor* c = libdeflate_alloc_compressor(level);
      Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
      size_t peer_size = 0;
      double peer = time_mbps([&] {
        peer_size = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
      }, data.size());
      libdeflate_free_compressor(c);
      rows.push_back({"deflate", "compress", ours_name, "libdeflate -" + std::to_string(level), ours, peer,
                      packed.size(), peer_size});
      any_peer = true;
    }
#endif
    // With no peer built in, our own result still gets a row, with an empty peer name and zeros.
    if (!any_peer) rows.push_back({"deflate", "compress", ours_name, "", ours, 0, packed.size(), 0});
  }
  // Decompression of a level-6 stream made by ours.
  Bytes packed = ours_compress(Format::kDeflate, data, 6);
  Bytes back;
  double ours = time_mbps([&] { back = ours_decompress(Format::kDeflate, packed); }, data.size());
  // The warning goes to stderr so that JSON on stdout stays parseable, and the benchmark carries
  // on.
  if (back != data) std::fprintf(stderr, "warning: deflate round trip mismatch\n");
  bool any_peer = false;
#ifdef ZR_HAVE_ZLIB
  {
    // The unpacked size is known here, so the output needs no spare room.
    Bytes out(data.size());
    double peer = time_mbps([&] {
      z_stream z{};
      // Window bits of -15 match the raw stream that ours produces; zlib would otherwise look for
      // a header.
      inflateInit2(&z, -15);
      z.next_in = packed.data();
      z.avail_in = static_cast<uInt>(packed.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      inflate(&z, Z_FINISH);
      inflateEnd(&z);
    }, data.size());
    rows.push_back({"deflate", "decompress", "inflate", "zlib", ours, peer, 0, 0});
    any_peer = true;
  }
#endif
#ifdef ZR_HAVE_DEFLATE
  {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(data.size());
    double peer = time_mbps([&] {
      size_t actual = 0;
      libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), &actual);
    }, data.size());
    libdeflate_free_decompressor(d);
    rows.push_back({"deflate", "decompress", "inflate", "libdeflate", ours, peer, 0, 0});
    any_peer = true;
  }
#endif
#ifdef ZR_HAVE_ISAL
  {
    Bytes out(data.size());
    double peer = time_mbps([&] {
      // The state is initialised again on each run, because decoding uses it up. The stateless
      // call takes the whole input and output at once.
      inflate_state st;
      isal_inflate_init(&st);
      st.next_in = packed.data();
      st.avail_in = static_cast<uint32_t>(packed.size());
      st.next_out = out.data();
      st.avail_out = static_cast<uint32_t>(out.size());
      isal_inflate_stateless(&st);
    }, data.size());
    rows.push_back({"deflate", "decompress", "inflate", "isa-l", ours, peer, 0, 0});
    any_peer = true;
  }
#endif
  if (!any_peer) rows.push_back({"deflate", "decompress", "inflate", "", ours, 0, 0, 0});
}

void bench_bzip2(const Bytes& data, std::vector<Row>& rows) {
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which is treated as one thread. 8
  // gives runs with 1 and 4 threads, 2 gives 1 and 2.
  const int threads[2] = {1, static_cast<int>(hw >= 4 ? 4 : (hw ? hw : 1))};
  // Declared outside the loop because decompression below uses the stream from the last thread
  // count tried.
  Bytes packed;
  for (int t : threads) {
    double ours = time_mbps([&] { packed = ours_compress(Format::kBzip2, data, 9, t); }, data.size());
    std::string name = "bzip2 -9 T" + std::to_string(t);
#ifdef ZR_HAVE_BZ2
    Bytes out(data.size() + data.size() / 100 + 1024);
    unsigned peer_size = 0;
    double peer = time_mbps([&] {
      // This variable carries the capacity in and the compressed size out. Without the reset, a
      // second run would be offered just the size of the first result.
      peer_size = static_cast<unsigned>(out.size());
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &peer_size,
                               const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                               static_cast<unsigned>(data.size()), 9, 0, 30);
    }, data.size());
    // libbz2 runs on one thread in this row whatever t is, so the ratio of a T4 row includes our
    // gain from threading.
    rows.push_back({"bzip2", "compress", name, "libbz2 -9", ours, peer, packed.size(), peer_size});
#else
    rows.push_back({"bzip2", "compress", name, "", ours, 0, packed.size(), 0});
#endif
    // With fewer than two hardware threads the second entry is also 1 and would repeat the same
    // row.
    if (hw < 2) break;
  }
  Bytes back;
  double ours = time_mbps([&] { back = ours_decompress(Format::kBzip2, packed); }, data.size());
  if (back != data) std::fprintf(stderr, "warning: bzip2 round trip mismatch\n");
#ifdef ZR_HAVE_BZ2
  Bytes out(data.size());
  double peer = time_mbps([&] {
    // Capacity in and length out again, so it is set afresh on each run.
    unsigned n = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n, reinterpret_cast<char*>(packed.data()),
                               static_cast<unsigned>(packed.size()), 0, 0);
  }, data.size());
  rows.push_back({"bzip2", "decompress", "bunzip2", "libbz2", ours, peer, 0, 0});
#else
  rows.push_back({"bzip2", "decompress", "bunzip2", "", ours, 0, 0, 0});
#endif
}

// Calls our LZO functions directly on buffers allocated beforehand, without the source and sink
// that the deflate and bzip2 helpers go through.
void bench_lzo(const Bytes& data, std::vector<Row>& rows) {
  Bytes packed(lzo_compress_bound(data.size()));
  size_t ours_size = 0;
  double ours = time_mbps([&] { ours_size = lzo_compress(data.data(), data.size(), packed.data(), packed.size()); },
                          data.size());
  // Cut to the real length before decoding, since packed.size() is what tells the decoder where
  // the input ends.
  packed.resize(ours_size);
  Bytes back(data.size());
  double ours_d = time_mbps([&] { lzo_decompress(packed.data(), packed.size(), back.data(), back.size()); },
                            data.size());
  if (back != data) std::fprintf(stderr, "warning: lzo round trip mismatch\n");
#ifdef ZR_HAVE_LZO2
  // liblzo2 requires this call before its other functions are used.
  lzo_init();
  // The work memory is reused between runs. The output allows for data that does not compress:
  // 1600 input bytes get 1600 + 100 + 64 + 3 = 1767.
  Bytes wrk(LZO1X_1_MEM_COMPRESS), out(data.size() + data.size() / 16 + 64 + 3);
  lzo_uint peer_size = 0;
  double peer = time_mbps([&] {
    peer_size = out.size();
    lzo1x_1_compress(data.data(), data.size(), out.data(), &peer_size, wrk.data());
  }, data.size());
  rows.push_back({"lzo1x", "compress", "lzo1x", "liblzo2 1x_1", ours, peer, ours_size, peer_size});
  Bytes dec(data.size());
  double peer_d = time_mbps([&] {
    lzo_uint n = dec.size();
    // Each side decodes its own stream here, unlike deflate and bzip2, where the peers unpack
    // ours. The last argument is work memory, which LZO1X decompression does not need.
    lzo1x_decompress_safe(out.data(), peer_size, dec.data(), &n, nullptr);
  }, data.size());
  rows.push_back({"lzo1x", "decompress", "lzo1x safe", "liblzo2 safe", ours_d, peer_d, 0, 0});
#else
  rows.push_back({"lzo1x", "compress", "lzo1x", "", ours, 0, ours_size, 0});
  rows.push_back({"lzo1x", "decompress", "lzo1x safe", "", ours_d, 0, 0, 0});
#endif
}

void bench_checksums(const Bytes& data, std::vector<Row>& rows) {
  // Collects the results so that the compiler cannot drop the checksum calls as unused work.
  uint32_t sink = 0;
  // CRC-32 starts from 0 and Adler-32 from 1, the usual start values, and the peers get the same
  // ones.
  double crc = time_mbps([&] { sink ^= crc32_update(0, data.data(), data.size()); }, data.size());
  double adler = time_mbps([&] { sink ^= adler32_update(1, data.data(), data.size()); }, data.size());
#ifdef ZR_HAVE_ZLIB
  double zcrc = time_mbps([&] { sink ^= static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))); },
                          data.size());
  double zadler = time_mbps(
      [&] { sink ^= static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size()))); }, data.size());
  rows.push_back({"checksum", "crc32", "crc32", "zlib", crc, zcrc, 0, 0});
  rows.push_back({"checksum", "adler32", "adler32", "zlib", adler, zadler, 0, 0});
#else
  rows.push_back({"checksum", "crc32", "crc32", "", crc, 0, 0, 0});
  rows.push_back({"checksum", "adler32", "adler32", "", adler, 0, 0, 0});
#endif
#ifdef ZR_HAVE_DEFLATE
  double dcrc = time_mbps([&] { sink ^= libdeflate_crc32(0, data.data(), data.size()); }, data.size());
  double dadler = time_mbps([&] { sink ^= libdeflate_adler32(1, data.data(), data.size()); }, data.size());
  rows.push_back({"checksum", "crc32", "crc32", "libdeflate", crc, dcrc, 0, 0});
  rows.push_back({"checksum", "adler32", "adler32", "libdeflate", adler, dadler, 0, 0});
#endif
  // Reading sink here makes its value matter to the output, which keeps the timed calls alive.
  if (sink == 0x12345678) std::printf(" ");
}

}  // namespace

// The loop starts at argument 0, so the caller must pass just the arguments after the command
// name. Returns 0 on success and 1 when a codec throws Failure.
int run_bench(int argc, char** argv) {
  bool json = false, builtin = false;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") json = true;
    else if (a == "--builtin") builtin = true;
    else files.push_back(a);
  }
  Bytes data;
  std::string name;
  // The built-in sample of 8 MiB is used when no file is named, and --builtin takes precedence
  // over files that are.
  if (files.empty() || builtin) {
    data = zrbench::builtin_sample(8u << 20);
    name = "built-in sample";
  } else {
    for (const auto& f : files) {
      Input in(f);
      // Files are joined into one buffer in the order given. Consuming all that was read makes
      // room for the next fill, and a fill of 0 ends the file.
      while (in.fill(in.capacity()) > 0) {
        data.insert(data.end(), in.data(), in.data() + in.avail());
        in.consume(in.avail());
      }
    }
    name = files.size() == 1 ? files[0] : std::to_string(files.size()) + " files";
  }
  std::vector<Row> rows;
  try {
    bench_checksums(data, rows);
    bench_deflate(data, rows);
    bench_bzip2(data, rows);
    bench_lzo(data, rows);
  } catch (const Failure& e) {
    std::fprintf(stderr, "zeroro bench: %s\n", e.what());
    // Rows finished before the failure are still printed, so JSON output stays complete even
    // though the exit code is 1.
    print_rows(rows, json, name, data.size());
    return 1;
  }
  print_rows(rows, json, name, data.size());
  return 0;
}

}  // namespace zt
