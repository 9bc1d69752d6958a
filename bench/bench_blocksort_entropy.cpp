// Entropy stages of the block-sorting chain, and the whole chain as a .bz2
// coder side by side with libbz2 (block size 9) on the same data.
//
// The chain needs the transform stages too; when the library was built
// without them their symbols resolve to null and only the stages run.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bench.h"
#include "zeroro.h"

#pragma weak veksRLEGetSize_BZ2_8u
#pragma weak veksEncodeRLEInit_BZ2_8u
#pragma weak veksEncodeRLE_BZ2_8u
#pragma weak veksEncodeRLEFlush_BZ2_8u
#pragma weak veksRLEGetInUseTable_8u
#pragma weak veksDecodeRLE_BZ2_8u
#pragma weak veksReduceDictionary_8u_I
#pragma weak veksExpandDictionary_8u_I
#pragma weak veksBWTFwdGetSize_8u
#pragma weak veksBWTFwd_8u
#pragma weak veksBWTGetSize_SmallBlock_8u
#pragma weak veksBWTFwd_SmallBlock_8u
#pragma weak veksBWTInvGetSize_8u
#pragma weak veksBWTInv_8u
#pragma weak veksBWTInv_SmallBlock_8u

#include "blocksort/interop_bz2_chain.h"

#if defined(ZR_HAVE_BZ2)
#include <bzlib.h>
#endif

namespace {

using zrbench::Bytes;

// One block's symbol stream as the chain produces it: the block is
// block-sorted first when the transform stages are built (move-to-front
// speed depends strongly on it), else taken as it is.
struct StageData {
  // Starts as a copy of the block, which gives it the right size for the transform and the right
  // content when there is none.
  Bytes sorted;                    // move-to-front input
  Bytes positions;                 // move-to-front output
  // Values run up to 257, which no longer fits in a byte.
  std::vector<uint16_t> symbols;   // zero-run output + end-of-block
  uint32_t freq[258] = {};
  int alphabet = 0;
};

StageData stage_data(const Bytes& block) {
  StageData d;
  d.sorted = block;
  // The address of a weak function is null when the transform stages are not built, and the copy
  // made above then stays as it is.
  if (&veksBWTFwd_8u != nullptr) {
    // The index is needed only to invert the transform, which no stage timed here does, so it is
    // dropped.
    int32_t size = 0, index = 0;
    veksBWTFwdGetSize_8u(static_cast<int32_t>(block.size()), &size);
    Bytes work(static_cast<size_t>(size));
    veksBWTFwd_8u(block.data(), d.sorted.data(), static_cast<int32_t>(block.size()), &index, work.data());
  }
  alignas(8) uint8_t mtf[256];
  auto* t = reinterpret_cast<MoveToFrontTable*>(mtf);
  veksMTFInit_8u(t);
  d.positions.resize(block.size());
  veksMTFFwd_8u(d.sorted.data(), d.positions.data(), static_cast<int32_t>(block.size()), t);
  // A run of zeros never codes to more symbols than its length: 5 zeros become 2 symbols. The
  // block size is therefore enough room, and the extra one is for the end-of-block symbol.
  d.symbols.resize(block.size() + 1);
  const uint8_t* src = d.positions.data();
  int32_t src_len = static_cast<int32_t>(block.size()), n = src_len;
  veksEncodeZ1Z2_BZ2_8u16u(&src, &src_len, d.symbols.data(), &n, d.freq);
  // n went in as the room available and came back as the number of symbols produced.
  d.symbols.resize(static_cast<size_t>(n));
  // The alphabet is not reduced to the byte values in use, so it is fixed: 2 run symbols, 255
  // nonzero positions and the end-of-block symbol make 258, numbered 0 to 257.
  d.alphabet = 258;
  d.symbols.push_back(257);
  // The end-of-block symbol is appended by hand, so it must be counted by hand too. The encoder
  // takes both the counts and the symbols, and they have to agree.
  ++d.freq[257];
  return d;
}

void bench_stages(const Bytes& all) {
  // The block is capped at 900000 bytes, the block size of bzip2 at level 9. A smaller corpus is
  // used whole.
  const Bytes block(all.begin(), all.begin() + static_cast<long>(std::min<size_t>(all.size(), 900000)));
  const int32_t n = static_cast<int32_t>(block.size());
  StageData d = stage_data(block);
  Bytes out(block.size());
  alignas(8) uint8_t mtf[256];
  auto* t = reinterpret_cast<MoveToFrontTable*>(mtf);
  const char* kind = &veksBWTFwd_8u != nullptr ? "block-sorted" : "unsorted";
  zrbench::report_alone(std::string("MTF forward (900 KB block, ") + kind + ")", zrbench::measure_mbps([&] {
                          // Coding reorders the table, so each timed call starts it afresh.
                          // Otherwise every round would code the same block from a different
                          // order.
                          veksMTFInit_8u(t);
                          veksMTFFwd_8u(d.sorted.data(), out.data(), n, t);
                        }, block.size()));
  zrbench::report_alone("MTF inverse", zrbench::measure_mbps([&] {
                          veksMTFInit_8u(t);
                          // These positions were made from a freshly initialised table, so the
                          // inverse must start from the same order to recover the bytes.
                          veksMTFInv_8u(d.positions.data(), out.data(), n, t);
                        }, block.size()));
  // Unsorted bytes give far larger positions: the slow end of both kernels.
  Bytes raw_positions(block.size());
  veksMTFInit_8u(t);
  veksMTFFwd_8u(block.data(), raw_positions.data(), n, t);
  zrbench::report_alone("MTF forward (unsorted block)", zrbench::measure_mbps([&] {
                          veksMTFInit_8u(t);
                          veksMTFFwd_8u(block.data(), out.data(), n, t);
                        }, block.size()));
  zrbench::report_alone("MTF inverse (unsorted block)", zrbench::measure_mbps([&] {
                          veksMTFInit_8u(t);
                          veksMTFInv_8u(raw_positions.data(), out.data(), n, t);
                        }, block.size()));
  std::vector<uint16_t> syms(block.size() + 1);
  zrbench::report_alone("zero-run encode", zrbench::measure_mbps([&] {
                          // Local counters keep the timed rounds from touching d.freq, which the
                          // Huffman stage below still needs. The pointer and both lengths are also
                          // set again each time because the call updates them.
                          uint32_t freq[258] = {};
                          const uint8_t* src = d.positions.data();
                          int32_t len = n, room = n;
                          veksEncodeZ1Z2_BZ2_8u16u(&src, &len, syms.data(), &room, freq);
                        }, block.size()));
  zrbench::report_alone("zero-run decode", zrbench::measure_mbps([&] {
                          const uint16_t* src = d.symbols.data();
                          // The last symbol is the end-of-block mark added by stage_data, not
                          // zero-run output, so it is left out.
                          int32_t len = static_cast<int32_t>(d.symbols.size() - 1), room = n;
                          veksDecodeZ1Z2_BZ2_16u8u(&src, &len, out.data(), &room);
                        }, block.size()));

  const int32_t count = static_cast<int32_t>(d.symbols.size());
  int32_t size = 0;
  veksEncodeHuffGetSize_BZ2_16u8u(count, &size);
  Bytes enc_state(static_cast<size_t>(size));
  auto* es = reinterpret_cast<MultiTableEncoderState*>(enc_state.data());
  // Three bytes per symbol exceed the 20-bit limit that the .bz2 format puts on a code. The rest
  // leaves room for the tables and selectors, the final partial byte and the zeros added after the
  // stream.
  Bytes coded(static_cast<size_t>(count) * 3 + 40000);
  size_t coded_bytes = 0;
  zrbench::report_alone("multi-table Huffman encode (init + context + codes)", zrbench::measure_mbps([&] {
                          veksEncodeHuffInit_BZ2_16u8u(d.alphabet, d.freq, d.symbols.data(), count, es);
                          uint32_t acc = 0;
                          int32_t bits = 0, room = static_cast<int32_t>(coded.size());
                          veksPackHuffContext_BZ2_16u8u(&acc, &bits, coded.data(), &room, es);
                          // room returns as the bytes written by the context, so the codes
                          // continue right behind them. Bits that did not fill a byte travel on in
                          // acc and bits, which is why both calls share them.
                          size_t used = static_cast<size_t>(room);
                          const uint16_t* src = d.symbols.data();
                          int32_t len = count;
                          room = static_cast<int32_t>(coded.size() - used);
                          veksEncodeHuff_BZ2_16u8u(&acc, &bits, &src, &len, coded.data() + used, &room, es);
                          used += static_cast<size_t>(room);
                          // Pending bits sit at the top of acc. With 11 left, the first pass
                          // writes 8 and the second writes the last 3 in the high end of one more
                          // byte; bits is then -5 and the loop stops.
                          for (; bits > 0; bits -= 8, acc <<= 8) coded[used++] = static_cast<uint8_t>(acc >> 24);
                          coded_bytes = used;
                        }, block.size()));
  // The decoder is told of these 8 zero bytes in its input length, so reading ahead of the last
  // code stays within initialised data.
  for (int i = 0; i < 8; ++i) coded[coded_bytes + static_cast<size_t>(i)] = 0;
  veksDecodeHuffGetSize_BZ2_8u16u(count, &size);
  Bytes dec_state(static_cast<size_t>(size));
  auto* ds = reinterpret_cast<MultiTableDecoderState*>(dec_state.data());
  zrbench::report_alone("multi-table Huffman decode (context + codes)", zrbench::measure_mbps([&] {
                          veksDecodeHuffInit_BZ2_8u16u(d.alphabet, ds);
                          uint32_t acc = 0;
                          int32_t bits = 0;
                          const uint8_t* src = coded.data();
                          int32_t len = static_cast<int32_t>(coded_bytes + 8);
                          veksUnpackHuffContext_BZ2_8u16u(&acc, &bits, &src, &len, ds);
                          // count includes the end-of-block symbol, and syms has room for it as it
                          // was sized one above the block.
                          int32_t room = count;
                          veksDecodeHuff_BZ2_8u16u(&acc, &bits, &src, &len, syms.data(), &room, ds);
                        }, block.size()));
}

constexpr int kChainRounds = 4;

void bench_chain(const Bytes& all) {
  // One symbol stands for the block-sorting stages and one for the run-length stages. Without them
  // the chain would call null addresses.
  if (&veksBWTFwd_8u == nullptr || &veksEncodeRLE_BZ2_8u == nullptr) {
    std::printf("whole chain: transform stages not built, skipped\n");
    return;
  }
  // Made once outside the timing, this stream is the input of our_decompress and the source of the
  // size printed at the end.
  const Bytes ours = zrbz2::compress(all.data(), all.size());
  auto our_compress = [&] { zrbz2::compress(all.data(), all.size()); };
  auto our_decompress = [&] { zrbz2::decompress(ours.data(), ours.size()); };
#if defined(ZR_HAVE_BZ2)
  // libbz2 promises to fit its output in the input size plus 1% plus 600 bytes. For 1,000,000
  // input bytes this gives 1,011,000, above the 1,010,600 needed.
  Bytes theirs(all.size() + all.size() / 100 + 1000);
  unsigned int theirs_len = static_cast<unsigned int>(theirs.size());
  auto peer_compress = [&] {
    // The length is capacity on the way in and compressed size on the way out, so it is set back
    // before each call.
    theirs_len = static_cast<unsigned int>(theirs.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(theirs.data()), &theirs_len,
                             const_cast<char*>(reinterpret_cast<const char*>(all.data())),
                             static_cast<unsigned int>(all.size()), 9, 0, 0);
  };
  // Run once up front so that theirs and theirs_len describe a complete stream before anything
  // decompresses it.
  peer_compress();
  Bytes back(all.size());
  auto peer_decompress = [&] {
    unsigned int n = static_cast<unsigned int>(back.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &n, reinterpret_cast<char*>(theirs.data()),
                               theirs_len, 0, 0);
  };
  // The machine is shared: alternate the two and keep each one's best.
  double enc = 0, dec = 0, peer_enc = 0, peer_dec = 0;
  for (int round = 0; round < kChainRounds; ++round) {
    enc = std::max(enc, zrbench::measure_mbps(our_compress, all.size(), 0.5));
    peer_enc = std::max(peer_enc, zrbench::measure_mbps(peer_compress, all.size(), 0.5));
    dec = std::max(dec, zrbench::measure_mbps(our_decompress, all.size(), 0.5));
    peer_dec = std::max(peer_dec, zrbench::measure_mbps(peer_decompress, all.size(), 0.5));
  }
  zrbench::report(".bz2 compress, block size 9", enc, "libbz2 -9", peer_enc);
  zrbench::report(".bz2 decompress", dec, "libbz2", peer_dec);
  // A positive percentage means our file is larger: 1010 bytes against 1000 prints 1.00%.
  std::printf("compressed size: ours %zu  libbz2 %u  (%.2f%%)\n", ours.size(), theirs_len,
              100.0 * static_cast<double>(ours.size()) / theirs_len - 100.0);
#else
  double enc = 0, dec = 0;
  // With no peer to alternate with, the best of the same number of rounds is still kept, so the
  // figures are taken in the same way as in the other build.
  for (int round = 0; round < kChainRounds; ++round) {
    enc = std::max(enc, zrbench::measure_mbps(our_compress, all.size(), 0.5));
    dec = std::max(dec, zrbench::measure_mbps(our_decompress, all.size(), 0.5));
  }
  zrbench::report_alone(".bz2 compress, block size 9", enc);
  zrbench::report_alone(".bz2 decompress", dec);
  std::printf("compressed size: ours %zu\n", ours.size());
#endif
}

}  // namespace

int main() {
  const Bytes all = zrbench::joined_inputs();
  std::printf("input: %zu bytes\n", all.size());
  bench_stages(all);
  bench_chain(all);
  return 0;
}
