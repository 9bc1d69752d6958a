// What the LZO-compatible library's files share: its result codes (the
// values programs built for the common LZO library compare with) and the
// LZO1X decoders.
#pragma once

#include <cstddef>
#include <cstdint>

// The entry points programs bind to by name (the build hides the rest).
#define ZLZO_API __attribute__((visibility("default")))

namespace zlzo {

enum Result {
  kOk = 0,
  kError = -1,
  kOutOfMemory = -2,
  kNotCompressible = -3,
  kInputOverrun = -4,
  kOutputOverrun = -5,
  kLookbehindOverrun = -6,
  kEofNotFound = -7,
  kInputNotConsumed = -8,
  kNotYetImplemented = -9,
  kInvalidArgument = -10,
};

// One LZO1X stream from in[0..in_len) into out. The checked form keeps
// every read inside the input and every write inside out[0..*out_len);
// the trusted form assumes a good stream and an output large enough. Both
// store in *out_len the bytes written, also on failure.
int decode_checked(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);
int decode_trusted(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len);

}  // namespace zlzo
