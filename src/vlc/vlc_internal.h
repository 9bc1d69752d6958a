// Layouts of the variable-length coder's code table objects.
//
// Both tables sit at the first 32-byte-aligned address of the caller's block:
//
//   encoder:  [pad 0..31][EncodeHeader, 32-byte area][lengths: 2^k x u32][codes: R+1 x u32]
//   decoder:  [pad 0..31][DecodeHeader, 32-byte area][table: E entries of 8/16/32 bits]
//   tuple:    [pad 0..31][TupleHeader, 64-byte area ][table]
//
// The plain and tuple decoder specs share the magic; they are told apart by
// where their table starts (32 or 64 bytes after the header), which also
// keeps one from being used with the other's functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/platform.h"
#include "zeroro/vlc.h"

namespace veks::vlc {

constexpr uint32_t kEncodeMagic = 0x434D415F;
constexpr uint32_t kDecodeMagic = 0x434D4160;
constexpr int kMaxCodeBits = 32;

struct EncodeHeader {
  uint32_t* length_table;  // 2^k code lengths; 0 marks a value no record names
  int32_t value_offset;    // -smallest value (wrapping)
  int32_t length_table_bits;
  int32_t allocated;       // 1: from InitAlloc
  uint32_t magic;
  uint32_t value_range;    // R = largest - smallest; valid indices 0..R
};
static_assert(sizeof(EncodeHeader) <= 32, "encoder header fits its 32-byte area");

struct DecodeHeader {
  uint32_t magic;
  int32_t allocated;
  int32_t max_code_length;  // M, 1..32
  void* decode_table;       // header + 32 (plain) or header + 64 (tuple)
  int16_t entry_width;      // 8, 16 or 32
  // Some record's entries were written over by a later record (the codes are
  // not prefix-free); whole-code lookups then depend on bits past the code.
  int16_t codes_overlap;
  int32_t length_bits;      // binary digits of the widest level used
};
static_assert(sizeof(DecodeHeader) <= 32, "decoder header fits its 32-byte area");
static_assert(offsetof(DecodeHeader, magic) == 0 && offsetof(DecodeHeader, allocated) == 4,
              "the shared release reads the first two words");

struct TupleHeader {
  DecodeHeader base;
  int32_t g;  // elements per tuple, >= 1
  int32_t b;  // bits per magnitude, >= 1
  int32_t t;  // g * b, <= 31
};
static_assert(sizeof(TupleHeader) <= 64, "tuple header fits its 64-byte area");

constexpr uintptr_t kHeaderAlign = 32;
constexpr size_t kPlainTableOffset = 32;
constexpr size_t kTupleTableOffset = 64;

template <class H>
inline H* header_of(const void* block) {
  return reinterpret_cast<H*>(align_up(const_cast<uint8_t*>(static_cast<const uint8_t*>(block)),
                                       kHeaderAlign));
}

}  // namespace veks::vlc
