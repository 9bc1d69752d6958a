// .lzo files in the lzop layout: magic, a header with its own Adler-32,
// then blocks of up to 256 KiB, each with its uncompressed and compressed
// sizes and checksums; a zero length ends the file. A block that does not
// shrink is stored as it is. Blocks are independent, so compression codes
// several at once and writes them in order (same output for any thread count).
#include <cstring>
#include <vector>

#include "cli/engines.h"
#include "cli/formats.h"

namespace zt {

namespace {

// The first nine bytes of a file. The header checksum starts after them, on both the writing and
// the reading side.
constexpr uint8_t kMagic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};
// The last block of a file may be shorter. 600 KiB of input becomes blocks of 256, 256 and 88 KiB.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr uint32_t kMaxBlockBytes = 64u << 20;  // the largest block lzop writes

// Header flag bits. Those ending in D announce checksums of the uncompressed bytes, those ending
// in C checksums of the compressed bytes. The reader refuses kMultipart, kHFilter and kHCrc32.
enum : uint32_t {
  kAdler32D = 0x1,
  kAdler32C = 0x2,
  kHExtraField = 0x40,
  kCrc32D = 0x100,
  kCrc32C = 0x200,
  kMultipart = 0x400,
  kHFilter = 0x800,
  kHCrc32 = 0x1000,
};

constexpr uint8_t kMethodLzo1x1 = 1, kMethodLzo1x15 = 2, kMethodLzo1x999 = 3;

void put_be16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// One slot per thread, reused from batch to batch. data holds compressed bytes, or the raw bytes
// when stored is set.
struct CodedBlock {
  std::vector<uint8_t> data;
  uint32_t raw_len = 0, adler = 0;
  bool stored = false;
};

// Runs on several threads at once, so it touches nothing but its own input range and its own slot.
void code_block(const uint8_t* p, size_t n, CodedBlock& b) {
  b.raw_len = static_cast<uint32_t>(n);
  b.adler = adler32_update(1, p, n);
  // Sized for the worst case first, because incompressible input can grow; it is cut to the real
  // length afterwards.
  b.data.resize(lzo_compress_bound(n));
  size_t c = lzo_compress(p, n, b.data.data(), b.data.size());
  // Equal length must count as stored too: the reader recognises a stored block only by its two
  // sizes being the same.
  b.stored = c >= n;
  if (b.stored) b.data.assign(p, p + n);
  else b.data.resize(c);
}

// Returns a pointer to n buffered bytes without consuming them. It stays good until the next fill,
// which may move the window. n must not exceed the input's buffer, or a long file would be
// reported as ended.
const uint8_t* need(Input& in, size_t n) {
  if (in.fill(n) < n) throw Failure(in.name() + ": unexpected end of file");
  return in.data();
}

// Consumes four big-endian bytes and, when header_sum is given, folds them into that running
// Adler-32.
uint32_t take_be32(Input& in, uint32_t* header_sum = nullptr) {
  const uint8_t* p = need(in, 4);
  uint32_t v = load_be32(p);
  if (header_sum) *header_sum = adler32_update(*header_sum, p, 4);
  in.consume(4);
  return v;
}

}  // namespace

void compress_lzop(Input& in, ByteSink& raw_out, const JobOptions& opt, Progress& progress) {
  CountingSink out(raw_out);
  std::string h;
  put_be16(h, 0x1030);  // format version written
  put_be16(h, 0x2080);  // codec version
  put_be16(h, 0x0940);  // version needed to extract
  h.push_back(static_cast<char>(kMethodLzo1x1));
  // The level is only recorded here, clamped to 1..9 (0 becomes 1, 12 becomes 9); code_block does
  // not receive it.
  h.push_back(static_cast<char>(opt.level < 1 ? 1 : opt.level > 9 ? 9 : opt.level));
  put_be32(h, kAdler32D | kAdler32C);
  put_be32(h, opt.mode);
  // Times before 1970 are written as 0. The low 32 bits go first and the high 32 bits follow, as
  // two separate fields.
  uint64_t mtime = opt.mtime > 0 ? static_cast<uint64_t>(opt.mtime) : 0;
  put_be32(h, static_cast<uint32_t>(mtime));
  put_be32(h, static_cast<uint32_t>(mtime >> 32));
  // The length is stored in one byte, so longer names are cut to 255 bytes.
  std::string name = opt.stored_name.substr(0, 255);
  h.push_back(static_cast<char>(name.size()));
  h += name;
  // Covers everything collected in h so far, which leaves out the magic.
  put_be32(h, adler32_update(1, reinterpret_cast<const uint8_t*>(h.data()), h.size()));
  out.put(kMagic, sizeof kMagic);
  out.put(reinterpret_cast<const uint8_t*>(h.data()), h.size());

  const int threads = opt.threads < 1 ? 1 : opt.threads;
  std::vector<std::vector<uint8_t>> raw(threads);
  std::vector<CodedBlock> coded(threads);
  for (;;) {
    int count = 0;
    for (; count < threads; ++count) {
      size_t avail = in.fill(kBlockBytes);
      if (avail == 0) break;
      // fill may return more than one block, since the window can be larger, so the surplus stays
      // buffered for the next slot.
      size_t take = avail < kBlockBytes ? avail : kBlockBytes;
      raw[count].assign(in.data(), in.data() + take);
      in.consume(take);
    }
    if (count == 0) break;
    // The last batch may fill fewer slots than there are threads; only the first count are coded
    // and written, so older contents in the rest never reach the output.
    run_parallel(count, count, [&](int i, int) { code_block(raw[i].data(), raw[i].size(), coded[i]); });
    for (int i = 0; i < count; ++i) {
      const CodedBlock& b = coded[i];
      std::string bh;
      put_be32(bh, b.raw_len);
      put_be32(bh, static_cast<uint32_t>(b.data.size()));
      put_be32(bh, b.adler);
      // A stored block carries no compressed checksum, and the reader skips the field under the
      // same condition.
      if (!b.stored) put_be32(bh, adler32_update(1, b.data.data(), b.data.size()));
      out.put(reinterpret_cast<const uint8_t*>(bh.data()), bh.size());
      out.put(b.data.data(), b.data.size());
    }
    progress.update(in.consumed(), out.count());
  }
  // Read back as an uncompressed length of 0. Empty input gives a header followed directly by this
  // marker.
  static const uint8_t kEnd[4] = {0, 0, 0, 0};
  out.put(kEnd, 4);
}

void decompress_lzop(Input& in, ByteSink& raw_out, Progress& progress) {
  CountingSink out(raw_out);
  if (in.fill(sizeof kMagic) < sizeof kMagic || std::memcmp(in.data(), kMagic, sizeof kMagic) != 0)
    throw Failure(in.name() + ": not in lzop format");
  in.consume(sizeof kMagic);
  uint32_t hsum = 1;
  // Reads n bytes as a big-endian number and adds them to hsum, so even ignored fields must pass
  // through here. Bytes 09 40 give 0x0940. n is at most 4, which fits the result.
  auto take_header = [&](size_t n) {
    const uint8_t* p = need(in, n);
    hsum = adler32_update(hsum, p, n);
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    in.consume(n);
    return v;
  };
  const uint32_t version = take_header(2);
  take_header(2);
  // Headers older than 0x0940 lack this field, the level and the high half of the time; reading
  // them anyway would shift every later field.
  uint32_t needed = version >= 0x0940 ? take_header(2) : 0;
  if (needed > 0x1030) throw Failure(in.name() + ": needs a newer lzop format version");
  const uint32_t method = take_header(1);
  if (version >= 0x0940) take_header(1);  // level
  const uint32_t flags = take_header(4);
  if (method != kMethodLzo1x1 && method != kMethodLzo1x15 && method != kMethodLzo1x999)
    throw Failure(in.name() + ": unsupported compression method " + std::to_string(method));
  if (flags & kHFilter) throw Failure(in.name() + ": files with a filter are not supported");
  if (flags & kMultipart) throw Failure(in.name() + ": multipart files are not supported");
  if (flags & kHCrc32) throw Failure(in.name() + ": header CRC-32 is not supported");
  take_header(4);  // mode
  take_header(4);  // mtime
  if (version >= 0x0940) take_header(4);
  const uint32_t name_len = take_header(1);
  // The stored name is dropped, but its bytes still count towards the checksum.
  for (uint32_t i = 0; i < name_len; ++i) take_header(1);
  const uint32_t expected_hsum = hsum;
  if (take_be32(in) != expected_hsum) throw Failure(in.name() + ": header checksum error (corrupt data)");
  // The extra field has its own Adler-32 over its length and contents. It is skipped byte by byte,
  // so its length is not bound by the window size.
  if (flags & kHExtraField) {
    uint32_t xsum = 1;
    uint32_t len = take_be32(in, &xsum);
    for (uint32_t i = 0; i < len; ++i) {
      xsum = adler32_update(xsum, need(in, 1), 1);
      in.consume(1);
    }
    if (take_be32(in) != xsum) throw Failure(in.name() + ": extra field checksum error (corrupt data)");
  }

  std::vector<uint8_t> raw, packed;
  for (;;) {
    const uint32_t raw_len = take_be32(in);
    if (raw_len == 0) break;
    const uint32_t packed_len = take_be32(in);
    // Checked before the buffers are resized, so a corrupt length cannot ask for more than 64 MiB.
    if (raw_len > kMaxBlockBytes || packed_len > raw_len || packed_len == 0)
      throw Failure(in.name() + ": bad block sizes (corrupt data)");
    uint32_t adler_d = 0, crc_d = 0, adler_c = 0, crc_c = 0;
    // The fields have a fixed order: uncompressed Adler-32 and CRC-32, then the compressed pair.
    // Each is present only if its flag is set.
    if (flags & kAdler32D) adler_d = take_be32(in);
    if (flags & kCrc32D) crc_d = take_be32(in);
    const bool stored = packed_len == raw_len;
    if (!stored && (flags & kAdler32C)) adler_c = take_be32(in);
    if (!stored && (flags & kCrc32C)) crc_c = take_be32(in);
    packed.resize(packed_len);
    // A block may be larger than the input window, so it is gathered in pieces. With a 1 MiB
    // window, a 3 MiB block takes several rounds.
    for (size_t got = 0; got < packed_len;) {
      size_t avail = in.fill(packed_len - got);
      if (avail == 0) throw Failure(in.name() + ": unexpected end of file");
      size_t take = avail < packed_len - got ? avail : packed_len - got;
      std::memcpy(packed.data() + got, in.data(), take);
      in.consume(take);
      got += take;
    }
    if (!stored && (flags & kAdler32C) && adler32_update(1, packed.data(), packed_len) != adler_c)
      throw Failure(in.name() + ": compressed block checksum error (corrupt data)");
    if (!stored && (flags & kCrc32C) && crc32_update(0, packed.data(), packed_len) != crc_c)
      throw Failure(in.name() + ": compressed block checksum error (corrupt data)");
    if (stored) {
      // Swapping avoids a copy, and the checks below can use raw in both cases. The swap after the
      // write hands the buffers back.
      raw.swap(packed);
    } else {
      raw.resize(raw_len);
      try {
        lzo_decompress(packed.data(), packed_len, raw.data(), raw_len);
      } catch (const Failure& e) {
        throw Failure(in.name() + ": " + e.what());
      }
    }
    if ((flags & kAdler32D) && adler32_update(1, raw.data(), raw_len) != adler_d)
      throw Failure(in.name() + ": checksum error (corrupt data)");
    if ((flags & kCrc32D) && crc32_update(0, raw.data(), raw_len) != crc_d)
      throw Failure(in.name() + ": checksum error (corrupt data)");
    // A block goes out only after its checks pass, but blocks before a corrupt one have already
    // reached the sink.
    out.put(raw.data(), raw_len);
    if (stored) raw.swap(packed);
    progress.update(in.consumed(), out.count());
  }
  if (!in.at_eof()) throw Failure(in.name() + ": trailing data after the lzop data");
}

}  // namespace zt
