// One-line argument checks for entry points. Checks run in the library-wide
// order: null pointers, then sizes, then enumerations, then the state's stage.
#pragma once

#include <cstdint>

#include "zeroro/base.h"

#define ZR_RETURN_IF(cond, status) \
  do {                             \
    if (__builtin_expect(!!(cond), 0)) return (status); \
  } while (0)

#define ZR_CHECK_NULL(p) ZR_RETURN_IF((p) == nullptr, StatusNullPtr)

// Propagate a negative status from an inner call.
#define ZR_RETURN_IF_ERROR(expr)      \
  do {                                \
    const Status zr_s_ = (expr);      \
    if (zr_s_ < 0) return zr_s_;      \
  } while (0)
