/* zeroro: blocksort_transform family (declarations land with the family). */
#ifndef ZERORO_BLOCKSORT_TRANSFORM_H
#define ZERORO_BLOCKSORT_TRANSFORM_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_BLOCKSORT_TRANSFORM_H */
