/* zeroro: accel family (declarations land with the family). */
#ifndef ZERORO_ACCEL_H
#define ZERORO_ACCEL_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_ACCEL_H */
