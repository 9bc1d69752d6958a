// The encoder's exact output, pinned: hashes of the pair stream and of the
// written bytes for every level over fixed inputs, whole and in chunked
// calls, and of each block writer driven one byte of room at a time. Any
// change to the parse or the writers that alters a single pair or bit shows
// here. Corpus rows are skipped when the corpus is absent.
//
// To print the table after a deliberate change: ZR_PRINT_DIGESTS=1.
// ZR_LOOP_VARIANT=portable runs the encoder suite on the portable build of
// the block writers' bulk coder (ctest registers it a second time that
// way), so both builds must give the table's bytes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "deflate/encoder_internal.h"
#include "deflate/loop_variants.h"
#include "zeroro.h"

namespace {

using zrtest::Bytes;

class LoopVariantFromEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* v = std::getenv("ZR_LOOP_VARIANT");
    if (v != nullptr && std::strcmp(v, "portable") == 0)
      veks::deflate::use_encoder_loops(veks::deflate::LoopVariant::kPortable);
  }
};
::testing::Environment* const kLoopVariantEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoopVariantFromEnvironment);

struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) byte(p[i]);
  }
  void u16(uint16_t v) {
    byte(static_cast<uint8_t>(v));
    byte(static_cast<uint8_t>(v >> 8));
  }
};

enum class Drive { Whole, Chunked, FixedRoom1, DynamicRoom1, StoredRoom1 };

const char* drive_name(Drive d) {
  switch (d) {
    case Drive::Whole: return "whole";
    case Drive::Chunked: return "chunked";
    case Drive::FixedRoom1: return "fixed_room1";
    case Drive::DynamicRoom1: return "dynamic_room1";
    default: return "stored_room1";
  }
}

struct Digest {
  uint64_t pairs;
  uint64_t out;
};

// Calls a writer until it stops asking for room.
template <class Call>
Status drain(Bytes& out, int32_t piece, Call call) {
  for (;;) {
    const size_t before = out.size();
    const int32_t room = piece > 0 ? piece : (1 << 16);
    if (out.capacity() < before + static_cast<size_t>(room)) out.reserve(2 * (before + static_cast<size_t>(room)));
    out.resize(before + static_cast<size_t>(room));
    uint8_t* dst = out.data() + before;
    int32_t left = room;
    const Status s = call(&dst, &left);
    out.resize(before + static_cast<size_t>(room - left));
    if (s != StatusDstFull) return s;
  }
}

// The caller's whole pipeline: parse, choose (or force) a writer, write, and
// the trailer. Whole: one chunk, ample pair room. Chunked: 10,007-byte calls
// with a pair room of 1,000. Room-1 drives: 20,011-byte calls, one writer
// forced, one byte of output room per writer call.
Digest run(const Bytes& data, LZ77Level level, Drive drive) {
  Fnv pairs_hash, out_hash;
  LZ77EncodeState* st = nullptr;
  EXPECT_EQ(veksEncodeLZ77InitAlloc_8u(level, LZ77ChecksumCrc32, &st), StatusOk);
  const size_t chunk = drive == Drive::Whole     ? (data.empty() ? 1 : data.size())
                       : drive == Drive::Chunked ? 10007
                                                 : 20011;
  const int32_t pair_room = drive == Drive::Chunked ? 1000 : 0;
  const int32_t piece = drive == Drive::Whole || drive == Drive::Chunked ? 0 : 1;
  Bytes out;
  size_t pos = 0;
  bool ended = false;
  while (!ended) {
    const size_t chunk_end = std::min(data.size(), pos + chunk);
    const LZ77Flush flush = chunk_end == data.size() ? FlushFinal : FlushNone;
    for (;;) {
      EXPECT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st), StatusOk);
      LZ77Pair* pairs;
      int32_t pair_pos, pair_len;
      EXPECT_EQ(veksEncodeLZ77GetPairs_8u(&pairs, &pair_pos, &pair_len, st), StatusOk);
      int32_t room = pair_room > 0 && pair_room < pair_len ? pair_room : pair_len;
      const uint8_t* src = data.data() + pos;
      const uint8_t* src_start = src;
      int32_t src_len = static_cast<int32_t>(chunk_end - pos);
      LZ77Pair* p = pairs;
      const Status ps = veksEncodeLZ77_8u(&src, &src_len, &p, &room, flush, st);
      EXPECT_TRUE(ps == StatusOk || ps == StatusDstFull) << ps;
      pos = static_cast<size_t>(src - data.data());
      for (const LZ77Pair* q = pairs; q < p; ++q) {
        pairs_hash.u16(q->length);
        pairs_hash.u16(q->offset);
      }
      EXPECT_EQ(veksEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(p - pairs), pair_len, st), StatusOk);
      EXPECT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st), StatusOk);
      EXPECT_EQ(veksEncodeLZ77GetPairs_8u(&pairs, &pair_pos, &pair_len, st), StatusOk);
      const LZ77Flush block_flush = pos == chunk_end ? flush : FlushNone;
      LZ77HuffMode mode = HuffModeDynamic;
      if (drive == Drive::Whole || drive == Drive::Chunked) {
        EXPECT_EQ(veksEncodeLZ77SelectHuffMode_8u(pairs, pair_len, &mode, st), StatusOk);
      } else {
        mode = drive == Drive::FixedRoom1 ? HuffModeFixed : drive == Drive::StoredRoom1 ? HuffModeStored
                                                                                         : HuffModeDynamic;
      }
      Status ws;
      if (mode == HuffModeStored) {
        static const uint8_t kNoBytes[1] = {0};
        const uint8_t* raw = src_start ? src_start : kNoBytes;
        int32_t raw_len = static_cast<int32_t>(src - src_start);
        ws = drain(out, piece, [&](uint8_t** d, int32_t* left) {
          return veksEncodeLZ77StoredBlock_8u(&raw, &raw_len, d, left, block_flush, st);
        });
      } else {
        LZ77Pair* q = pairs;
        int32_t n = pair_len;
        ws = drain(out, piece, [&](uint8_t** d, int32_t* left) {
          return mode == HuffModeFixed ? veksEncodeLZ77FixedHuff_8u(&q, &n, d, left, block_flush, st)
                                       : veksEncodeLZ77DynamicHuff_8u(&q, &n, d, left, block_flush, st);
        });
        EXPECT_EQ(n, 0);
      }
      if (ws == StatusStreamEnd) {
        ended = true;
        break;
      }
      EXPECT_EQ(ws, StatusOk);
      if (ws != StatusOk) {
        veksLZ77Free_8u(st);
        return {0, 0};
      }
      if (pos == chunk_end) break;
    }
  }
  EXPECT_EQ(veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st), StatusOk);
  EXPECT_EQ(drain(out, piece, [&](uint8_t** d, int32_t* left) { return veksEncodeLZ77Flush_8u(d, left, st); }),
            StatusOk);
  veksLZ77Free_8u(st);
  out_hash.bytes(out.data(), out.size());
  return {pairs_hash.h, out_hash.h};
}

struct Row {
  const char* input;
  int level;
  Drive drive;
  uint64_t pairs;
  uint64_t out;
};

// Generated inputs are always present; corpus files are read whole, and the
// room-1 drives use their first 64 KiB.
Bytes input_named(const std::string& name, Drive drive) {
  if (name == "text_300k") return zrtest::text_like(300000, 71);
  if (name == "random_40k") return zrtest::random_bytes(40000, 72);
  if (name == "runs_100k") return zrtest::runs(100000, 73);
  if (name == "skewed_80k") return zrtest::skewed_bytes(80000, 11, 74);
  const bool room1 = drive != Drive::Whole && drive != Drive::Chunked;
  return zrtest::read_corpus_file(name, room1 ? 65536 : 0);
}

#include "encode_digest_table.inc"

std::vector<std::string> input_names() {
  std::vector<std::string> v = {"text_300k", "random_40k", "runs_100k", "skewed_80k"};
  for (const auto& f : zrtest::corpus_files()) v.push_back(f);
  return v;
}

TEST(EncodeDigest, PairsAndBytesUnchanged) {
  if (std::getenv("ZR_PRINT_DIGESTS")) {
    for (const auto& name : input_names()) {
      for (Drive d : {Drive::Whole, Drive::Chunked, Drive::FixedRoom1, Drive::DynamicRoom1, Drive::StoredRoom1}) {
        const Bytes data = input_named(name, d);
        for (int level = 0; level <= 2; ++level) {
          // Room-1 drives exercise the writers; one parse level is enough there.
          if (d != Drive::Whole && d != Drive::Chunked && level != 1) continue;
          const Digest g = run(data, static_cast<LZ77Level>(level), d);
          std::printf("    {\"%s\", %d, Drive::%s, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},\n", name.c_str(), level,
                      d == Drive::Whole       ? "Whole"
                      : d == Drive::Chunked   ? "Chunked"
                      : d == Drive::FixedRoom1 ? "FixedRoom1"
                      : d == Drive::DynamicRoom1 ? "DynamicRoom1"
                                                 : "StoredRoom1",
                      g.pairs, g.out);
        }
      }
    }
    GTEST_SKIP() << "printed the table";
  }
  for (const Row& row : kDigests) {
    const Bytes data = input_named(row.input, row.drive);
    if (data.empty()) continue;  // corpus absent
    SCOPED_TRACE(std::string(row.input) + " level " + std::to_string(row.level) + " " + drive_name(row.drive));
    const Digest g = run(data, static_cast<LZ77Level>(row.level), row.drive);
    EXPECT_EQ(g.pairs, row.pairs);
    EXPECT_EQ(g.out, row.out);
  }
}

}  // namespace
