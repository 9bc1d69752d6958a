// gzip (RFC 1952), zlib (RFC 1950) and raw deflate files around the
// deflate codec. gzip files may hold several members back to back.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/engines.h"
#include "cli/formats.h"

namespace zt {

namespace {

constexpr size_t kSegmentBytes = 1 << 20;

void put_string(ByteSink& out, const std::string& s) {
  out.put(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string gzip_header(const JobOptions& opt) {
  std::string h = {'\x1f', '\x8b', 8};
  const bool named = !opt.stored_name.empty();
  h.push_back(named ? 8 : 0);  // FNAME
  uint32_t mtime = opt.mtime > 0 && opt.mtime < 0x100000000ll ? static_cast<uint32_t>(opt.mtime) : 0;
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(mtime >> (8 * i)));
  h.push_back(opt.level >= 9 ? 2 : (opt.level <= 1 ? 4 : 0));  // XFL
  h.push_back(3);                                                // OS: Unix
  if (named) {
    h += opt.stored_name;
    h.push_back('\0');
  }
  return h;
}

std::string zlib_header(int level) {
  const int flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  int cmf = 0x78, flg = flevel << 6;
  flg += 31 - ((cmf << 8) + flg) % 31;
  return std::string{static_cast<char>(cmf), static_cast<char>(flg)};
}

// Reads `n` bytes of a header field; a file that ends first is truncated.
const uint8_t* need(Input& in, size_t n, const char* what) {
  if (in.fill(n) < n) throw Failure(in.name() + ": truncated " + what);
  return in.data();
}

void skip_zero_terminated(Input& in) {
  for (;;) {
    const uint8_t* p = need(in, 1, "gzip header");
    in.consume(1);
    if (*p == 0) return;
  }
}

// Parses one gzip member header; the input is at its first byte.
void read_gzip_header(Input& in) {
  const uint8_t* h = need(in, 10, "gzip header");
  if (h[0] != 0x1F || h[1] != 0x8B) throw Failure(in.name() + ": not in gzip format");
  if (h[2] != 8) throw Failure(in.name() + ": unknown gzip compression method " + std::to_string(h[2]));
  const uint8_t flags = h[3];
  if (flags & 0xE0) throw Failure(in.name() + ": gzip header has reserved flags set");
  in.consume(10);
  if (flags & 4) {  // FEXTRA
    const uint8_t* x = need(in, 2, "gzip header");
    size_t len = x[0] | (x[1] << 8);
    in.consume(2);
    while (len > 0) {
      size_t got = in.fill(len < in.capacity() ? len : in.capacity());
      if (got == 0) throw Failure(in.name() + ": truncated gzip header");
      size_t take = got < len ? got : len;
      in.consume(take);
      len -= take;
    }
  }
  if (flags & 8) skip_zero_terminated(in);   // FNAME
  if (flags & 16) skip_zero_terminated(in);  // FCOMMENT
  if (flags & 2) {                           // FHCRC
    need(in, 2, "gzip header");
    in.consume(2);
  }
}

// Runs the deflate decoder over the input until its final block ends.
void inflate_stream(DeflateDecoder& dec, Input& in, ByteSink& out, Progress& progress,
                    const CountingSink& counted) {
  // The decoder keeps a few bytes it already took in the window, so "no new
  // bytes since the last call" rather than "window empty" marks truncation.
  size_t left = SIZE_MAX;
  for (;;) {
    size_t avail = in.fill(in.capacity());
    if (avail == left && in.source_ended()) throw Failure(in.name() + ": unexpected end of file");
    size_t used = 0;
    bool end = dec.decode(in.data(), avail, &used, out);
    in.consume(used);
    progress.update(in.consumed(), counted.count());
    if (end) return;
    left = avail - used;
  }
}

}  // namespace

void compress_gzip_family(Format f, Input& in, ByteSink& raw_out, const JobOptions& opt, Progress& progress) {
  CountingSink out(raw_out);
  if (f == Format::kGzip) put_string(out, gzip_header(opt));
  if (f == Format::kZlib) put_string(out, zlib_header(opt.level));
  // The input is cut into segments of a fixed size, each coded by its own
  // encoder primed with the 32 KiB before it and ended on a byte boundary,
  // so segments can be coded at the same time and joined into one stream;
  // the cut does not depend on the thread count, nor does the output.
  const int threads = opt.threads < 1 ? 1 : opt.threads;
  const size_t batch = threads == 1 ? 1 : 3 * static_cast<size_t>(threads);
  uint32_t crc = 0, adler = 1;
  uint64_t total = 0;
  std::vector<uint8_t> window;  // the dictionary, then the batch's input
  std::vector<VectorSink> coded(batch);
  bool done = false;
  while (!done) {
    const size_t dict = window.size();
    size_t got = 0;
    while (got < batch * kSegmentBytes) {
      size_t avail = in.fill(kSegmentBytes);
      if (avail == 0) break;
      size_t take = std::min(avail, batch * kSegmentBytes - got);
      window.insert(window.end(), in.data(), in.data() + take);
      in.consume(take);
      got += take;
    }
    // Looking ahead for the end keeps the last segment final however the
    // input falls into batches.
    done = in.at_eof();
    const uint8_t* data = window.data() + dict;
    if (f == Format::kGzip) crc = crc32_update(crc, data, got);
    if (f == Format::kZlib) adler = adler32_update(adler, data, got);
    const int segments = got == 0 ? 1 : static_cast<int>((got + kSegmentBytes - 1) / kSegmentBytes);
    run_parallel(segments, threads, [&](int i, int) {
      const size_t at = static_cast<size_t>(i) * kSegmentBytes;
      const size_t n = std::min(kSegmentBytes, got - at);
      const size_t back = std::min<size_t>(at + dict, 32768);
      coded[i].data.clear();
      DeflateEncoder enc(opt.level, data + at - back, back);
      enc.write(data + at, n, coded[i]);
      if (done && i == segments - 1) enc.finish(coded[i]);
      else enc.sync(coded[i]);
    });
    for (int i = 0; i < segments; ++i) out.put(coded[i].data.data(), coded[i].data.size());
    total += got;
    progress.update(in.consumed(), out.count());
    // Keep the last 32 KiB as the next batch's dictionary.
    const size_t keep = std::min<size_t>(window.size(), 32768);
    window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
  }
  std::string trailer;
  if (f == Format::kGzip) {
    for (int i = 0; i < 4; ++i) trailer.push_back(static_cast<char>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i) trailer.push_back(static_cast<char>(total >> (8 * i)));
  }
  if (f == Format::kZlib) put_be32(trailer, adler);
  put_string(out, trailer);
}

void decompress_gzip_family(Format f, Input& in, ByteSink& raw_out, Progress& progress) {
  CountingSink counted(raw_out);
  DeflateDecoder dec;
  if (f == Format::kDeflate) {
    inflate_stream(dec, in, counted, progress, counted);
    if (!in.at_eof()) throw Failure(in.name() + ": trailing data after the deflate stream");
    return;
  }
  if (f == Format::kZlib) {
    const uint8_t* h = need(in, 2, "zlib header");
    if ((h[0] & 0x0F) != 8 || (h[0] >> 4) > 7 || ((h[0] << 8) | h[1]) % 31 != 0)
      throw Failure(in.name() + ": not in zlib format");
    if (h[1] & 0x20) throw Failure(in.name() + ": zlib stream needs a preset dictionary");
    in.consume(2);
    ChecksumSink sum(counted, ChecksumSink::kAdler32);
    inflate_stream(dec, in, sum, progress, counted);
    const uint8_t* t = need(in, 4, "zlib trailer");
    if (load_be32(t) != sum.sum()) throw Failure(in.name() + ": Adler-32 check failed (corrupt data)");
    in.consume(4);
    if (!in.at_eof()) throw Failure(in.name() + ": trailing data after the zlib stream");
    return;
  }
  ChecksumSink sum(counted, ChecksumSink::kCrc32);
  bool first = true;
  do {
    if (!first && in.fill(2) >= 1 && (in.data()[0] != 0x1F || (in.avail() > 1 && in.data()[1] != 0x8B)))
      throw Failure(in.name() + ": trailing garbage after the gzip data");
    first = false;
    read_gzip_header(in);
    dec.reset();
    sum.reset();
    inflate_stream(dec, in, sum, progress, counted);
    const uint8_t* t = need(in, 8, "gzip trailer");
    if (load_le32(t) != sum.sum()) throw Failure(in.name() + ": CRC-32 check failed (corrupt data)");
    if (load_le32(t + 4) != static_cast<uint32_t>(sum.bytes()))
      throw Failure(in.name() + ": length check failed (corrupt data)");
    in.consume(8);
    // Zero bytes after the last member are padding some writers add.
    while (in.fill(1) > 0 && in.data()[0] == 0) in.consume(1);
  } while (!in.at_eof());
}

}  // namespace zt
