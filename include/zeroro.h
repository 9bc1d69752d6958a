/*
 * zeroro — data-compression primitives with a plain C interface.
 *
 * Every entry point is a C function over caller-owned buffers and
 * caller-allocated state objects; each returns a Status (0 success,
 * negative error, positive warning). Stream functions take the address of
 * the caller's buffer pointer and of its remaining length and advance both
 * in place on success and on warnings.
 *
 * This umbrella header includes one header per family.
 */
#ifndef ZERORO_H
#define ZERORO_H

#include "zeroro/base.h"
#include "zeroro/checksum.h"
#include "zeroro/lz77.h"
#include "zeroro/deflate_encode.h"
#include "zeroro/deflate_decode.h"
#include "zeroro/accel.h"
#include "zeroro/blocksort_transform.h"
#include "zeroro/blocksort_entropy.h"
#include "zeroro/huffman.h"
#include "zeroro/lzo.h"
#include "zeroro/lzss.h"
#include "zeroro/vlc.h"
#include "zeroro/interval.h"

#endif /* ZERORO_H */
