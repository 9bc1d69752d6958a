// Sixteen LZSS coders, each on its own state, and the run-length coder, at once.
#include <vector>

#include "support/threads.h"
#include "zeroro.h"

namespace {

TEST(ThreadsLzss, SixteenCodersMatchOne) {
  const zrtest::Bytes data = zrtest::text_like(120000, 5);
  // The lambda shares only the const input; states, buffers and cursors are locals, so calls
  // running together do not touch each other's data.
  zrtest::expect_same_on_threads([&](int) {
    LZSSEncodeState* es = nullptr;
    EXPECT_EQ(veksEncodeLZSSInitAlloc_8u(&es), StatusOk);
    zrtest::Bytes out(data.size() * 9 / 8 + 16);
    const uint8_t* s = data.data();
    int32_t sl = static_cast<int32_t>(data.size());
    uint8_t* o = out.data();
    int32_t room = static_cast<int32_t>(out.size());
    EXPECT_EQ(veksEncodeLZSS_8u(&s, &sl, &o, &room, es), StatusOk);
    // Flush carries on from the same o and room, and has to run before the size is taken from o
    // below.
    EXPECT_EQ(veksEncodeLZSSFlush_8u(&o, &room, es), StatusOk);
    out.resize(static_cast<size_t>(o - out.data()));
    veksLZSSFree_8u(es);
    LZSSDecodeState* ds = nullptr;
    EXPECT_EQ(veksDecodeLZSSInitAlloc_8u(&ds), StatusOk);
    // One byte more than needed, so the decoder does not finish with its output exactly full.
    zrtest::Bytes back(data.size() + 1);
    const uint8_t* i = out.data();
    int32_t il = static_cast<int32_t>(out.size());
    uint8_t* b = back.data();
    int32_t bl = static_cast<int32_t>(back.size());
    EXPECT_EQ(veksDecodeLZSS_8u(&i, &il, &b, &bl, ds), StatusOk);
    // bl is the room left, so the size is the total minus bl; the run-length coder's dl below is
    // the count written.
    back.resize(back.size() - static_cast<size_t>(bl));
    EXPECT_EQ(back, data);
    veksLZSSFree_8u(ds);
    zrtest::Bytes rle(data.size() * 3 / 2);
    const uint8_t* r = data.data();
    int32_t rl = static_cast<int32_t>(data.size()), dl = static_cast<int32_t>(rle.size());
    EXPECT_EQ(veksEncodeRLE_8u(&r, &rl, rle.data(), &dl), StatusOk);
    // Appending the run-length bytes makes the returned buffer cover both coders.
    out.insert(out.end(), rle.begin(), rle.begin() + dl);
    return out;
  });
}

}  // namespace
