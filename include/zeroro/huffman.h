/* zeroro: huffman family (declarations land with the family). */
#ifndef ZERORO_HUFFMAN_H
#define ZERORO_HUFFMAN_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

ZERORO_EXTERN_C_END

#endif /* ZERORO_HUFFMAN_H */
