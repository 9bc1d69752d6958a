// LZO1X decoding that says where and why it stopped, as programs written
// for the common LZO library read the results: one stream, ending at its
// end-of-stream match (a far match of distance 16384); what came out is
// counted even on failure.
//
// Instruction bytes (t is the byte):
//   0..15 after a match with no trailing literals: a literal run of t + 3
//         (t = 0: 18 + 255 per zero byte + the next byte);
//   0..15 right after a literal run: a 3-byte match 2049..3072 back;
//   0..15 after a match's 1..3 trailing literals: a 2-byte match 1..1024 back;
//   16..31 far match (bit 3 adds 16384 to the distance; distance 16384 is
//         the end), 32..63 near match with a length field, 64..255 short
//         match of 3..8 bytes within 2048; the low two bits of the last
//         distance byte give the trailing literals (0..3).
// The first byte may be 18..255: a literal run of t - 17.
//
// The checked form tests, before each step, that its input bytes are
// there (with the next instruction's first bytes), that its output fits,
// and that a match reaches no further back than the output's start; the
// order of those tests decides which error a damaged stream reports.
#include <cstring>

#include "lzo2_compat.h"

namespace zlzo {

namespace {

enum class Stop { kNone, kInput, kOutput, kLookbehind };

template <bool kChecked>
int decode(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
  const uint8_t* ip = in;
  const uint8_t* const ip_end = in + in_len;
  uint8_t* op = out;
  uint8_t* const op_end = kChecked ? out + *out_len : nullptr;
  const uint8_t* m;
  size_t t;
  Stop stop = Stop::kNone;

  // Jumps out with the reason; the unchecked form never tests.
#define NEED_IN(n)                                                 \
  if (kChecked && static_cast<size_t>(ip_end - ip) < (n)) {        \
    stop = Stop::kInput;                                           \
    goto failed;                                                   \
  }
#define NEED_OUT(n)                                                \
  if (kChecked && static_cast<size_t>(op_end - op) < (n)) {        \
    stop = Stop::kOutput;                                          \
    goto failed;                                                   \
  }
#define BACK_OK(p)                                                 \
  if ((p) < out || (p) >= op) {                                    \
    stop = Stop::kLookbehind;                                      \
    goto failed;                                                   \
  }
  // A run of zero bytes extends a length by 255 each.
#define ZERO_RUN(base)                                             \
  while (*ip == 0) {                                               \
    t += 255;                                                      \
    ++ip;                                                          \
    if (kChecked && t > SIZE_MAX - 511) {                          \
      stop = Stop::kInput;                                         \
      goto failed;                                                 \
    }                                                              \
    NEED_IN(1);                                                    \
  }                                                                \
  t += (base) + *ip++;

  if (!kChecked && in_len == 0) {
    *out_len = 0;
    return kInputOverrun;
  }
  NEED_IN(1);
  if (*ip > 17) {
    t = *ip++ - 17u;
    if (t < 4) goto trailing;
    NEED_OUT(t);
    NEED_IN(t + 3);
    std::memcpy(op, ip, t);
    op += t;
    ip += t;
    goto after_run;
  }
  for (;;) {
    NEED_IN(3);
    t = *ip++;
    if (t >= 16) goto match;
    if (t == 0) {
      ZERO_RUN(15);
    }
    NEED_OUT(t + 3);
    NEED_IN(t + 6);
    std::memcpy(op, ip, t + 3);
    op += t + 3;
    ip += t + 3;
  after_run:
    t = *ip++;
    if (t >= 16) goto match;
    m = op - (1 + 0x0800) - (t >> 2) - (size_t{*ip++} << 2);
    BACK_OK(m);
    NEED_OUT(3);
    op[0] = m[0];
    op[1] = m[1];
    op[2] = m[2];
    op += 3;
    goto match_done;

    for (;;) {
    match:
      if (t >= 64) {
        m = op - 1 - ((t >> 2) & 7) - (size_t{*ip++} << 3);
        t = (t >> 5) - 1;
        BACK_OK(m);
        NEED_OUT(t + 2);
      } else if (t >= 32) {
        t &= 31;
        if (t == 0) {
          ZERO_RUN(31);
          NEED_IN(2);
        }
        m = op - 1 - ((ip[0] | (size_t{ip[1]} << 8)) >> 2);
        ip += 2;
        BACK_OK(m);
        NEED_OUT(t + 2);
      } else if (t >= 16) {
        m = op - ((t & 8) << 11);
        t &= 7;
        if (t == 0) {
          ZERO_RUN(7);
          NEED_IN(2);
        }
        m -= (ip[0] | (size_t{ip[1]} << 8)) >> 2;
        ip += 2;
        if (m == op) goto end_found;
        m -= 0x4000;
        BACK_OK(m);
        NEED_OUT(t + 2);
      } else {
        m = op - 1 - (t >> 2) - (size_t{*ip++} << 2);
        BACK_OK(m);
        NEED_OUT(2);
        op[0] = m[0];
        op[1] = m[1];
        op += 2;
        goto match_done;
      }
      // Byte by byte: a match may overlap what it writes.
      for (size_t k = 0; k < t + 2; ++k) op[k] = m[k];
      op += t + 2;
    match_done:
      t = ip[-2] & 3u;
      if (t == 0) break;
    trailing:
      NEED_OUT(t);
      NEED_IN(t + 3);
      for (size_t k = 0; k < t; ++k) op[k] = ip[k];
      op += t;
      ip += t;
      t = *ip++;
    }
  }
#undef NEED_IN
#undef NEED_OUT
#undef BACK_OK
#undef ZERO_RUN

end_found:
  *out_len = static_cast<size_t>(op - out);
  return ip == ip_end ? kOk : (ip < ip_end ? kInputNotConsumed : kInputOverrun);
failed:
  *out_len = static_cast<size_t>(op - out);
  return stop == Stop::kInput ? kInputOverrun : stop == Stop::kOutput ? kOutputOverrun : kLookbehindOverrun;
}

}  // namespace

int decode_checked(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
  return decode<true>(in, in_len, out, out_len);
}

int decode_trusted(const uint8_t* in, size_t in_len, uint8_t* out, size_t* out_len) {
  return decode<false>(in, in_len, out, out_len);
}

}  // namespace zlzo
