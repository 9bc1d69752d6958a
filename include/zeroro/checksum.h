/* zeroro: Adler-32, CRC-32, CRC-32C and the bzip2 CRC. */
#ifndef ZERORO_CHECKSUM_H
#define ZERORO_CHECKSUM_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* Each updates the running value *sum over src[0..len-1] in place, so a long
 * stream can be checked in pieces. */

/* Adler-32 (zlib). A fresh value is 1. *sum null: StatusNullPtr.
 * src null: *sum = 1 whatever len is, StatusOk. No length check: len <= 0
 * processes nothing but still reduces both halves of *sum modulo 65521. */
ZERORO_API Status veksAdler32_8u(const uint8_t* src, int32_t len, uint32_t* sum) ZERORO_NOEXCEPT;

/* CRC-32 (gzip), finished value; a fresh value is 0.
 * StatusNullPtr for a null src or sum; StatusBadSize for len < 1. */
ZERORO_API Status veksCRC32_8u(const uint8_t* src, int32_t len, uint32_t* crc) ZERORO_NOEXCEPT;

/* CRC-32C on the raw register: no inversion on entry or exit (start from
 * 0xFFFFFFFF and invert the result for the conventional value).
 * len is unsigned; StatusBadSize only for len == 0. */
ZERORO_API Status veksCRC32C_8u(const uint8_t* src, uint32_t len, uint32_t* crc) ZERORO_NOEXCEPT;

/* bzip2 block CRC (most significant bit first), finished value; fresh 0.
 * Checks as veksCRC32_8u. */
ZERORO_API Status veksCRC32_BZ2_8u(const uint8_t* src, int32_t len, uint32_t* crc) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_CHECKSUM_H */
