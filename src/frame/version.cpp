/*
 * Hands callers a pointer to one constant version record in static storage, not to be freed.
 */
#include "frame/platform.h"

namespace {
constexpr LibraryVersion kVersion = {
    6, 1, 137, 714, {'v', '8', '\0', '\0'}, "zeroro8-6.1.dll", "6.1 build 137.16", "Apr 29 2009",
};
}  // namespace

ZR_EXPORT const LibraryVersion* zozovGetLibVersion(void) noexcept { return &kVersion; }
