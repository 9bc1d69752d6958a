// Deflate encoder round trip. Byte 0 picks the level, the checksum mode, the
// block type (chosen by the encoder, or forced fixed, dynamic or stored) and
// a preset dictionary; byte 1 the flush after each input piece and the pair
// room; byte 2 the input pieces; byte 3 the output rooms. The rest is the
// input. Every writer and trailer call gets its room in a slot that ends at a
// guard page, and must account for every byte it claims. The stream and its
// trailer must decode to the input with our one-pass decoder (into exactly
// the input's size) and with zlib; blocks the encoder chose itself may be at
// most the stored form of their bytes plus their headers.
#include <cstring>
#include <vector>

#include "fuzz_encode_util.h"
#include "support/inflate_blocks.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace {

constexpr size_t kMaxInput = 1 << 18;
constexpr size_t kSlot = 1 << 20;

const zrtest::Bytes& dictionary_bytes() {
  static const zrtest::Bytes d = zrtest::text_like(40000, 77);
  return d;
}
size_t dictionary_length(uint8_t flags) {
  static const size_t kLen[4] = {0, 0, 200, 40000};
  return kLen[flags & 3];
}

LZ77EncodeState* encoder() {
  int32_t size = 0;
  FUZZ_CHECK(veksEncodeLZ77GetSize_8u(&size) == StatusOk);
  // Page-aligned start: the state needs 8-byte alignment.
  static zrtest::GuardedBuffer* block = new zrtest::GuardedBuffer(static_cast<size_t>(size), false);
  return reinterpret_cast<LZ77EncodeState*>(block->data());
}

zrfuzz::Slot& slot() {
  static zrfuzz::Slot* s = new zrfuzz::Slot(kSlot);
  return *s;
}

struct Output {
  zrfuzz::Pieces rooms;
  zrtest::Bytes bytes;
  // One writer call into a fresh slot of the next room size.
  template <typename Call>
  Status call(Call&& c) {
    const int32_t room0 = rooms.next(static_cast<int32_t>(kSlot));
    uint8_t* const out0 = slot().room(static_cast<size_t>(room0));
    uint8_t* out = out0;
    int32_t room = room0;
    const Status r = c(&out, &room);
    FUZZ_CHECK(room >= 0 && room <= room0 && out - out0 == room0 - room);
    bytes.insert(bytes.end(), out0, out);
    return r;
  }
};

uint32_t stored_bound(size_t consumed) { return static_cast<uint32_t>(consumed + 5 * (consumed / 65535 + 1)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size - 4 > kMaxInput) return 0;
  const uint8_t sel0 = data[0], sel1 = data[1];
  const LZ77Level level = sel0 % 3;
  const LZ77Checksum checksum = (sel0 >> 2) % 3;
  const int forced = (sel0 >> 4) & 3;  // 0: encoder's choice, else fixed, dynamic, stored
  const size_t dict_len = dictionary_length(sel0 >> 6);
  const uint8_t* const src0 = data + 4;
  const int32_t n = static_cast<int32_t>(size - 4);
  // Flush pattern: each piece ends with none, sync or full, from two bits.
  static const LZ77Flush kFlushes[4] = {FlushNone, FlushSync, FlushFull, FlushNone};
  zrfuzz::Pieces in_pieces(data[2], data[2] * 7919u + sel1);
  zrfuzz::Pieces pair_rooms(sel1 >> 3, sel1 * 31u + 5);
  Output out{zrfuzz::Pieces(data[3], data[3] * 131u + sel0), {}};

  LZ77EncodeState* st = encoder();
  FUZZ_CHECK(veksEncodeLZ77Init_8u(level, checksum, st) == StatusOk);
  if (dict_len) {
    const zrtest::Bytes& d = dictionary_bytes();
    FUZZ_CHECK(veksEncodeLZ77SetDictionary_8u(d.data() + d.size() - dict_len, static_cast<int32_t>(dict_len), st) ==
               StatusOk);
  }
  const uint8_t* src = src0;
  int32_t left = n;
  Status ws = StatusOk;
  for (unsigned piece = 0;; ++piece) {
    int32_t src_len = left ? in_pieces.next(left) : 0;
    left -= src_len;
    const LZ77Flush flush = left == 0 ? FlushFinal : kFlushes[(sel1 >> ((piece % 3) * 2)) & 3];
    do {  // one block per parse
      LZ77Pair *pairs, *p;
      int32_t pos, len, n_pairs;
      FUZZ_CHECK(veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, st) == StatusOk);
      FUZZ_CHECK(veksEncodeLZ77GetPairs_8u(&pairs, &pos, &len, st) == StatusOk);
      p = pairs;
      int32_t room = pair_rooms.next(len);
      const int32_t room0 = room;
      const uint8_t* const before = src;
      const int32_t src_len0 = src_len;
      const Status ps = veksEncodeLZ77_8u(&src, &src_len, &p, &room, flush, st);
      FUZZ_CHECK(ps == StatusOk || ps == StatusDstFull);
      FUZZ_CHECK(src - before == src_len0 - src_len && p - pairs == room0 - room && room >= 0);
      FUZZ_CHECK(ps == StatusDstFull || src_len == 0);
      FUZZ_CHECK(veksEncodeLZ77SetPairs_8u(pairs, static_cast<int32_t>(p - pairs), len, st) == StatusOk);
      FUZZ_CHECK(veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, st) == StatusOk);
      FUZZ_CHECK(veksEncodeLZ77GetPairs_8u(&pairs, &pos, &n_pairs, st) == StatusOk);
      LZ77HuffMode mode;
      FUZZ_CHECK(veksEncodeLZ77SelectHuffMode_8u(pairs, n_pairs, &mode, st) == StatusOk);
      if (forced) mode = forced == 1 ? HuffModeFixed : forced == 2 ? HuffModeDynamic : HuffModeStored;
      const size_t block_start = out.bytes.size();
      if (mode == HuffModeStored) {
        const uint8_t* raw = before;
        int32_t raw_len = static_cast<int32_t>(src - before);
        const LZ77Flush f = src_len == 0 ? flush : FlushNone;
        do {
          const int32_t raw_len0 = raw_len;
          const uint8_t* const raw0 = raw;
          ws = out.call([&](uint8_t** o, int32_t* r) { return veksEncodeLZ77StoredBlock_8u(&raw, &raw_len, o, r, f, st); });
          FUZZ_CHECK(raw - raw0 == raw_len0 - raw_len && raw_len >= 0);
          FUZZ_CHECK(ws == StatusOk || ws == StatusDstFull || ws == StatusStreamEnd);
        } while (ws == StatusDstFull);
        FUZZ_CHECK(raw_len == 0);
      } else {
        p = pairs;
        do {
          const int32_t count0 = n_pairs;
          ws = out.call([&](uint8_t** o, int32_t* r) {
            return mode == HuffModeFixed ? veksEncodeLZ77FixedHuff_8u(&p, &n_pairs, o, r, flush, st)
                                         : veksEncodeLZ77DynamicHuff_8u(&p, &n_pairs, o, r, flush, st);
          });
          FUZZ_CHECK(n_pairs >= 0 && n_pairs <= count0);
          FUZZ_CHECK(ws == StatusOk || ws == StatusDstFull || ws == StatusStreamEnd);
        } while (ws == StatusDstFull);
        FUZZ_CHECK(n_pairs == 0);
      }
      // Its own choice never costs more than storing (plus a flush marker
      // and the bits left over from the block before).
      if (!forced) FUZZ_CHECK(out.bytes.size() - block_start <= stored_bound(static_cast<size_t>(src - before)) + 12);
    } while (src_len > 0);
    if (flush == FlushFinal) break;
  }
  FUZZ_CHECK(ws == StatusStreamEnd && src == src0 + n);
  const size_t deflate_bytes = out.bytes.size();
  FUZZ_CHECK(veksEncodeLZ77SetStatus_8u(DeflateStatusFinal, st) == StatusOk);
  Status ts;
  while ((ts = out.call([&](uint8_t** o, int32_t* r) { return veksEncodeLZ77Flush_8u(o, r, st); })) == StatusDstFull) {
  }
  FUZZ_CHECK(ts == StatusOk);
  const size_t trailer = checksum == LZ77ChecksumAdler32 ? 4 : 8;
  FUZZ_CHECK(out.bytes.size() == deflate_bytes + trailer);
  const uint8_t* const tr = out.bytes.data() + deflate_bytes;

  // Our decoder, one pass, into exactly n bytes.
  {
    int32_t ssize = 0;
    veksDecodeLZ77GetSize_8u(&ssize);
    static std::vector<uint64_t> block((static_cast<size_t>(ssize) + 7) / 8);
    auto* ds = reinterpret_cast<LZ77DecodeState*>(block.data());
    FUZZ_CHECK(veksDecodeLZ77Init_8u(LZ77ChecksumNone, ds) == StatusOk);
    if (dict_len) {
      const zrtest::Bytes& d = dictionary_bytes();
      FUZZ_CHECK(veksDecodeLZ77SetDictionary_8u(d.data() + d.size() - dict_len, static_cast<int32_t>(dict_len), ds) ==
                 StatusOk);
    }
    zrtest::GuardedBuffer back(static_cast<size_t>(n));
    zrtest::InflateOptions opt;
    opt.max_calls = 1 << 22;
    const zrtest::InflateResult r =
        zrtest::inflate_blocks(ds, out.bytes.data(), out.bytes.size(), back.data(), back.size(), opt);
    FUZZ_CHECK(r.ended() && r.out_bytes == static_cast<size_t>(n) && out.bytes.data() + r.in_bytes == tr);
    FUZZ_CHECK(n == 0 || std::memcmp(back.data(), src0, static_cast<size_t>(n)) == 0);
  }

#if defined(ZR_HAVE_ZLIB)
  {
    z_stream z{};
    FUZZ_CHECK(inflateInit2(&z, -15) == Z_OK);
    if (dict_len) {
      const zrtest::Bytes& d = dictionary_bytes();
      FUZZ_CHECK(inflateSetDictionary(&z, d.data() + d.size() - dict_len, static_cast<uInt>(dict_len)) == Z_OK);
    }
    std::vector<uint8_t> back(static_cast<size_t>(n) + 1);
    z.next_in = out.bytes.data();
    z.avail_in = static_cast<uInt>(out.bytes.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int zr = inflate(&z, Z_FINISH);
    FUZZ_CHECK(zr == Z_STREAM_END && z.total_out == static_cast<uLong>(n) && z.avail_in == trailer);
    FUZZ_CHECK(n == 0 || std::memcmp(back.data(), src0, static_cast<size_t>(n)) == 0);
    inflateEnd(&z);
    if (checksum == LZ77ChecksumAdler32) {
      const uint32_t a = static_cast<uint32_t>(adler32(1, src0, static_cast<uInt>(n)));
      FUZZ_CHECK(tr[0] == (a >> 24) && tr[1] == ((a >> 16) & 0xFF) && tr[2] == ((a >> 8) & 0xFF) && tr[3] == (a & 0xFF));
    } else {
      const uint32_t c = checksum == LZ77ChecksumCrc32 ? static_cast<uint32_t>(crc32(0, src0, static_cast<uInt>(n))) : 0;
      const uint32_t len = static_cast<uint32_t>(n);
      for (int i = 0; i < 4; ++i) FUZZ_CHECK(tr[i] == ((c >> (8 * i)) & 0xFF) && tr[4 + i] == ((len >> (8 * i)) & 0xFF));
    }
  }
#endif
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes inputs[] = {zrtest::text_like(8000, 1), zrtest::runs(3000, 2), zrtest::random_bytes(1500, 3),
                                  zrtest::skewed_bytes(66000, 5, 4), zrtest::Bytes()};
  // level, checksum, forced type, dictionary | flushes, pair room | pieces | rooms
  const uint8_t selectors[][4] = {
      {0x05, 0x38, 0x07, 0x07}, {0x19, 0x26, 0x34, 0x12}, {0xA2, 0x9B, 0x05, 0x03},
      {0x30, 0x3F, 0x66, 0x45}, {0xC4, 0x00, 0x00, 0x00}};
  for (size_t i = 0; i < 5; ++i) {
    zrtest::Bytes s(selectors[i], selectors[i] + 4);
    s.insert(s.end(), inputs[i].begin(), inputs[i].end());
    out.push_back(s);
  }
  return out;
}
