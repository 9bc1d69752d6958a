/* Compiled as strict C99: the public header must not need C++. */
#include <stdio.h>
#include <string.h>

#include "zeroro.h"

int main(void) {
    const LibraryVersion* v = zozovGetLibVersion();
    LZ77Pair pair;
    pair.length = 3;
    pair.offset = 1;
    if (v == NULL || v != zozovGetLibVersion()) return 1;
    if (v->versionMajor != 6 || strcmp(v->versionText, "6.1 build 137.16") != 0) return 2;
    if (StatusOk != 0 || StatusStreamEnd != 34 || pair.length != 3) return 3;
    printf("%s %s\n", v->fileName, v->versionText);
    return 0;
}
