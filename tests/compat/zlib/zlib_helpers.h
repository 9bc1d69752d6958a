// What the libzeroro-z tests share: the system library loaded apart from
// ours as the oracle, and stream drivers over both with any piece sizes.
#pragma once

// Input pointers are const, as the callers of a const-correct build see them.
#define ZLIB_CONST
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace zrz_test {

using zrtest::Bytes;

// The system libz.so.1 in a link-map namespace of its own, so that its
// calls between its own functions stay inside it (in ours they would reach
// this library, which the test program links).
struct Oracle {
  void* handle = nullptr;
  std::string path;  // the file the functions come from
  decltype(&::zlibVersion) zlibVersion = nullptr;
  decltype(&::deflateInit2_) deflateInit2_ = nullptr;
  decltype(&::deflate) deflate = nullptr;
  decltype(&::deflateEnd) deflateEnd = nullptr;
  decltype(&::deflateSetDictionary) deflateSetDictionary = nullptr;
  decltype(&::deflateSetHeader) deflateSetHeader = nullptr;
  decltype(&::inflateInit2_) inflateInit2_ = nullptr;
  decltype(&::inflate) inflate = nullptr;
  decltype(&::inflateEnd) inflateEnd = nullptr;
  decltype(&::inflateSetDictionary) inflateSetDictionary = nullptr;
  decltype(&::inflateGetHeader) inflateGetHeader = nullptr;
  decltype(&::get_crc_table) get_crc_table = nullptr;
  decltype(&::crc32) crc32 = nullptr;
  decltype(&::adler32) adler32 = nullptr;
  decltype(&::crc32_combine) crc32_combine = nullptr;
  decltype(&::adler32_combine) adler32_combine = nullptr;

  static const Oracle& get();
  bool ok() const { return handle != nullptr; }
};

// Skips the test when the system library cannot be loaded.
#define ZRZ_NEED_ORACLE()                                            \
  const ::zrz_test::Oracle& zl = ::zrz_test::Oracle::get();          \
  if (!zl.ok()) GTEST_SKIP() << "the system libz.so.1 is not loadable"

struct Api {
  decltype(&::deflateInit2_) deflateInit2_;
  decltype(&::deflate) deflate;
  decltype(&::deflateEnd) deflateEnd;
  decltype(&::inflateInit2_) inflateInit2_;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflateEnd;
};
Api ours();
Api theirs();

struct DeflateOptions {
  int level = 6, window_bits = 15, mem_level = 8, strategy = Z_DEFAULT_STRATEGY;
  size_t in_piece = SIZE_MAX, out_piece = SIZE_MAX;
  int flush_every_kind = Z_NO_FLUSH;  // applied after every piece of input
};

// Whole streams; ok false (with the status) on any failure.
struct Result {
  bool ok = false;
  int status = Z_OK;
  Bytes data;
};
Result deflate_with(const Api& api, const Bytes& in, const DeflateOptions& o);
Result inflate_with(const Api& api, const Bytes& in, int window_bits, size_t in_piece = SIZE_MAX,
                    size_t out_piece = SIZE_MAX, int flush = Z_NO_FLUSH);

// A mixture that has every block kind in it: text, random and runs.
Bytes mixed_sample(size_t n, uint32_t seed);
// Corpus files (at most max_bytes each), or generated data when absent.
std::vector<zrtest::NamedInput> samples(size_t max_bytes);

}  // namespace zrz_test
