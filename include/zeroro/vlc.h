/* zeroro: vlc family (declarations land with the family). */
#ifndef ZERORO_VLC_H
#define ZERORO_VLC_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_VLC_H */
