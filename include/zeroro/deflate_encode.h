/* zeroro: deflate_encode family (declarations land with the family). */
#ifndef ZERORO_DEFLATE_ENCODE_H
#define ZERORO_DEFLATE_ENCODE_H

#include "base.h"
#include "lz77.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_DEFLATE_ENCODE_H */
