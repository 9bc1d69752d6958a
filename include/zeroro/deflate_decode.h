/* zeroro: deflate_decode family (declarations land with the family). */
#ifndef ZERORO_DEFLATE_DECODE_H
#define ZERORO_DEFLATE_DECODE_H

#include "base.h"
#include "lz77.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_DEFLATE_DECODE_H */
