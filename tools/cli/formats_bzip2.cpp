// .bz2 files: "BZh" and the block-size digit, blocks packed with no byte
// alignment (each: 48-bit magic, CRC, body), the end-of-stream magic with
// the combined CRC, padding to a byte. Streams may follow each other.
//
// Compression cuts blocks in order, then codes up to `threads` blocks at a
// time, each on its own encoder; blocks are written in input order, so the
// output is the same for any thread count.
#include <vector>

#include "cli/engines.h"
#include "cli/formats.h"

namespace zt {

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;

uint32_t combine(uint32_t combined, uint32_t block_crc) {
  return ((combined << 1) | (combined >> 31)) ^ block_crc;
}

void put48(BitWriter& w, uint64_t v) {
  w.put(static_cast<uint32_t>(v >> 24), 24);
  w.put(static_cast<uint32_t>(v & 0xFFFFFF), 24);
}

void send_whole_bytes(BitWriter& w, ByteSink& out) {
  std::vector<uint8_t> bytes = w.take_whole_bytes();
  out.put(bytes.data(), bytes.size());
}

}  // namespace

void compress_bzip2(Input& in, ByteSink& raw_out, const JobOptions& opt, Progress& progress) {
  CountingSink out(raw_out);
  const int level = opt.level < 1 ? 1 : opt.level > 9 ? 9 : opt.level;
  const int threads = opt.threads < 1 ? 1 : opt.threads;
  BitWriter w;
  w.put('B', 8);
  w.put('Z', 8);
  w.put('h', 8);
  w.put('0' + level, 8);
  uint32_t combined = 0;
  Bz2Blocker blocker(level);
  std::vector<std::unique_ptr<Bz2BlockEncoder>> encoders;
  for (int i = 0; i < threads; ++i) encoders.push_back(std::make_unique<Bz2BlockEncoder>(level));

  bool input_done = false;
  while (!input_done) {
    std::vector<Bz2Block> batch;
    // A few blocks per worker, so that one slow block does not hold the rest.
    const int batch_blocks = threads == 1 ? 1 : 3 * threads;
    while (static_cast<int>(batch.size()) < batch_blocks) {
      size_t avail = in.fill(1 << 16);
      if (avail == 0) {
        input_done = true;
        if (!blocker.empty()) batch.push_back(blocker.take());
        break;
      }
      in.consume(blocker.add(in.data(), avail));
      if (blocker.full()) batch.push_back(blocker.take());
    }
    std::vector<BitWriter> coded(batch.size());
    run_parallel(static_cast<int>(batch.size()), threads,
                 [&](int i, int worker) { encoders[worker]->encode(batch[i], coded[i]); });
    for (size_t i = 0; i < batch.size(); ++i) {
      combined = combine(combined, batch[i].crc);
      w.append(coded[i]);
      send_whole_bytes(w, out);
    }
    progress.update(in.consumed(), out.count());
  }
  put48(w, kEndMagic);
  w.put(combined, 32);
  while (w.bit_count() % 8) w.put_bit(0);
  send_whole_bytes(w, out);
}

void decompress_bzip2(Input& in, ByteSink& raw_out, Progress& progress) {
  CountingSink out(raw_out);
  bool first = true;
  for (;;) {
    if (!first) {
      if (in.at_eof()) return;
      if (in.fill(3) < 3 || in.data()[0] != 'B' || in.data()[1] != 'Z' || in.data()[2] != 'h')
        throw Failure(in.name() + ": trailing garbage after the bzip2 data");
    }
    first = false;
    if (in.fill(4) < 4) throw Failure(in.name() + ": truncated bzip2 header");
    const uint8_t* h = in.data();
    if (h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' || h[3] < '1' || h[3] > '9')
      throw Failure(in.name() + ": not in bzip2 format");
    const int level = h[3] - '0';
    in.consume(4);
    Bz2BlockDecoder dec(level);
    uint32_t combined = 0;
    int bit_offset = 0;  // bits of in.data()[0] already read
    for (;;) {
      // A block's coded size stays well under the window for any block size.
      in.fill(in.capacity());
      BitReader r(in.data(), in.avail(), static_cast<uint64_t>(bit_offset));
      if (!r.has(48)) throw Failure(in.name() + ": unexpected end of file");
      uint64_t magic = (static_cast<uint64_t>(r.get(24)) << 24) | r.get(24);
      if (magic == kBlockMagic) {
        uint32_t crc = 0;
        try {
          crc = dec.decode(r, out);
        } catch (const Failure& e) {
          throw Failure(in.name() + ": " + e.what());
        }
        combined = combine(combined, crc);
      } else if (magic == kEndMagic) {
        if (!r.has(32)) throw Failure(in.name() + ": unexpected end of file");
        if (r.get(32) != combined) throw Failure(in.name() + ": stream CRC check failed (corrupt data)");
        in.consume(static_cast<size_t>((r.pos() + 7) / 8));
        break;
      } else {
        throw Failure(in.name() + ": bad block header (corrupt data)");
      }
      in.consume(static_cast<size_t>(r.pos() / 8));
      bit_offset = static_cast<int>(r.pos() % 8);
      progress.update(in.consumed(), out.count());
    }
  }
}

}  // namespace zt
