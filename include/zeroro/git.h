/* zeroro: git family (declarations land with the family). */
#ifndef ZERORO_GIT_H
#define ZERORO_GIT_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_GIT_H */
