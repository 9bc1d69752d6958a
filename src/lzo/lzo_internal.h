// What the LZO encoder and decoders share: format constants, the hash
// tables, and the encoder state layout.
//
// Encoder state, placed at the caller's block rounded up to 4 bytes (the
// reported sizes leave at least 3 bytes of slack for that):
//
//   +--------------------+  EncodeStateHeader (16 bytes)
//   | method, workerCount, workerCapacity, recordCount
//   +--------------------+
//   | WorkerRecord 0     |  streamLength + 16,384 position entries
//   | ...                |  (recordCount records; 1 for the single method)
//   +--------------------+
//   | output buffer 0    |  parallel method only: recordCount buffers of
//   | ...                |  workerCapacity bytes each, located by computation
//   +--------------------+
//
// No pointers are stored, so the layout is the same for 32- and 64-bit
// builds and the state never points into itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zeroro/lzo.h"

namespace veks::lzo {

inline constexpr uint32_t kHashBits = 14;
inline constexpr uint32_t kTableEntries = 1u << kHashBits;  // 16,384
inline constexpr uint32_t kHashMask = kTableEntries - 1;
inline constexpr uint32_t kMaxWorkers = 32;       // the container byte holds 1..32 chunks
inline constexpr uint32_t kMinChunkBytes = 256;   // smaller shares are coded as one stream
inline constexpr uint32_t kMaxDistance = 49151;   // farthest reach of the 16..31 forms
inline constexpr uint32_t kNearDistance = 2048;   // reach of the 64..255 forms
inline constexpr uint32_t kMidDistance = 16384;   // reach of the 32..63 forms
inline constexpr uint32_t kSingleStateBytes = 65560;
inline constexpr uint32_t kParallelPerWorkerBytes = 65615;  // record + the bound's 67
inline constexpr uint32_t kParallelHeaderBytes = 12;
inline constexpr uint32_t kEmptyEntry = 0xFFFFFFFFu;  // never passes the candidate check
inline constexpr uint8_t kEndMarker[3] = {0x11, 0x00, 0x00};

// Worst-case stream length for n input bytes: n + n/16 + 67.
constexpr uint64_t stream_bound(uint64_t n) { return n + n / 16 + 67; }

// Four blocks of 256 15-bit values from the generator
// x <- x * 214013 + 2531011 (mod 2^32), x0 = 1, value (x >> 16) & 0x7FFF.
struct LZOHashTables {
  uint16_t t[1024];
};
constexpr LZOHashTables make_lzo_hash_tables() {
  LZOHashTables h{};
  uint32_t x = 1;
  for (int i = 0; i < 1024; ++i) {
    x = x * 214013u + 2531011u;
    h.t[i] = static_cast<uint16_t>((x >> 16) & 0x7FFF);
  }
  return h;
}
inline constexpr LZOHashTables kLZOHashTables = make_lzo_hash_tables();
static_assert(kLZOHashTables.t[0] == 41 && kLZOHashTables.t[1] == 18467 &&
              kLZOHashTables.t[2] == 6334 && kLZOHashTables.t[3] == 26500);

struct EncodeStateHeader {
  int32_t method;           // LZOMethodSingle or LZOMethodParallel
  int32_t workerCount;      // workers of the last parallel region (Init: recordCount)
  uint32_t workerCapacity;  // bytes per worker buffer: stream_bound(L of Init)
  uint32_t recordCount;     // records (and buffers) the block holds; caps the region
};

struct WorkerRecord {
  uint32_t streamLength;                // chunk stream length without the end marker
  uint32_t positionTable[kTableEntries];  // offsets from the block start; kEmptyEntry = none
};

inline constexpr uint32_t kAlignSlack = alignof(WorkerRecord) - 1;
static_assert(alignof(EncodeStateHeader) == 4 && alignof(WorkerRecord) == 4);
static_assert(sizeof(EncodeStateHeader) + sizeof(WorkerRecord) + kAlignSlack <= kSingleStateBytes);
// Per worker the parallel size reserves 65,548 bytes beside the buffer, and 12 in all.
static_assert(sizeof(WorkerRecord) + 67 <= kParallelPerWorkerBytes);
static_assert(sizeof(EncodeStateHeader) + kAlignSlack <=
              kParallelHeaderBytes + (kParallelPerWorkerBytes - 67 - sizeof(WorkerRecord)));

// True when src[0..src_bytes-1] is exactly one LZO1X stream that the safe
// decoder accepts (whatever the output size); reads only.
bool parses_as_one_stream(const uint8_t* src, size_t src_bytes);
// The decoders' dispatch for input that opens with a byte of 128 or more
// (src_bytes >= 1): true to read it as a chunk container, false as streams.
bool may_be_container(const uint8_t* src, size_t src_bytes);

}  // namespace veks::lzo
