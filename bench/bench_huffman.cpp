// Byte Huffman coder against zlib's Huffman-only deflate (raw stream) and
// its inflate, on each input with its own code. Our encode time includes
// counting, building the code and packing the length table, as zlib's
// includes building its trees; decode includes unpacking and decoder set-up.
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/bench.h"
#include "zeroro.h"

#if defined(ZR_HAVE_ZLIB)
#include "support/zlib_peer.h"
#endif

namespace {

using zrbench::Bytes;

// Round-trips each input through the byte Huffman coder and times it once the output has matched;
// a mismatch ends the program with code 1. our_encode puts the packed length table and the coded
// stream in one buffer, and our_decode finds the stream from the byte count that unpacking the
// table leaves behind. Both work in the same state block, so each initialises it again on every
// call. main gathers time per input and derives the overall speeds from the sums.
struct Coded {
  Bytes bytes;  // packed table then stream
  int32_t table_bytes = 0;
};

// Counts, builds the code, packs the table and codes, all in one timed unit. If no code can be
// built from the counts, the result comes back with empty bytes.
Coded our_encode(const Bytes& in, ByteHuffmanState* s) {
  int32_t freq[256] = {};
  for (uint8_t b : in) ++freq[b];
  Coded c;
  if (veksEncodeHuffInit_8u(freq, s) != StatusOk) return c;
  int32_t lengths[256];
  veksHuffGetLenCodeTable_8u(lengths, s);
  int32_t enc_size = 0;
  veksHuffGetDstBuffSize_8u(lengths, static_cast<int32_t>(in.size()), &enc_size, nullptr);
  // The first 400 bytes are reserved for the packed table and the rest is sized from the code
  // lengths, before the real size of either is known.
  c.bytes.resize(400 + enc_size);
  int32_t table = 400, coded = 0, tail = 0;
  // table goes in as the room and comes out as the bytes used. If packing takes 120 of the 400,
  // the stream starts at offset 120 and no gap is left.
  veksHuffLenCodeTablePack_8u(lengths, c.bytes.data(), &table);
  veksEncodeHuff_8u(in.data(), static_cast<int32_t>(in.size()), c.bytes.data() + table, &coded, s);
  // Writes the bits still held in the state after the last whole output; without it the end of the
  // stream would be missing.
  veksEncodeHuffFinal_8u(c.bytes.data() + table + coded, &tail, s);
  c.bytes.resize(table + coded + tail);
  c.table_bytes = table;
  return c;
}

bool our_decode(const Coded& c, Bytes& out, ByteHuffmanState* s) {
  int32_t lengths[256];
  int32_t used = c.table_bytes;
  if (veksHuffLenCodeTableUnpack_8u(c.bytes.data(), &used, lengths) != StatusOk) return false;
  if (veksDecodeHuffInit_8u(lengths, s) != StatusOk) return false;
  int32_t room = static_cast<int32_t>(out.size());
  // room goes in as the capacity and comes out as the bytes produced, so output that stops short
  // fails even when the status is good.
  return veksDecodeHuff_8u(c.bytes.data() + used, static_cast<int32_t>(c.bytes.size()) - used, out.data(), &room,
                           s) == StatusOk &&
         room == static_cast<int32_t>(out.size());
}

#if defined(ZR_HAVE_ZLIB)
Bytes zlib_huffman_only(const Bytes& in) { return zrtest::zlib_raw_deflate(in, 6, 15, Z_HUFFMAN_ONLY); }
bool zlib_inflate(const Bytes& in, Bytes& out) { return zrtest::zlib_raw_inflate(in, out) == out.size(); }
#endif

}  // namespace

int main() {
  // The coder state is viewed through a cast pointer, so the raw block needs the alignment stated
  // here.
  alignas(8) unsigned char block[2596];
  auto* state = reinterpret_cast<ByteHuffmanState*>(block);
  double our_enc_total = 0, our_dec_total = 0, peer_enc_total = 0, peer_dec_total = 0;
  size_t bytes_total = 0, our_size = 0, peer_size = 0;
  for (const auto& in : zrbench::inputs()) {
    Coded c = our_encode(in.data, state);
    Bytes out(in.data.size());
    if (!our_decode(c, out, state) || out != in.data) {
      std::printf("%s: round trip FAILED\n", in.name.c_str());
      return 1;
    }
    const double enc = zrbench::measure_mbps([&] { c = our_encode(in.data, state); }, in.data.size());
    const double dec = zrbench::measure_mbps([&] { our_decode(c, out, state); }, in.data.size());
    // Size over speed gives time, which can be added up where speeds cannot. Two 1,000,000-byte
    // inputs at 100 and 300 MB/s come to 150 MB/s overall, not 200.
    our_enc_total += in.data.size() / enc;
    our_dec_total += in.data.size() / dec;
    bytes_total += in.data.size();
    our_size += c.bytes.size();
#if defined(ZR_HAVE_ZLIB)
    Bytes z = zlib_huffman_only(in.data);
    if (!zlib_inflate(z, out)) return 1;
    const double zenc = zrbench::measure_mbps([&] { z = zlib_huffman_only(in.data); }, in.data.size());
    const double zdec = zrbench::measure_mbps([&] { zlib_inflate(z, out); }, in.data.size());
    peer_enc_total += in.data.size() / zenc;
    peer_dec_total += in.data.size() / zdec;
    peer_size += z.size();
    zrbench::report("encode " + in.name, enc, "zlib-huff", zenc);
    zrbench::report("decode " + in.name, dec, "inflate", zdec);
    std::printf("%-36s ours %zu bytes   zlib-huff %zu bytes\n", ("size " + in.name).c_str(), c.bytes.size(),
                z.size());
#else
    zrbench::report_alone("encode " + in.name, enc);
    zrbench::report_alone("decode " + in.name, dec);
#endif
  }
  const double oe = bytes_total / our_enc_total, od = bytes_total / our_dec_total;
#if defined(ZR_HAVE_ZLIB)
  zrbench::report("encode all", oe, "zlib-huff", bytes_total / peer_enc_total);
  zrbench::report("decode all", od, "inflate", bytes_total / peer_dec_total);
  std::printf("size all: ours %zu  zlib-huff %zu  (%.4f)\n", our_size, peer_size,
              static_cast<double>(our_size) / peer_size);
#else
  zrbench::report_alone("encode all", oe);
  zrbench::report_alone("decode all", od);
#endif
  return 0;
}
