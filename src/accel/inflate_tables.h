// The accelerator's decoding tables are the decoder's 10-bit two-level
// HuffTables (deflate/inflate_tables.h): the public InflateState's table
// area holds exactly one, so this layout stays while the decoder's own fast
// tables change. The names the accelerator uses, in its namespace.
#pragma once

#include "deflate/inflate_tables.h"

namespace veks::accel {

using deflate::HuffTables;
using deflate::build_huff_tables;
using deflate::dist_extra;
using deflate::entry_bits;
using deflate::entry_is_length;
using deflate::entry_length_extra;
using deflate::entry_value;
using deflate::fill_invalid_tables;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kDistExtraLink;
using deflate::kFixedHuffTables;
using deflate::kLengthBase;
using deflate::kLengthExtra;
using deflate::kLitBitsMask;
using deflate::kLitKindEnd;
using deflate::kLitKindLink;
using deflate::kLitKindLiteral;
using deflate::kLitKindMask;
using deflate::kMaxMatchLength;
using deflate::kRootBits;
using deflate::kRootEntries;
using deflate::lookup_dist;
using deflate::lookup_litlen;
using deflate::low_bits;

}  // namespace veks::accel
