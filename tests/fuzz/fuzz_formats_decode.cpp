// The format library's decoders on arbitrary input, streaming in chunks the
// input chooses: they must stay inside their buffers, end with an error or
// the stream's end, and whatever they accept must come out the same from
// the one-call decoder.
#include <zeroro/formats.h>

#include <cstring>
#include <vector>

#include "support/test_data.h"
#include "fuzz_seeds.h"

namespace {

constexpr size_t kMaxOut = 1 << 22;
const zr_format kFormats[] = {ZR_FORMAT_AUTO, ZR_FORMAT_GZIP, ZR_FORMAT_ZLIB, ZR_FORMAT_DEFLATE, ZR_FORMAT_BZIP2, ZR_FORMAT_LZOP};

std::vector<uint8_t> seed(zr_format f, const std::vector<uint8_t>& data, int level, int selector) {
  std::vector<uint8_t> out(zr_compress_bound(f, data.size()));
  size_t n = 0;
  zr_options o;
  zr_options_init(&o);
  o.level = level;
  o.threads = 1;
  zr_compress(f, data.data(), data.size(), out.data(), out.size(), &n, &o);
  out.resize(n);
  out.insert(out.begin(), static_cast<uint8_t>(selector));
  out.insert(out.begin() + 1, {3, 5});
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> s;
  const auto text = zrtest::text_like(5000, 1);
  const auto mixed = zrtest::skewed_bytes(3000, 20, 2);
  for (int fi = 1; fi < 6; ++fi) {
    s.push_back(seed(kFormats[fi], text, 6, fi));
    s.push_back(seed(kFormats[fi], mixed, 1, fi + 6 * 2));  // threads 2 on decode
  }
  s.push_back(seed(ZR_FORMAT_GZIP, text, 0, 0));
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const zr_format f = kFormats[data[0] % 6];
  const int threads = (data[0] / 6) % 3 == 2 ? 2 : 1;
  const size_t in_chunk = 1 + data[1] * 37u;
  const size_t out_chunk = 1 + data[2] * 101u;
  data += 3;
  size -= 3;

  zr_options o;
  zr_options_init(&o);
  o.threads = threads;
  zr_stream* s = nullptr;
  if (zr_decoder_create(f, &o, &s) != ZR_OK) __builtin_trap();
  std::vector<uint8_t> out, room(out_chunk);
  size_t at = 0;
  int r = ZR_OK;
  while (r == ZR_OK && out.size() <= kMaxOut) {
    const size_t n = size - at < in_chunk ? size - at : in_chunk;
    const void* ip = data + at;
    size_t il = n;
    void* op = room.data();
    size_t ol = room.size();
    r = zr_stream_run(s, &ip, &il, &op, &ol, at + n == size ? ZR_FINISH : ZR_NO_FLUSH);
    if (il > n || ol > room.size()) __builtin_trap();
    at += n - il;
    out.insert(out.end(), room.data(), static_cast<uint8_t*>(op));
    if (r == ZR_OK && il == n && ol == room.size() && at == size) __builtin_trap();  // no progress at the end
  }
  zr_stream_free(s);
  if (out.size() > kMaxOut || r < 0) return 0;
  if (r != ZR_STREAM_END && r != ZR_TRAILING_DATA) __builtin_trap();
  // Accepted: the one-call path gives the same bytes into an exact buffer.
  std::vector<uint8_t> again(out.size() + 1);
  size_t got = 0;
  int r2 = zr_decompress(f, data, size, again.data(), out.size(), &got, &o);
  if ((r2 != ZR_OK && r2 != ZR_TRAILING_DATA) || got != out.size() ||
      (got && std::memcmp(again.data(), out.data(), got) != 0))
    __builtin_trap();
  return 0;
}
