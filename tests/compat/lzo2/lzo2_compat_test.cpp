// libzeroro-lzo2 against the system LZO library. The test program links
// the system library (the peer) and opens ours with dlopen(RTLD_LOCAL),
// reaching it only through dlsym, both called through the system
// header's types. A first test proves the two tables reach two libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/test_data.h"

using zrtest::Bytes;

// Exported by the library though no header declares it; lzop declares it
// itself, so.
extern "C" const lzo_bytep lzo_copyright(void);

namespace {

using Compress = decltype(&lzo1x_1_compress);

// kPeer fills this struct by position, so the field order must match its initialiser. The five
// Compress fields share one type, and swapping two of them in either place would still compile.
struct Api {
  decltype(&__lzo_init_v2) init;
  Compress c1, c1_11, c1_12, c1_15, c999;
  decltype(&lzo1x_999_compress_level) c999_level;
  decltype(&lzo1x_decompress) decompress;
  decltype(&lzo1x_decompress_safe) decompress_safe;
  decltype(&lzo1x_optimize) optimize;
  decltype(&lzo_adler32) adler32;
  decltype(&lzo_crc32) crc32;
  decltype(&lzo_get_crc32_table) crc32_table;
  decltype(&__lzo_align_gap) align_gap;
  decltype(&lzo_version) version;
  decltype(&lzo_version_string) version_string;
  decltype(&lzo_version_date) version_date;
  decltype(&lzo_copyright) copyright;
};

const Api kPeer = {__lzo_init_v2,       lzo1x_1_compress,      lzo1x_1_11_compress,   lzo1x_1_12_compress,
                   lzo1x_1_15_compress, lzo1x_999_compress,    lzo1x_999_compress_level, lzo1x_decompress,
                   lzo1x_decompress_safe, lzo1x_optimize,      lzo_adler32,           lzo_crc32,
                   lzo_get_crc32_table, __lzo_align_gap,       lzo_version,           lzo_version_string,
                   lzo_version_date,    lzo_copyright};

// F is deduced from the field, so the untyped dlsym result takes the type the system header gives
// that function. The compiler cannot check the name string against the field; a mismatched pair
// would only show when called.
template <class F>
void bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  if (f == nullptr) {
    std::fprintf(stderr, "our library lacks %s\n", name);
    std::abort();
  }
}

// The table is built once, on the first call, and the library handle is never closed, so the
// function pointers stay valid for the whole run.
const Api& ours() {
  static const Api api = [] {
    // Both libraries export the same names. RTLD_LOCAL keeps ours out of the global symbol scope,
    // and RTLD_NOW makes an unresolved function symbol fail here rather than in the middle of a
    // test.
    void* lib = dlopen(ZR_LZO2_LIB, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", ZR_LZO2_LIB, dlerror());
      std::abort();
    }
    Api a{};
    bind(lib, a.init, "__lzo_init_v2");
    bind(lib, a.c1, "lzo1x_1_compress");
    bind(lib, a.c1_11, "lzo1x_1_11_compress");
    bind(lib, a.c1_12, "lzo1x_1_12_compress");
    bind(lib, a.c1_15, "lzo1x_1_15_compress");
    bind(lib, a.c999, "lzo1x_999_compress");
    bind(lib, a.c999_level, "lzo1x_999_compress_level");
    bind(lib, a.decompress, "lzo1x_decompress");
    bind(lib, a.decompress_safe, "lzo1x_decompress_safe");
    bind(lib, a.optimize, "lzo1x_optimize");
    bind(lib, a.adler32, "lzo_adler32");
    bind(lib, a.crc32, "lzo_crc32");
    bind(lib, a.crc32_table, "lzo_get_crc32_table");
    bind(lib, a.align_gap, "__lzo_align_gap");
    bind(lib, a.version, "lzo_version");
    bind(lib, a.version_string, "lzo_version_string");
    bind(lib, a.version_date, "lzo_version_date");
    bind(lib, a.copyright, "lzo_copyright");
    return a;
  }();
  return api;
}

// Gives the path of the loaded object that holds the address, or an empty string if the loader
// cannot place it. The empty string contains no library name, so the caller's search then fails
// the test.
std::string library_of(const void* f) {
  Dl_info info{};
  if (dladdr(f, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// Output room for the worst case, when the data does not shrink: 100000 input bytes get 100000 +
// 6250 + 67 = 106317, and empty input still gets 67. The compressors are not told the capacity, so
// this must never be too small.
size_t bound(size_t n) { return n + n / 16 + 64 + 3; }

struct Coder {
  const char* name;
  // A pointer to member rather than a function pointer, so one row can run the same compressor
  // from either library's table. Tests pick rows by index, 0 for "1" and 4 for "999", so
  // reordering kCoders changes what they cover.
  Compress Api::*fn;
  size_t wrkmem;
};
const Coder kCoders[] = {{"1", &Api::c1, LZO1X_1_MEM_COMPRESS},
                         {"1_11", &Api::c1_11, LZO1X_1_11_MEM_COMPRESS},
                         {"1_12", &Api::c1_12, LZO1X_1_12_MEM_COMPRESS},
                         {"1_15", &Api::c1_15, LZO1X_1_15_MEM_COMPRESS},
                         {"999", &Api::c999, LZO1X_999_MEM_COMPRESS}};

// Work memory of exactly the documented size (a write past it is caught
// under AddressSanitizer).
Bytes compress_with(const Api& api, const Coder& c, const Bytes& in) {
  Bytes out(bound(in.size()));
  std::vector<uint8_t> wrk(c.wrkmem);
  lzo_uint out_len = 0;
  // EXPECT rather than ASSERT, because ASSERT can only return from a void function. After a
  // failure the caller still receives a buffer, cut to whatever length was reported.
  EXPECT_EQ((api.*c.fn)(in.data(), in.size(), out.data(), &out_len, wrk.data()), LZO_E_OK);
  EXPECT_LE(out_len, out.size());
  out.resize(out_len);
  return out;
}

// Output whose last byte is followed by an inaccessible page, so any write
// past the room faults.
using zrtest::GuardedBuffer;

struct Result {
  int rc;
  lzo_uint len;
  Bytes out;
  // The length is compared as well as the bytes because out is clipped to the room: two different
  // lengths beyond the room would otherwise look equal.
  bool operator==(const Result& o) const { return rc == o.rc && len == o.len && out == o.out; }
};

Result safe_decode(const Api& api, const Bytes& in, size_t room) {
  GuardedBuffer g(room);
  // A fixed fill makes bytes the decoder never wrote the same in both runs, so a reported length
  // that covers unwritten bytes still compares predictably.
  std::memset(g.data(), 0xA5, room);
  lzo_uint len = room;
  // On entry len tells the checked decoder its capacity; on return it holds the count produced.
  // Braced initialisers are evaluated left to right, so the second field reads len after the call
  // has updated it. Reordering the fields of Result would break this.
  Result r{api.decompress_safe(in.data(), in.size(), g.data(), &len, nullptr), len, {}};
  r.out.assign(g.data(), g.data() + std::min<size_t>(len, room));
  return r;
}

TEST(Lzo2Compat, TheTwoTablesReachTwoLibraries) {
  EXPECT_NE(library_of(reinterpret_cast<const void*>(kPeer.c1)).find("liblzo2.so"), std::string::npos);
  EXPECT_NE(library_of(reinterpret_cast<const void*>(ours().c1)).find("libzeroro-lzo2.so"), std::string::npos);
  EXPECT_STRNE(reinterpret_cast<const char*>(kPeer.copyright()), reinterpret_cast<const char*>(ours().copyright()));
  const Bytes text = zrtest::text_like(100000, 1);
  // The two compressors must give different streams for this text, a further sign that two
  // implementations are running. It is also why later tests compare decoded data, not compressed
  // bytes.
  EXPECT_NE(compress_with(ours(), kCoders[0], text), compress_with(kPeer, kCoders[0], text));
}

// Calls the init function directly instead of through the lzo_init() macro, which would always
// pass the true sizes.
TEST(Lzo2Compat, InitChecksTheCallersTypes) {
  const int sizes[9] = {static_cast<int>(sizeof(short)),    static_cast<int>(sizeof(int)),
                        static_cast<int>(sizeof(long)),     static_cast<int>(sizeof(lzo_uint32_t)),
                        static_cast<int>(sizeof(lzo_uint)), static_cast<int>(lzo_sizeof_dict_t),
                        static_cast<int>(sizeof(char*)),    static_cast<int>(sizeof(lzo_voidp)),
                        static_cast<int>(sizeof(lzo_callback_t))};
  // Passes the true sizes with at most one replaced: wrong is the index to replace, and -1 leaves
  // them all correct.
  auto call = [&](const Api& api, unsigned v, int wrong, int value) {
    int s[9];
    std::memcpy(s, sizes, sizeof s);
    if (wrong >= 0) s[wrong] = value;
    return api.init(v, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
  };
  EXPECT_EQ(call(ours(), LZO_VERSION, -1, 0), LZO_E_OK);
  EXPECT_EQ(call(ours(), 0, -1, 0), call(kPeer, 0, -1, 0));
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    // One more than the true size, such as 3 for a 2-byte short, must be refused in each of the
    // nine positions. For -1 on the next line the peer's answer is the rule.
    EXPECT_EQ(call(ours(), LZO_VERSION, i, sizes[i] + 1), LZO_E_ERROR);
    EXPECT_EQ(call(ours(), LZO_VERSION, i, -1), call(kPeer, LZO_VERSION, i, -1));
  }
  EXPECT_EQ(ours().version(), kPeer.version());
  EXPECT_STREQ(ours().version_string(), kPeer.version_string());
  EXPECT_NE(ours().version_date(), nullptr);
}

// Every input through every compressor name, read back by the peer; the
// peer's streams (fast and best) read back by ours, checked and trusted.
TEST(Lzo2Compat, StreamsCrossBothWays) {
  std::vector<zrtest::NamedInput> all = zrtest::standard_inputs(512 << 10);
  all.push_back({"short literal run", Bytes{'a', 'b', 'c'}});
  all.push_back({"long first literal run", zrtest::random_bytes(130, 3)});
  for (const auto& in : all) {
    SCOPED_TRACE(in.name);
    for (const Coder& c : kCoders) {
      SCOPED_TRACE(c.name);
      const Bytes z = compress_with(ours(), c, in.data);
      // The room is exactly the input size, so a stream that decodes to even one byte more is
      // reported as an overrun.
      const Result back = safe_decode(kPeer, z, in.data.size());
      ASSERT_EQ(back.rc, LZO_E_OK);
      ASSERT_EQ(back.out, in.data);
    }
    for (const Coder& c : {kCoders[0], kCoders[4]}) {
      const Bytes z = compress_with(kPeer, c, in.data);
      const Result back = safe_decode(ours(), z, in.data.size());
      ASSERT_EQ(back.rc, LZO_E_OK);
      ASSERT_EQ(back.len, in.data.size());
      ASSERT_EQ(back.out, in.data);
      // The unchecked decoder takes no capacity, so the buffer must already be large enough. The
      // extra byte keeps it non-empty when the input is empty.
      Bytes out(in.data.size() + 1);
      lzo_uint len = 0;
      ASSERT_EQ(ours().decompress(z.data(), z.size(), out.data(), &len, nullptr), LZO_E_OK);
      ASSERT_EQ(len, in.data.size());
      ASSERT_TRUE(std::equal(in.data.begin(), in.data.end(), out.begin()));
      // Optimising keeps a stream that decodes the same, and decodes it.
      Bytes zz = z;
      // Cleared so that the length checked below comes from optimize and is not left over from
      // decompress. The optimiser rewrites its input in place, hence the copy zz.
      len = 0;
      ASSERT_EQ(ours().optimize(zz.data(), zz.size(), out.data(), &len, nullptr), LZO_E_OK);
      ASSERT_EQ(len, in.data.size());
      ASSERT_EQ(safe_decode(kPeer, zz, in.data.size()).out, in.data);
    }
    // Shared by the three levels and not cleared between them, so each call must set up its own
    // state.
    std::vector<uint8_t> wrk(LZO1X_999_MEM_COMPRESS);
    for (int level : {1, 7, 9}) {
      Bytes z(bound(in.data.size()));
      lzo_uint len = 0;
      ASSERT_EQ(ours().c999_level(in.data.data(), in.data.size(), z.data(), &len, wrk.data(), nullptr, 0, nullptr,
                                  level),
                LZO_E_OK);
      z.resize(len);
      ASSERT_EQ(safe_decode(kPeer, z, in.data.size()).out, in.data);
    }
  }
}

// Truncated, damaged, overlong and undersized cases: the same result
// code, count and output bytes as the peer's checked decoder, with the
// output's room ending at a guard page.
TEST(Lzo2Compat, CheckedDecoderFailsAsThePeerDoes) {
  const Bytes text = zrtest::text_like(6000, 5);
  const Bytes mixed = [] {
    Bytes b = zrtest::text_like(3000, 6);
    const Bytes r = zrtest::random_bytes(700, 7), runs = zrtest::runs(2000, 8);
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
  }();
  for (const Bytes* src : {&text, &mixed}) {
    // Streams from both encoders are used because they differ for the same input and so lead the
    // decoders along different paths.
    for (const Api* enc : {&kPeer, &ours()}) {
      const Bytes z = compress_with(*enc, kCoders[0], *src);
      // Every truncation, with exact and ample room.
      for (size_t n = 0; n < z.size(); ++n) {
        const Bytes cut(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
        for (size_t room : {src->size(), src->size() + 100}) {
          const Result a = safe_decode(ours(), cut, room), b = safe_decode(kPeer, cut, room);
          ASSERT_EQ(a.rc, b.rc) << n;
          ASSERT_EQ(a.len, b.len) << n;
          ASSERT_EQ(a.out, b.out) << n;
        }
      }
      // Every room short of the output.
      for (size_t room = 0; room < src->size(); room += 1 + room / 8) {
        const Result a = safe_decode(ours(), z, room), b = safe_decode(kPeer, z, room);
        ASSERT_EQ(a.rc, LZO_E_OUTPUT_OVERRUN);
        ASSERT_EQ(a, b) << room;
      }
      // Bytes after the stream's end.
      Bytes longer = z;
      longer.push_back(0);
      ASSERT_EQ(safe_decode(ours(), longer, src->size()).rc, LZO_E_INPUT_NOT_CONSUMED);
      ASSERT_EQ(safe_decode(ours(), longer, src->size()), safe_decode(kPeer, longer, src->size()));
      // Damaged bytes anywhere.
      zrtest::Rng rng(src->size());
      for (int k = 0; k < 1500; ++k) {
        Bytes bad = z;
        const int flips = 1 + static_cast<int>(rng.below(3));
        // Flips one bit at a time. Two flips may cancel and leave the stream intact, which does no
        // harm because the test only asks that both decoders agree.
        for (int f = 0; f < flips; ++f) bad[rng.below(static_cast<uint32_t>(bad.size()))] ^= 1u << rng.below(8);
        const size_t room = src->size() + rng.below(64);
        const Result a = safe_decode(ours(), bad, room), b = safe_decode(kPeer, bad, room);
        ASSERT_EQ(a.rc, b.rc) << k;
        ASSERT_EQ(a.len, b.len) << k;
        ASSERT_EQ(a.out, b.out) << k;
      }
    }
  }
  // Hand-made streams: a match before the output's start, and empty input.
  const Bytes far_back = {0x12, 'x', 0x41, 0x05, 0x11, 0x00, 0x00};
  const Bytes empty;
  for (const Bytes* in : {&far_back, &empty}) {
    const Result a = safe_decode(ours(), *in, 64), b = safe_decode(kPeer, *in, 64);
    EXPECT_EQ(a, b);
  }
  // Agreement with the peer is not enough here; the exact codes are pinned too, so both inputs are
  // known to reach the intended error.
  EXPECT_EQ(safe_decode(ours(), far_back, 64).rc, LZO_E_LOOKBEHIND_OVERRUN);
  EXPECT_EQ(safe_decode(ours(), empty, 64).rc, LZO_E_INPUT_OVERRUN);
}

TEST(Lzo2Compat, EmptyInputAndChecksums) {
  for (const Coder& c : kCoders) {
    const Bytes z = compress_with(ours(), c, Bytes{});
    // Empty input is the one case where the compressed bytes themselves must match the peer's.
    EXPECT_EQ(z, compress_with(kPeer, c, Bytes{})) << c.name;
    EXPECT_EQ(safe_decode(kPeer, z, 0).rc, LZO_E_OK);
  }
  const Bytes data = zrtest::random_bytes(100000, 9);
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{5552}, size_t{5553}, data.size()}) {
    SCOPED_TRACE(n);
    // Starts other than the usual initial value check that a checksum can be continued from an
    // earlier block.
    for (lzo_uint32_t start : {0u, 1u, 0x12345678u}) {
      EXPECT_EQ(ours().adler32(start, data.data(), n), kPeer.adler32(start, data.data(), n));
      EXPECT_EQ(ours().crc32(start, data.data(), n), kPeer.crc32(start, data.data(), n));
    }
  }
  // A null buffer is tested apart from the zero length with a valid pointer above, with a start of
  // 7 so that an ignored start value can be told from a returned one.
  EXPECT_EQ(ours().adler32(7, nullptr, 0), kPeer.adler32(7, nullptr, 0));
  EXPECT_EQ(ours().crc32(7, nullptr, 0), kPeer.crc32(7, nullptr, 0));
  EXPECT_EQ(0, std::memcmp(ours().crc32_table(), kPeer.crc32_table(), 256 * sizeof(lzo_uint32_t)));
  // The 64-byte alignment makes each offset's misalignment known for every size tried: offset 13
  // with size 8 needs a gap of 3, and offset 3 with size 64 needs 61. For size 0 the peer's answer
  // decides.
  alignas(64) static char block[128];
  for (size_t off : {0, 1, 3, 8, 13})
    for (lzo_uint size : {0ul, 1ul, 2ul, 4ul, 8ul, 16ul, 64ul})
      EXPECT_EQ(ours().align_gap(block + off, size), kPeer.align_gap(block + off, size)) << off << " " << size;
}

}  // namespace
