/* zeroro: lzo family (declarations land with the family). */
#ifndef ZERORO_LZO_H
#define ZERORO_LZO_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_LZO_H */
