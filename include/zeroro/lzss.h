/* zeroro: lzss family (declarations land with the family). */
#ifndef ZERORO_LZSS_H
#define ZERORO_LZSS_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_LZSS_H */
