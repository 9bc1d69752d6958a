// Interval-transform coder on block-sorted corpus files: encode and decode
// speed and coded size, beside libbz2 (level 9) compressing and
// decompressing the same files, the nearest outside peer for a coder that
// runs after the sort, and beside our move-to-front + zero-run +
// multi-table Huffman stages on the same sorted blocks.
//
// The sort is our forward BWT when the library has it, else libdivsufsort;
// the other block-sorting stages are optional too (weak symbols resolve to
// null when they were not built).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bench.h"
#include "zeroro.h"

#pragma weak veksBWTFwdGetSize_8u
#pragma weak veksBWTFwd_8u
#pragma weak veksMTFInit_8u
#pragma weak veksMTFFwd_8u
#pragma weak veksMTFInv_8u
#pragma weak veksEncodeZ1Z2_BZ2_8u16u
#pragma weak veksDecodeZ1Z2_BZ2_16u8u
#pragma weak veksEncodeHuffGetSize_BZ2_16u8u
#pragma weak veksEncodeHuffInit_BZ2_16u8u
#pragma weak veksPackHuffContext_BZ2_16u8u
#pragma weak veksEncodeHuff_BZ2_16u8u
#pragma weak veksDecodeHuffGetSize_BZ2_8u16u
#pragma weak veksDecodeHuffInit_BZ2_8u16u
#pragma weak veksUnpackHuffContext_BZ2_8u16u
#pragma weak veksDecodeHuff_BZ2_8u16u

#if defined(ZR_HAVE_BZ2)
#include <bzlib.h>
#endif
#if defined(ZR_HAVE_DIVSUFSORT)
#include <divsufsort.h>
#endif

namespace {

using zrbench::Bytes;

// main asks for inputs limited to this size, sorts each once as a single block, and gives the
// sorted bytes to the interval coder under three hints and, when linked in, to the move-to-front
// chain. libbz2 gets the unsorted file, so its speeds include a sort that our rows leave out. Each
// runner encodes and decodes once to set the coded size and then times both directions. Its Row is
// printed and folded into a running total by add.
constexpr size_t kBlockBytes = 900000;  // libbz2's level-9 block

// Returns false when no sorter is available or the sort fails. The index needed to undo the
// transform is dropped, since nothing here inverts the sort.
bool block_sort(const Bytes& in, Bytes* out) {
  out->resize(in.size());
  const int32_t n = static_cast<int32_t>(in.size());
  // An unlinked weak function has a null address, so this test must come before any call to it.
  if (&veksBWTFwd_8u != nullptr) {
    int32_t work = 0, index = 0;
    veksBWTFwdGetSize_8u(n, &work);
    Bytes buffer(static_cast<size_t>(work));
    return veksBWTFwd_8u(in.data(), out->data(), n, &index, buffer.data()) == StatusOk;
  }
#if defined(ZR_HAVE_DIVSUFSORT)
  // With a null work array divbwt allocates its own. It returns the primary index, so zero is a
  // valid result and a negative value is an error.
  return divbwt(in.data(), out->data(), nullptr, n) >= 0;
#else
  return false;
#endif
}

// Speeds are MB/s of source bytes; sizes in bytes.
struct Row {
  size_t src = 0, coded = 0;
  double enc = 0, dec = 0;
};

// Holds both states and their buffers, sized once for the largest block so that allocation stays
// out of the timings. The constructor reports no failure; the pointers start null and main tests
// them before the first run.
struct IntervalCoder {
  GITEncodeState* enc = nullptr;
  GITDecodeState* dec = nullptr;
  Bytes stream, back;
  IntervalCoder(int32_t max_src) {
    // Leaves generous room for data that does not shrink: a 900,000-byte block gets 2,100,000
    // bytes.
    const int32_t room = 2 * max_src + 300000;
    veksEncodeGITInitAlloc_8u(max_src, room, &enc);
    // The limits swap places against the encoder's call, because the stream is now the source and
    // the block the output.
    veksDecodeGITInitAlloc_8u(room, max_src, &dec);
    stream.resize(room);
    back.resize(max_src);
  }
  ~IntervalCoder() {
    veksGITFree_8u(enc);
    veksGITFree_8u(dec);
  }
  Row run(const Bytes& block, GITStrategy hint) {
    Row r;
    r.src = block.size();
    int32_t len = 0, out_len = 0;
    auto encode = [&] {
      veksEncodeGIT_8u(block.data(), static_cast<int32_t>(block.size()), stream.data(), &len, hint, enc);
    };
    // Reads the length that the last encode left in len, so encode has to run first. The same hint
    // goes to both directions.
    auto decode = [&] { veksDecodeGIT_8u(stream.data(), len, back.data(), &out_len, hint, dec); };
    encode();
    decode();
    // A mismatch is printed, but the speeds are still measured and returned.
    if (out_len != static_cast<int32_t>(block.size()) || !std::equal(block.begin(), block.end(), back.begin()))
      std::printf("!! interval transform round trip failed\n");
    r.coded = static_cast<size_t>(len);
    r.enc = zrbench::measure_mbps(encode, block.size());
    r.dec = zrbench::measure_mbps(decode, block.size());
    return r;
  }
};

#if defined(ZR_HAVE_BZ2)
Row run_bz2(const Bytes& file) {
  Row r;
  r.src = file.size();
  // libbz2 needs about 1% plus a few hundred bytes beyond the input for data that does not
  // compress. A 900,000-byte file gets 910,000.
  Bytes coded(file.size() + file.size() / 100 + 1000), back(file.size());
  unsigned int len = 0;
  auto encode = [&] {
    // len is the capacity going in and the coded size coming out. Without this reset, a repeated
    // run would be offered just the previous run's size as its room.
    len = static_cast<unsigned int>(coded.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(coded.data()), &len,
                             const_cast<char*>(reinterpret_cast<const char*>(file.data())),
                             static_cast<unsigned int>(file.size()), 9, 0, 0);
  };
  auto decode = [&] {
    unsigned int out = static_cast<unsigned int>(back.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &out, reinterpret_cast<char*>(coded.data()),
                               len, 0, 0);
  };
  encode();
  r.coded = len;
  r.enc = zrbench::measure_mbps(encode, file.size());
  r.dec = zrbench::measure_mbps(decode, file.size());
  return r;
}
#endif

// Move-to-front, zero-run coding and multi-table Huffman over one sorted
// block (no symbol-set reduction: the full 258-symbol alphabet).
bool have_stages() { return &veksMTFFwd_8u != nullptr && &veksEncodeHuff_BZ2_16u8u != nullptr; }

Row run_stages(const Bytes& block) {
  Row r;
  r.src = block.size();
  const int32_t n = static_cast<int32_t>(block.size());
  alignas(8) uint8_t table[256];
  auto* mtf = reinterpret_cast<MoveToFrontTable*>(table);
  Bytes positions(block.size()), back(block.size());
  // One place more than the block has bytes, for the end symbol added after the zero-run stage.
  std::vector<uint16_t> symbols(block.size() + 1), decoded(block.size() + 1);
  uint32_t freq[258];
  int32_t count = 0;
  int32_t size = 0;
  veksEncodeHuffGetSize_BZ2_16u8u(n + 1, &size);
  Bytes enc_state(static_cast<size_t>(size));
  veksDecodeHuffGetSize_BZ2_8u16u(n + 1, &size);
  Bytes dec_state(static_cast<size_t>(size));
  auto* es = reinterpret_cast<MultiTableEncoderState*>(enc_state.data());
  auto* ds = reinterpret_cast<MultiTableDecoderState*>(dec_state.data());
  Bytes coded(block.size() * 3 + 40000);
  size_t coded_bytes = 0;

  auto encode = [&] {
    // Coding reorders the table as it goes, so it is set up again for each run and once more
    // before the inverse; both directions must start from the same order.
    veksMTFInit_8u(mtf);
    veksMTFFwd_8u(block.data(), positions.data(), n, mtf);
    std::fill(freq, freq + 258, 0u);
    const uint8_t* src = positions.data();
    int32_t src_len = n;
    count = n;
    veksEncodeZ1Z2_BZ2_8u16u(&src, &src_len, symbols.data(), &count, freq);
    // Appends the end symbol and counts it in freq before the Huffman set-up below, so that it
    // gets a code.
    symbols[static_cast<size_t>(count++)] = 257;
    ++freq[257];
    veksEncodeHuffInit_BZ2_16u8u(258, freq, symbols.data(), count, es);
    // acc and bits carry a partly filled word from the packed header into the coded symbols, which
    // follow without byte alignment.
    uint32_t acc = 0;
    int32_t bits = 0, room = static_cast<int32_t>(coded.size());
    veksPackHuffContext_BZ2_16u8u(&acc, &bits, coded.data(), &room, es);
    // room came back as the header bytes written; it is then set again to the space left after
    // them.
    size_t used = static_cast<size_t>(room);
    const uint16_t* syms = symbols.data();
    int32_t left = count;
    room = static_cast<int32_t>(coded.size() - used);
    veksEncodeHuff_BZ2_16u8u(&acc, &bits, &syms, &left, coded.data() + used, &room, es);
    used += static_cast<size_t>(room);
    // Pending bits sit at the top of acc and leave a byte at a time. With 11 bits left the loop
    // writes two bytes, the second holding the last 3 bits at its top.
    for (; bits > 0; bits -= 8, acc <<= 8) coded[used++] = static_cast<uint8_t>(acc >> 24);
    coded_bytes = used;
  };
  auto decode = [&] {
    veksDecodeHuffInit_BZ2_8u16u(258, ds);
    uint32_t acc = 0;
    int32_t bits = 0;
    const uint8_t* src = coded.data();
    // The length includes 8 bytes past the stream, which are zeroed below before the first decode.
    int32_t len = static_cast<int32_t>(coded_bytes + 8);
    veksUnpackHuffContext_BZ2_8u16u(&acc, &bits, &src, &len, ds);
    int32_t room = count;
    veksDecodeHuff_BZ2_8u16u(&acc, &bits, &src, &len, decoded.data(), &room, ds);
    const uint16_t* syms = decoded.data();
    // Leaves out the end symbol, which is not a zero-run or position code.
    int32_t left = count - 1, out = n;
    veksDecodeZ1Z2_BZ2_16u8u(&syms, &left, positions.data(), &out);
    veksMTFInit_8u(mtf);
    veksMTFInv_8u(positions.data(), back.data(), n, mtf);
  };
  encode();
  for (int i = 0; i < 8; ++i) coded[coded_bytes + static_cast<size_t>(i)] = 0;  // decoder look-ahead
  decode();
  if (back != block) std::printf("!! block-sorting stages round trip failed\n");
  r.coded = coded_bytes;
  r.enc = zrbench::measure_mbps(encode, block.size());
  r.dec = zrbench::measure_mbps(decode, block.size());
  return r;
}

// Folds one row into a byte-weighted total. 1,000,000 bytes at 50 MB/s and as many at 150 give 75,
// not the plain mean of 100.
void add(Row& total, const Row& r) {
  // Totals weigh speeds by bytes: time = bytes / speed.
  const double t_enc = total.src / (total.enc > 0 ? total.enc : 1) + r.src / r.enc;
  // A fresh total has zero bytes and zero speed; dividing by 1 instead makes its time 0 rather
  // than 0/0.
  const double t_dec = total.src / (total.dec > 0 ? total.dec : 1) + r.src / r.dec;
  // The sizes change after both times are taken, because those lines need the old byte count that
  // belongs to the old speeds.
  total.src += r.src;
  total.coded += r.coded;
  total.enc = total.src / t_enc;
  total.dec = total.src / t_dec;
}

void print(const char* what, const Row& r) {
  std::printf("  %-34s %9zu -> %9zu (%5.3f)  enc %7.1f MB/s  dec %7.1f MB/s\n", what, r.src, r.coded,
              r.src ? double(r.coded) / double(r.src) : 0.0, r.enc, r.dec);
}

}  // namespace

int main() {
  const auto files = zrbench::inputs(kBlockBytes);
  // Starting at 1 keeps the coder's buffers from being empty when there are no inputs or just
  // empty ones.
  size_t largest = 1;
  for (const auto& f : files) largest = std::max(largest, f.data.size());
  IntervalCoder itx(static_cast<int32_t>(largest));
  if (itx.enc == nullptr || itx.dec == nullptr) {
    std::printf("interval transform: state allocation failed\n");
    return 1;
  }
  // hints, hint_names and itx_total are indexed together, so a change to one needs the same change
  // in the others and in the loop bounds.
  const GITStrategy hints[] = {GITStrategyDefault, GITStrategyMoveRight, GITStrategyFixed};
  const char* hint_names[] = {"interval transform, hint 0", "interval transform, hint 2",
                              "interval transform, hint 3"};
  Row itx_total[3], bz2_total, stages_total;
  for (const auto& f : files) {
    Bytes sorted;
    if (!block_sort(f.data, &sorted)) {
      std::printf("no block sort available (neither our BWT nor libdivsufsort): nothing to measure\n");
      // A missing sorter ends the run with success, since the sort is an optional part of the
      // build.
      return 0;
    }
    std::printf("%s (%zu bytes, one block)\n", f.name.c_str(), f.data.size());
    for (int h = 0; h < 3; ++h) {
      const Row r = itx.run(sorted, hints[h]);
      print(hint_names[h], r);
      add(itx_total[h], r);
    }
    if (have_stages()) {
      const Row r = run_stages(sorted);
      print("MTF + zero-run + Huffman stages", r);
      add(stages_total, r);
    }
#if defined(ZR_HAVE_BZ2)
    const Row r = run_bz2(f.data);
    print("libbz2 -9 (whole file, sort included)", r);
    add(bz2_total, r);
#endif
  }
  std::printf("all files\n");
  for (int h = 0; h < 3; ++h) print(hint_names[h], itx_total[h]);
  if (have_stages()) print("MTF + zero-run + Huffman stages", stages_total);
#if defined(ZR_HAVE_BZ2)
  print("libbz2 -9 (whole file, sort included)", bz2_total);
  // These closing comparisons set a coder without its sort against libbz2 with one, so the speed
  // ratios are not those of two complete compressors.
  zrbench::report("interval transform encode (hint 0) vs libbz2 compress", itx_total[0].enc, "libbz2",
                  bz2_total.enc);
  zrbench::report("interval transform decode (hint 0) vs libbz2 decompress", itx_total[0].dec, "libbz2",
                  bz2_total.dec);
  std::printf("size: interval transform (hint 0) %zu, libbz2 %zu, ratio %.3f\n", itx_total[0].coded,
              bz2_total.coded, double(itx_total[0].coded) / double(bz2_total.coded));
#endif
  return 0;
}
