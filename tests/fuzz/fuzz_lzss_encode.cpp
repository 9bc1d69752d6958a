// LZSS encoder round trip. Byte 0 picks the input pieces, byte 1 the output
// rooms (each in a slot that ends at a guard page, flushing included); the
// rest is the input. The stream must take no more than nine bits a byte (a
// literal each), decode to the input in one call and in the same pieces, and
// the run-length coder must keep to its n + n/2 bound and round-trip as well.
#include <cstring>
#include <vector>

#include "fuzz_encode_util.h"
#include "fuzz_seeds.h"
#include "zeroro.h"

namespace {

constexpr size_t kMaxInput = 1 << 18;

template <typename State>
State* block(int which) {
  static std::vector<uint64_t> blocks[2] = {std::vector<uint64_t>(327724 / 8 + 1),
                                            std::vector<uint64_t>(327724 / 8 + 1)};
  return reinterpret_cast<State*>(blocks[which].data());
}

zrfuzz::Slot& slot() {
  static zrfuzz::Slot* s = new zrfuzz::Slot(1 << 19);
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > kMaxInput) return 0;
  const uint8_t* const src0 = data + 2;
  const int32_t n = static_cast<int32_t>(size - 2);
  zrfuzz::Pieces in_pieces(data[0], data[0] * 13u + 1), rooms(data[1], data[1] * 29u + 3);

  auto* es = block<LZSSEncodeState>(0);
  FUZZ_CHECK(veksEncodeLZSSInit_8u(es) == StatusOk);
  zrtest::Bytes coded;
  const uint8_t* src = src0;
  int32_t left = n;
  auto call = [&](auto&& fn) {
    const int32_t room0 = rooms.next(static_cast<int32_t>(slot().capacity()));
    uint8_t* const out0 = slot().room(static_cast<size_t>(room0));
    uint8_t* out = out0;
    int32_t room = room0;
    const Status r = fn(&out, &room);
    FUZZ_CHECK(room >= 0 && room <= room0 && out - out0 == room0 - room);
    coded.insert(coded.end(), out0, out);
    return r;
  };
  while (left > 0) {
    int32_t len = in_pieces.next(left);
    const int32_t len0 = len;
    const uint8_t* const before = src;
    Status r;
    do {
      r = call([&](uint8_t** o, int32_t* room) { return veksEncodeLZSS_8u(&src, &len, o, room, es); });
      FUZZ_CHECK(r == StatusOk || r == StatusDstFull);
      FUZZ_CHECK(src - before == len0 - len && len >= 0);
    } while (len > 0 || r == StatusDstFull);
    left -= len0;
  }
  Status fr;
  while ((fr = call([&](uint8_t** o, int32_t* room) { return veksEncodeLZSSFlush_8u(o, room, es); })) == StatusDstFull) {
  }
  FUZZ_CHECK(fr == StatusOk);
  FUZZ_CHECK(coded.size() <= (9 * static_cast<size_t>(n) + 7) / 8);

  // Decoded in one call, then in the same pieces of input and room.
  for (int pass = 0; pass < 2; ++pass) {
    auto* ds = block<LZSSDecodeState>(1);
    FUZZ_CHECK(veksDecodeLZSSInit_8u(ds) == StatusOk);
    zrtest::GuardedBuffer back(static_cast<size_t>(n) + 1);
    zrfuzz::Pieces ip(pass ? data[0] : 7, 99), op(pass ? data[1] : 7, 98);
    const uint8_t* in = coded.data();
    int32_t in_left = static_cast<int32_t>(coded.size());
    uint8_t* o = back.data();
    int32_t out_left = n + 1;
    Status r = StatusOk;
    // A match cut short by the room goes on after the input has all gone in.
    for (int guard = 0; (in_left > 0 || r == StatusDstFull) && guard < 1 << 24; ++guard) {
      int32_t il = ip.next(in_left), ol = op.next(out_left);
      const int32_t il0 = il, ol0 = ol;
      const uint8_t* const in0 = in;
      uint8_t* const o0 = o;
      r = veksDecodeLZSS_8u(&in, &il, &o, &ol, ds);
      FUZZ_CHECK(r == StatusOk || r == StatusDstFull);
      FUZZ_CHECK(in - in0 == il0 - il && o - o0 == ol0 - ol);
      in_left -= il0 - il;
      out_left -= ol0 - ol;
      FUZZ_CHECK(out_left > 0);  // never more than the input
    }
    FUZZ_CHECK(in_left == 0 && out_left == 1);
    FUZZ_CHECK(n == 0 || std::memcmp(back.data(), src0, static_cast<size_t>(n)) == 0);
  }

  // Run-length coder: n + n/2 bytes are always enough.
  if (n > 0) {
    const int32_t bound = n + n / 2;
    zrtest::GuardedBuffer rle(static_cast<size_t>(bound));
    const uint8_t* s = src0;
    int32_t sl = n, dl = bound;
    FUZZ_CHECK(veksEncodeRLE_8u(&s, &sl, rle.data(), &dl) == StatusOk && sl == 0 && s == src0 + n);
    FUZZ_CHECK(dl >= 1 && dl <= bound);
    rle.protect();
    zrtest::GuardedBuffer back(static_cast<size_t>(n));
    const uint8_t* r = rle.data();
    int32_t rl = dl, bl = n;
    FUZZ_CHECK(veksDecodeRLE_8u(&r, &rl, back.data(), &bl) == StatusOk && rl == 0 && bl == n);
    FUZZ_CHECK(std::memcmp(back.data(), src0, static_cast<size_t>(n)) == 0);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> zrfuzz::seeds() {
  std::vector<std::vector<uint8_t>> out;
  const zrtest::Bytes inputs[] = {zrtest::text_like(20000, 1), zrtest::runs(8000, 2), zrtest::random_bytes(2000, 3),
                                  zrtest::Bytes(300, 0)};
  const uint8_t selectors[][2] = {{0x07, 0x07}, {0x03, 0x02}, {0x05, 0x00}, {0x00, 0x01}};
  for (size_t i = 0; i < 4; ++i) {
    zrtest::Bytes s(selectors[i], selectors[i] + 2);
    s.insert(s.end(), inputs[i].begin(), inputs[i].end());
    out.push_back(s);
  }
  return out;
}
