/* zeroro: blocksort_entropy family (declarations land with the family). */
#ifndef ZERORO_BLOCKSORT_ENTROPY_H
#define ZERORO_BLOCKSORT_ENTROPY_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_BLOCKSORT_ENTROPY_H */
