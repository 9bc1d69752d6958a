/*
 * Opens the system zlib in its own link-map namespace and runs whole streams through it or through
 * the linked library. An Api table of six function pointers picks the side, so deflate_with and
 * inflate_with hold one loop each for both. The Oracle is built once and then shared, and theirs()
 * copies its pointers, so a test has to see ok() before it calls through them. mixed_sample and
 * samples supply the input for those loops.
 */
#include "zlib_helpers.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>

namespace zrz_test {

// The static is built on the first call and kept for the whole run. Each lookup that fails clears
// handle, so one missing function makes ok() false even though the library itself opened.
const Oracle& Oracle::get() {
  static const Oracle o = [] {
    Oracle r;
    r.handle = dlmopen(LM_ID_NEWLM, "libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (r.handle == nullptr) return r;
    auto sym = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(r.handle, name));
      if (f == nullptr) r.handle = nullptr;
    };
    void* h = r.handle;
    sym(r.zlibVersion, "zlibVersion");
    sym(r.deflateInit2_, "deflateInit2_");
    sym(r.deflate, "deflate");
    sym(r.deflateEnd, "deflateEnd");
    sym(r.deflateSetDictionary, "deflateSetDictionary");
    sym(r.deflateSetHeader, "deflateSetHeader");
    sym(r.inflateInit2_, "inflateInit2_");
    sym(r.inflate, "inflate");
    sym(r.inflateEnd, "inflateEnd");
    sym(r.inflateSetDictionary, "inflateSetDictionary");
    sym(r.inflateGetHeader, "inflateGetHeader");
    sym(r.get_crc_table, "get_crc_table");
    sym(r.crc32, "crc32");
    sym(r.adler32, "adler32");
    sym(r.crc32_combine, "crc32_combine");
    sym(r.adler32_combine, "adler32_combine");
    if (r.handle == nullptr) return r;
    link_map* map = nullptr;
    // The link map names the file really loaded, which a test compares with the expected library
    // name.
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) r.path = map->l_name;
    return r;
  }();
  return o;
}

Api ours() { return {::deflateInit2_, ::deflate, ::deflateEnd, ::inflateInit2_, ::inflate, ::inflateEnd}; }
Api theirs() {
  const Oracle& o = Oracle::get();
  return {o.deflateInit2_, o.deflate, o.deflateEnd, o.inflateInit2_, o.inflate, o.inflateEnd};
}

// Feeds in_piece bytes at a time and drains the output after each call. Empty input still makes
// one pass: piece is 0, last is true at once, and Z_FINISH writes the empty stream.
Result deflate_with(const Api& api, const Bytes& in, const DeflateOptions& o) {
  Result r;
  z_stream s;
  std::memset(&s, 0, sizeof(s));
  r.status = api.deflateInit2_(&s, o.level, Z_DEFLATED, o.window_bits, o.mem_level, o.strategy, ZLIB_VERSION,
                               static_cast<int>(sizeof(z_stream)));
  if (r.status != Z_OK) return r;
  size_t pos = 0;
  // The buffer has one byte more than deflate is offered, so an out_piece of 7 gives 8 bytes with
  // avail_out 7, and SIZE_MAX is cut to 65536.
  Bytes buf(std::min<size_t>(o.out_piece, 1 << 16) + 1);
  for (;;) {
    const size_t piece = std::min(o.in_piece, in.size() - pos);
    s.next_in = const_cast<Bytef*>(in.data() + pos);
    s.avail_in = static_cast<uInt>(piece);
    pos += piece;
    const bool last = pos == in.size();
    const int flush = last ? Z_FINISH : o.flush_every_kind;
    int st;
    // A full output buffer may hide bytes still pending, so the same flush is repeated until the
    // call leaves room, and after the last piece until the stream ends.
    do {
      s.next_out = buf.data();
      s.avail_out = static_cast<uInt>(buf.size() - 1);
      st = api.deflate(&s, flush);
      r.data.insert(r.data.end(), buf.data(), s.next_out);
      if (st == Z_BUF_ERROR && s.avail_in == 0) st = Z_OK;  // a repeated flush has nothing to do
      if (st != Z_OK && st != Z_STREAM_END) {
        r.status = st;
        api.deflateEnd(&s);
        return r;
      }
    } while (s.avail_in > 0 || s.avail_out == 0 || (last && st != Z_STREAM_END));
    if (last) break;
  }
  r.status = api.deflateEnd(&s);
  r.ok = r.status == Z_OK;
  return r;
}

// Returns all that was decoded even when ok is false, so callers can also read a stream that has
// no end yet.
Result inflate_with(const Api& api, const Bytes& in, int window_bits, size_t in_piece, size_t out_piece, int flush) {
  Result r;
  z_stream s;
  std::memset(&s, 0, sizeof(s));
  r.status = api.inflateInit2_(&s, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  if (r.status != Z_OK) return r;
  Bytes buf(std::min<size_t>(out_piece, 1 << 16));
  size_t pos = 0;
  int st = Z_OK;
  for (int idle = 0; idle < 4;) {
    const size_t piece = std::min(in_piece, in.size() - pos);
    s.next_in = const_cast<Bytef*>(in.data() + pos);
    s.avail_in = static_cast<uInt>(piece);
    s.next_out = buf.data();
    s.avail_out = static_cast<uInt>(buf.size());
    st = api.inflate(&s, flush);
    // Only consumed input counts: with a piece of 7 and avail_in 3 afterwards, pos moves by 4 and
    // the other 3 bytes are offered again.
    pos += piece - s.avail_in;
    r.data.insert(r.data.end(), buf.data(), s.next_out);
    if (st == Z_STREAM_END || (st != Z_OK && st != Z_BUF_ERROR)) break;
    // Z_FINISH gives Z_BUF_ERROR whenever the stream has not ended, so the count starts only once
    // the input is used up; four in a row then end the loop.
    idle = (st == Z_BUF_ERROR && pos == in.size()) ? idle + 1 : 0;
  }
  r.status = st;
  r.ok = st == Z_STREAM_END;
  api.inflateEnd(&s);
  return r;
}

// The draws come in a fixed order (size, kind, then the seed of the piece), so reordering them
// changes the data for a given seed. The last piece may overshoot n and is cut.
Bytes mixed_sample(size_t n, uint32_t seed) {
  Bytes out;
  zrtest::Rng rng(seed);
  while (out.size() < n) {
    const size_t piece = 1000 + rng.below(30000);
    Bytes b;
    switch (rng.below(3)) {
      case 0: b = zrtest::text_like(piece, rng.below(1000)); break;
      case 1: b = zrtest::random_bytes(piece, rng.below(1000)); break;
      default: b = zrtest::runs(piece, rng.below(1000)); break;
    }
    out.insert(out.end(), b.begin(), b.end());
  }
  out.resize(n);
  return out;
}

std::vector<zrtest::NamedInput> samples(size_t max_bytes) {
  std::vector<zrtest::NamedInput> v;
  for (const auto& name : zrtest::corpus_files()) v.push_back({name, zrtest::read_corpus_file(name, max_bytes)});
  // This has to be tested before the two edge cases are added, or the generated data would never
  // be used.
  if (v.empty()) {
    v.push_back({"text", zrtest::text_like(max_bytes, 7)});
    v.push_back({"random", zrtest::random_bytes(max_bytes / 2, 8)});
    v.push_back({"mixed", mixed_sample(max_bytes, 9)});
  }
  v.push_back({"empty", {}});
  v.push_back({"one_byte", {0x5A}});
  return v;
}

}  // namespace zrz_test
