/*
 * Checks the Adler-32, CRC-32, CRC-32C and bzip2 CRC code at two levels. At the kernel level, the
 * kKernels table joins a checksum's variants and selector to a slow reference. all_variants turns
 * it into one parameter per variant, and VariantTest compares that variant with the reference over
 * many lengths, alignments and start values. The selector tests only ask which variant would be
 * chosen for a given feature set. At the public level, the entry points are held to argument
 * rules, known values and, where built in, peer libraries, with the running value passed from call
 * to call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "checksum/checksum_internal.h"
#include "support/guarded.h"
#include "support/test_data.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(ZR_HAVE_BZ2)
#include <bzlib.h>
#endif
#if defined(ZR_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

namespace {

using veks::CpuFeatures;
using veks::checksum::UpdateFn;
using veks::checksum::Variant;
using veks::checksum::VariantList;
using zrtest::Bytes;

// Bit-at-a-time references, independent of the library's tables and kernels.
uint32_t ref_adler32(uint32_t adler, const uint8_t* p, size_t n) {
  // Both halves are reduced on entry, so a start of 0xFFFFFFFF is valid: 0xFFFF - 65521 = 14, and
  // with n = 0 the result is 0x000E000E.
  uint64_t s1 = (adler & 0xFFFF) % 65521, s2 = (adler >> 16) % 65521;
  for (size_t i = 0; i < n; ++i) {
    s1 = (s1 + p[i]) % 65521;
    // Uses the s1 just updated. From a start of 1, the byte 0x61 gives s1 = 0x62 and s2 = 0 +
    // 0x62, hence 0x00620062.
    s2 = (s2 + s1) % 65521;
  }
  return static_cast<uint32_t>(s2 << 16 | s1);
}

// Works from the low bit up, so poly must be given bit-reversed. It does no inversion at entry or
// exit; a caller that wants the finished value inverts on both sides, as ref_crc32 does.
uint32_t ref_reflected(uint32_t poly, uint32_t c, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c >> 1) ^ ((c & 1) ? poly : 0);
  }
  return c;
}
uint32_t ref_crc32c(uint32_t c, const uint8_t* p, size_t n) { return ref_reflected(0x82F63B78u, c, p, n); }
// CRC-32 and the bzip2 CRC variants take and give the finished value.
uint32_t ref_crc32(uint32_t c, const uint8_t* p, size_t n) { return ~ref_reflected(0xEDB88320u, ~c, p, n); }
// The mirror image of ref_reflected: bytes enter at the top and bits leave there. The closing
// inversion of one call is undone by the opening one of the next, so split input chains.
uint32_t ref_crc32_bz2(uint32_t c, const uint8_t* p, size_t n) {
  c = ~c;
  for (size_t i = 0; i < n; ++i) {
    // The cast comes before the shift because a promoted int would carry bytes from 0x80 up into
    // its sign bit.
    c ^= static_cast<uint32_t>(p[i]) << 24;
    for (int b = 0; b < 8; ++b) c = (c << 1) ^ ((c & 0x80000000u) ? 0x04C11DB7u : 0);
  }
  return ~c;
}

// One checksum family. The reference must follow the same convention for the running value as the
// variants, inverted or raw, since both get the same start value.
struct Kernel {
  const char* name;
  VariantList (*variants)();
  UpdateFn (*select)(const CpuFeatures&);
  uint32_t (*reference)(uint32_t, const uint8_t*, size_t);
};

// The order is fixed: ReducedFeatureSets indexes this table and its expected names with the same
// number.
const Kernel kKernels[] = {
    {"adler32", veks::checksum::adler32_variants, veks::checksum::select_adler32, ref_adler32},
    {"crc32", veks::checksum::crc32_variants, veks::checksum::select_crc32, ref_crc32},
    {"crc32c", veks::checksum::crc32c_variants, veks::checksum::select_crc32c, ref_crc32c},
    {"crc32_bz2", veks::checksum::crc32_bz2_variants, veks::checksum::select_crc32_bz2, ref_crc32_bz2},
};

// Running values that exercise the conditioning: zero, all ones (Adler
// halves above the modulus), and an arbitrary one.
constexpr uint32_t kStates[] = {0u, 0xFFFFFFFFu, 0x1234ABCDu};

// The kernel pointer refers to an element of kKernels, which has static storage, so a Case may be
// copied freely.
struct Case {
  const Kernel* kernel;
  Variant variant;
};

// gtest finds this by argument lookup and uses it to show a parameter by name instead of as raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.kernel->name << "/" << c.variant.name; }

// Lists what the build contains, not what this CPU can run. VariantTest::SetUp skips the others,
// so they are reported as skipped instead of vanishing.
std::vector<Case> all_variants() {
  std::vector<Case> v;
  for (const Kernel& k : kKernels) {
    VariantList list = k.variants();
    // k is a reference, so &k is the address inside kKernels and outlives the loop.
    for (size_t i = 0; i < list.count; ++i) v.push_back({&k, list.items[i]});
  }
  return v;
}

class VariantTest : public ::testing::TestWithParam<Case> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so instructions the CPU does not have
  // are never reached.
  void SetUp() override {
    if (!GetParam().variant.supported(veks::cpu_features()))
      GTEST_SKIP() << "CPU lacks " << GetParam().variant.name;
  }
  // The variant updates the value in place and always returns StatusOk.
  uint32_t run(uint32_t state, const uint8_t* p, size_t n) const {
    uint32_t value = state;
    // EXPECT is needed here, as gtest's ASSERT macros only work in functions returning void.
    EXPECT_EQ(GetParam().variant.fn(&value, p, n), StatusOk);
    return value;
  }
  uint32_t ref(uint32_t state, const uint8_t* p, size_t n) const {
    return GetParam().kernel->reference(state, p, n);
  }
};

// Every length 0..300 at every start alignment, with the data against a guard
// page at its end (over-reads fault) and at its start (under-reads fault).
TEST_P(VariantTest, ShortLengthsAtEveryAlignment) {
  constexpr size_t kMaxLen = 300, kAlign = 32;
  const Bytes data = zrtest::random_bytes(kMaxLen + kAlign, 11);
  zrtest::GuardedBuffer tail(data.data(), data.size(), true);
  zrtest::GuardedBuffer head(data.data(), data.size(), false);
  for (size_t len = 0; len <= kMaxLen; ++len) {
    for (size_t shift = 0; shift < kAlign; ++shift) {
      // The data ends shift bytes before the guard page, so only shift 0 touches it. len + shift
      // is at most 331 of the 332 bytes, which keeps the pointer inside the buffer.
      const uint8_t* at_end = tail.data() + tail.size() - len - shift;
      const uint8_t* at_start = head.data() + shift;
      for (uint32_t s : kStates) {
        ASSERT_EQ(run(s, at_end, len), ref(s, at_end, len)) << "len " << len << " shift " << shift;
        ASSERT_EQ(run(s, at_start, len), ref(s, at_start, len)) << "len " << len << " shift " << shift;
      }
    }
  }
}

// Lengths around the Adler-32 reduction stretch and the vector block sizes;
// all-0xFF data with 0xFFFF halves gives the largest Adler sums.
TEST_P(VariantTest, LongLengths) {
  // From reduced halves and all-0xFF data, the second Adler sum can reach 4294690200 after 5552
  // bytes, which still fits 32 bits; after 5553 it can reach 4296171735, which does not.
  const size_t lengths[] = {5536, 5537, 5551, 5552, 5553, 11104 + 15, 65536 + 7, (1u << 20) + 13};
  // The 64 spare bytes cover the largest shift: the longest length is 2^20 + 13, and 13 more are
  // skipped at the front.
  const Bytes random = zrtest::random_bytes((1u << 20) + 64, 5);
  const Bytes ones(random.size(), 0xFF);
  for (const Bytes* data : {&random, &ones}) {
    for (size_t len : lengths) {
      for (size_t shift : {0, 1, 7, 13}) {
        SCOPED_TRACE("len " + std::to_string(len) + " shift " + std::to_string(shift));
        const uint8_t* p = data->data() + shift;
        EXPECT_EQ(run(0xFFFFFFFFu, p, len), ref(0xFFFFFFFFu, p, len));
        EXPECT_EQ(run(1u, p, len), ref(1u, p, len));
      }
    }
  }
}

// Every length where the folding kernels change shape (eight 32-byte
// accumulators from 512 bytes, their remainder loops, the last partial lane),
// at an odd start, from a register with all bits set.
TEST_P(VariantTest, EveryMediumLength) {
  const Bytes data = zrtest::random_bytes(1200, 23);
  // Takes over at 300, where the short test stops. The start at offset 1 costs a byte, so the last
  // length is 1199.
  for (size_t len = 300; len + 1 <= data.size(); ++len)
    ASSERT_EQ(run(0xFFFFFFFFu, data.data() + 1, len), ref(0xFFFFFFFFu, data.data() + 1, len)) << "len " << len;
}

// Splitting a buffer at arbitrary points and chaining the calls gives the
// value of one call.
TEST_P(VariantTest, ChainedPiecesEqualOneCall) {
  const size_t kPieces[] = {1, 7, 15, 16, 31, 5536, 5537};
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    zrtest::Rng rng(seed);
    const Bytes data = zrtest::text_like(100000 + seed * 977, seed);
    const uint32_t start = static_cast<uint32_t>(rng.next());
    const uint32_t whole = run(start, data.data() + 3, data.size() - 3);
    // Checking the single call first means that a later mismatch points to the chaining.
    ASSERT_EQ(whole, ref(start, data.data() + 3, data.size() - 3));
    uint32_t chained = start;
    for (size_t pos = 3; pos < data.size();) {
      // The index bound 7 must match the size of kPieces. The other branch may draw 0, which makes
      // an empty call and leaves pos alone; the loop goes on with the next draw.
      size_t n = rng.below(2) ? kPieces[rng.below(7)] : rng.below(3000);
      n = std::min(n, data.size() - pos);
      chained = run(chained, data.data() + pos, n);
      pos += n;
    }
    EXPECT_EQ(chained, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(All, VariantTest, ::testing::ValuesIn(all_variants()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // needs them unique, so the slash used by PrintTo will not do.
                           return std::string(param_info.param.kernel->name) + "_" + param_info.param.variant.name;
                         });

// Maps the chosen function pointer back to a name. A pointer outside the variant list gives "?",
// which matches no expected name and so fails the test.
const char* selected_name(const Kernel& k, const CpuFeatures& f) {
  const UpdateFn fn = k.select(f);
  VariantList list = k.variants();
  for (size_t i = 0; i < list.count; ++i)
    if (list.items[i].fn == fn) return list.items[i].name;
  return "?";
}

bool is_built(const Kernel& k, const std::string& name) {
  VariantList list = k.variants();
  for (size_t i = 0; i < list.count; ++i)
    if (name == list.items[i].name) return true;
  return false;
}

// Selection on reduced feature sets falls back step by step to portable and
// never picks a variant that needs a missing feature.
TEST(Select, ReducedFeatureSets) {
  // Each set up to vpclmul copies the one before and adds flags. Kernels are only chosen here, not
  // run, so the CPU running the test does not matter.
  CpuFeatures ssse3;
  ssse3.sse2 = ssse3.ssse3 = true;
  CpuFeatures pclmul = ssse3;
  pclmul.sse41 = pclmul.pclmul = true;
  CpuFeatures sse42 = pclmul;
  sse42.sse42 = true;
  CpuFeatures avx2 = sse42;
  avx2.avx = avx2.avx2 = true;
  CpuFeatures vpclmul = avx2;
  vpclmul.vpclmul = true;
  CpuFeatures vpclmul_no_pclmul = vpclmul;  // inconsistent on purpose
  vpclmul_no_pclmul.pclmul = false;
  struct Row {
    const char* what;
    CpuFeatures features;
    const char* expect[4];  // adler32, crc32, crc32c, crc32_bz2
  };
  // The last row still has SSE4.2, yet crc32c is expected to be portable: the sse42 choice depends
  // on pclmul as well.
  const Row rows[] = {
      {"none", veks::kPortableOnly, {"portable", "portable", "portable", "portable"}},
      {"ssse3", ssse3, {"ssse3", "portable", "portable", "portable"}},
      {"pclmul", pclmul, {"ssse3", "pclmul", "portable", "pclmul"}},
      {"sse42", sse42, {"ssse3", "pclmul", "sse42", "pclmul"}},
      {"avx2", avx2, {"avx2", "pclmul", "sse42", "pclmul"}},
      {"vpclmul", vpclmul, {"avx2", "vpclmul", "vpclmul", "vpclmul"}},
      {"vpclmul without pclmul", vpclmul_no_pclmul, {"avx2", "portable", "portable", "portable"}},
  };
  for (const Row& row : rows) {
    for (size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::string(row.what) + " " + kKernels[k].name);
      // A variant left out of this build is expected to become portable directly, without trying a
      // step in between.
      const std::string want = is_built(kKernels[k], row.expect[k]) ? row.expect[k] : "portable";
      EXPECT_EQ(selected_name(kKernels[k], row.features), want);
    }
  }
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

using Signed = Status (*)(const uint8_t*, int32_t, uint32_t*);

// Gives CRC-32C the signature the tables need. A length of -1 would turn into 4294967295 here, so
// the argument table has no negative row for it.
Status crc32c_signed(const uint8_t* src, int32_t len, uint32_t* crc) {
  return veksCRC32C_8u(src, static_cast<uint32_t>(len), crc);
}

// {call, source, length, value in, status, value out}; pins the check order.
TEST(EntryPoints, ArgumentChecks) {
  const uint8_t byte[1] = {0x61};
  struct Row {
    const char* what;
    Signed fn;
    const uint8_t* src;
    int32_t len;
    bool null_value;
    uint32_t in;
    Status status;
    uint32_t out;
  };
  // Adler checks the value pointer first, then treats a null source as a reset to 1 whatever the
  // length; lengths of 0 or less only reduce the value. The CRCs check pointers before the length.
  const Row rows[] = {
      {"adler null value and src", veksAdler32_8u, nullptr, 1, true, 0, StatusNullPtr, 0},
      {"adler null value", veksAdler32_8u, byte, 1, true, 0, StatusNullPtr, 0},
      {"adler null src resets", veksAdler32_8u, nullptr, 5, false, 0xDEADBEEF, StatusOk, 1},
      {"adler null src negative len", veksAdler32_8u, nullptr, -3, false, 7, StatusOk, 1},
      {"adler len 0 keeps reduced", veksAdler32_8u, byte, 0, false, 0xFFF0FFF0, StatusOk, 0xFFF0FFF0},
      {"adler len 0 reduces", veksAdler32_8u, byte, 0, false, 0xFFFFFFFF, StatusOk, 0x000E000E},
      {"adler negative len reduces", veksAdler32_8u, byte, -1, false, 0xFFFFFFFF, StatusOk, 0x000E000E},
      {"adler one byte", veksAdler32_8u, byte, 1, false, 1, StatusOk, 0x00620062},
      {"crc32 null src", veksCRC32_8u, nullptr, 1, false, 5, StatusNullPtr, 5},
      {"crc32 null value", veksCRC32_8u, byte, 1, true, 0, StatusNullPtr, 0},
      {"crc32 null src before len", veksCRC32_8u, nullptr, 0, false, 5, StatusNullPtr, 5},
      {"crc32 len 0", veksCRC32_8u, byte, 0, false, 5, StatusBadSize, 5},
      {"crc32 negative len", veksCRC32_8u, byte, -1, false, 5, StatusBadSize, 5},
      {"crc32 one byte", veksCRC32_8u, byte, 1, false, 0, StatusOk, 0xE8B7BE43},
      {"crc32c null src", crc32c_signed, nullptr, 1, false, 5, StatusNullPtr, 5},
      {"crc32c null value", crc32c_signed, byte, 1, true, 0, StatusNullPtr, 0},
      {"crc32c null src before len", crc32c_signed, nullptr, 0, false, 5, StatusNullPtr, 5},
      {"crc32c len 0", crc32c_signed, byte, 0, false, 5, StatusBadSize, 5},
      {"bz2 null src", veksCRC32_BZ2_8u, nullptr, 1, false, 5, StatusNullPtr, 5},
      {"bz2 null value", veksCRC32_BZ2_8u, byte, 1, true, 0, StatusNullPtr, 0},
      {"bz2 null src before len", veksCRC32_BZ2_8u, nullptr, 0, false, 5, StatusNullPtr, 5},
      {"bz2 len 0", veksCRC32_BZ2_8u, byte, 0, false, 5, StatusBadSize, 5},
      {"bz2 negative len", veksCRC32_BZ2_8u, byte, INT32_MIN, false, 5, StatusBadSize, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    uint32_t value = r.in;
    EXPECT_EQ(r.fn(r.src, r.len, r.null_value ? nullptr : &value), r.status);
    // Also checked after failures: a rejected call must leave the caller's value as it was.
    EXPECT_EQ(value, r.out);
  }
}

TEST(EntryPoints, CheckValues) {
  const auto* s = reinterpret_cast<const uint8_t*>("123456789");
  // Adler-32 starts from 1. The digits' codes add up to 477, so the low half ends at 478, or
  // 0x01DE.
  uint32_t v = 1;
  ASSERT_EQ(veksAdler32_8u(s, 9, &v), StatusOk);
  EXPECT_EQ(v, 0x091E01DEu);
  v = 0;
  ASSERT_EQ(veksCRC32_8u(s, 9, &v), StatusOk);
  EXPECT_EQ(v, 0xCBF43926u);
  v = 0;
  ASSERT_EQ(veksCRC32_BZ2_8u(s, 9, &v), StatusOk);
  EXPECT_EQ(v, 0xFC891918u);
  // CRC-32C is the raw register: the conventional value needs the caller's
  // inversions, and a start from 0 gives something else.
  v = 0xFFFFFFFFu;
  ASSERT_EQ(veksCRC32C_8u(s, 9, &v), StatusOk);
  EXPECT_EQ(~v, 0xE3069283u);
  v = 0;
  ASSERT_EQ(veksCRC32C_8u(s, 9, &v), StatusOk);
  EXPECT_NE(v, 0xE3069283u);
  EXPECT_NE(~v, 0xE3069283u);
}

// Feeds `data` through fn in random pieces, chaining the running value.
uint32_t chained(Signed fn, const Bytes& data, uint32_t start, uint32_t seed) {
  zrtest::Rng rng(seed);
  uint32_t v = start;
  for (size_t pos = 0; pos < data.size();) {
    // A piece has at least one byte, because the CRC entry points answer length 0 with
    // StatusBadSize. The inner draw picks a cap of 40 or 20000, mixing short and long pieces.
    const size_t n = std::min<size_t>(1 + rng.below(rng.below(2) ? 40 : 20000), data.size() - pos);
    EXPECT_EQ(fn(data.data() + pos, static_cast<int32_t>(n), &v), StatusOk);
    pos += n;
  }
  return v;
}

#if defined(ZR_HAVE_ZLIB)
TEST(Interop, ZlibAdler32AndCrc32) {
  uint32_t seed = 1;
  for (const auto& in : zrtest::standard_inputs()) {
    // chained makes no call for empty data, so there would be nothing to compare.
    if (in.data.empty()) continue;
    SCOPED_TRACE(in.name);
    const Bytes& d = in.data;
    // zlib returns its start value when given a null buffer: 1 for Adler-32 and 0 for CRC-32, the
    // same starts passed to chained below.
    const uLong z_adler = adler32(adler32(0, nullptr, 0), d.data(), static_cast<uInt>(d.size()));
    const uLong z_crc = crc32(crc32(0, nullptr, 0), d.data(), static_cast<uInt>(d.size()));
    EXPECT_EQ(chained(veksAdler32_8u, d, 1, seed), z_adler);
    EXPECT_EQ(chained(veksCRC32_8u, d, 0, seed), z_crc);
    ++seed;
  }
}
#endif

#if defined(ZR_HAVE_ISAL)
// crc32_iscsi also works on the raw register, so the values match as they are.
TEST(Interop, IsalCrc32c) {
  uint32_t seed = 1;
  for (const auto& in : zrtest::standard_inputs()) {
    if (in.data.empty()) continue;
    SCOPED_TRACE(in.name);
    // A copy, because crc32_iscsi takes a pointer to non-const data.
    Bytes d = in.data;
    for (uint32_t start : {0u, 0xFFFFFFFFu}) {
      const uint32_t isal = crc32_iscsi(d.data(), static_cast<int>(d.size()), start);
      EXPECT_EQ(chained(crc32c_signed, d, start, seed++), isal);
    }
  }
}
#endif

#if defined(ZR_HAVE_BZ2)
// A single-block .bz2 stream carries the block CRC right after the block magic.
TEST(Interop, Bzip2BlockCrc) {
  for (uint32_t seed : {1u, 2u}) {
    // About 50,000 bytes stay well below the 900,000-byte block of level 9, so the stream has one
    // block and its CRC covers the whole input.
    const Bytes data = zrtest::text_like(50000 + seed, seed);
    std::vector<char> out(data.size() * 2 + 1024);
    unsigned out_len = static_cast<unsigned>(out.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &out_len,
                                       reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    ASSERT_GT(out_len, 14u);
    const auto* o = reinterpret_cast<const uint8_t*>(out.data());
    ASSERT_EQ(o[4], 0x31);  // block magic 0x314159265359
    // The CRC is stored high byte first at offset 10, after the 4-byte stream header and the
    // 6-byte magic.
    const uint32_t block_crc = uint32_t(o[10]) << 24 | uint32_t(o[11]) << 16 | uint32_t(o[12]) << 8 | o[13];
    EXPECT_EQ(chained(veksCRC32_BZ2_8u, data, 0, seed), block_crc);
  }
}
#endif

// A CRC-32C length of 2^31 or more is a byte count, not a negative size.
TEST(EntryPoints, Crc32cLengthAbove2GiB) {
  // 2147483653 bytes, which would be negative as an int32_t.
  const size_t kBytes = (size_t{1} << 31) + 5;
  void* m = zrtest::pages::zeros(kBytes);
  if (!m) GTEST_SKIP() << "cannot map 2 GiB";
  const auto* zeros = static_cast<const uint8_t*>(m);
  // Starts from all ones because a zero register stays zero over zero bytes and would hide skipped
  // input.
  uint32_t whole = 0xFFFFFFFFu;
  EXPECT_EQ(veksCRC32C_8u(zeros, static_cast<uint32_t>(kBytes), &whole), StatusOk);
  uint32_t pieces = 0xFFFFFFFFu;
  // The same bytes in pieces whose lengths all fit a signed 32-bit integer, giving a value to
  // compare with the single call.
  EXPECT_EQ(veksCRC32C_8u(zeros, 1u << 30, &pieces), StatusOk);
  EXPECT_EQ(veksCRC32C_8u(zeros, 1u << 30, &pieces), StatusOk);
  EXPECT_EQ(veksCRC32C_8u(zeros, 5, &pieces), StatusOk);
  EXPECT_EQ(whole, pieces);
  // Shows that the data was really consumed: a call that did nothing would leave both values at
  // the start and still equal. EXPECT is used so that a failure still reaches the release below.
  EXPECT_NE(whole, 0xFFFFFFFFu);
  zrtest::pages::release(m, kBytes);
}

}  // namespace
