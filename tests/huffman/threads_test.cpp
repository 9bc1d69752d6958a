// Sixteen byte-Huffman coders, each on its own state, at once.
#include <cstring>
#include <vector>

#include "support/threads.h"
#include "zeroro.h"

namespace {

// Each run counts the bytes of one shared, read-only input, builds an encoder from the counts and
// codes the data, then decodes it with a second state built from the code lengths alone.
// Everything but the input is local to the lambda, which hands the coded bytes back to the helper.
TEST(ThreadsHuffman, SixteenCodersMatchOne) {
  const zrtest::Bytes data = zrtest::skewed_bytes(150000, 40, 7);
  zrtest::expect_same_on_threads([&](int) {
    std::vector<int32_t> freq(256);
    for (uint8_t b : data) ++freq[b];
    ByteHuffmanState* st = nullptr;
    EXPECT_EQ(veksEncodeHuffInitAlloc_8u(freq.data(), &st), StatusOk);
    int32_t lens[256];
    veksHuffGetLenCodeTable_8u(lens, st);
    int32_t enc = 0;
    veksHuffGetDstBuffSize_8u(lens, static_cast<int32_t>(data.size()), &enc, nullptr);
    zrtest::Bytes out(static_cast<size_t>(enc));
    int32_t w = 0, f = 0;
    EXPECT_EQ(veksEncodeHuff_8u(data.data(), static_cast<int32_t>(data.size()), out.data(), &w, st), StatusOk);
    // The final call writes behind the w bytes already stored, so the stream is w + f long.
    EXPECT_EQ(veksEncodeHuffFinal_8u(out.data() + w, &f, st), StatusOk);
    out.resize(static_cast<size_t>(w + f));
    veksHuffFree_8u(st);
    ByteHuffmanState* ds = nullptr;
    EXPECT_EQ(veksDecodeHuffInitAlloc_8u(lens, &ds), StatusOk);
    zrtest::Bytes back(data.size());
    int32_t got = static_cast<int32_t>(back.size());
    EXPECT_EQ(veksDecodeHuff_8u(out.data(), static_cast<int32_t>(out.size()), back.data(), &got, ds), StatusOk);
    EXPECT_EQ(back, data);
    veksHuffFree_8u(ds);
    return out;
  });
}

}  // namespace
