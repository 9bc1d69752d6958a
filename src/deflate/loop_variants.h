// Builds of the deflate family's hot loops, chosen at run time. The library
// targets baseline x86-64, where a shift or mask by a register count takes
// several instructions; a BMI2 build of the same loop does each in one
// (shlx/shrx/bzhi), which the bit readers and writers do on every symbol.
//
// A user compiles the loop twice from the same inline source, once plainly
// and once in a function marked ZR_TARGET_BMI2, and picks one through
// best_loop_variant(cpu_features()) when the library is loaded. Both builds
// produce identical results; tests run each on the same inputs. Without
// ZERORO_SIMD (or off x86) only the portable build exists.
#pragma once

#include "frame/cpu.h"

#if defined(ZERORO_SIMD) && (defined(__x86_64__) || defined(__i386__))
#define ZR_HAVE_BMI2_LOOPS 1
#define ZR_TARGET_BMI2 __attribute__((target("bmi2")))
#endif

namespace veks::deflate {

enum class LoopVariant : int { kPortable = 0, kBmi2 = 1 };

// Whether this build has the variant and the CPU can run it.
inline bool loop_variant_usable(LoopVariant v, const CpuFeatures& f) {
  if (v == LoopVariant::kPortable) return true;
#if defined(ZR_HAVE_BMI2_LOOPS)
  return f.bmi2;
#else
  (void)f;
  return false;
#endif
}

inline LoopVariant best_loop_variant(const CpuFeatures& f) {
  return loop_variant_usable(LoopVariant::kBmi2, f) ? LoopVariant::kBmi2 : LoopVariant::kPortable;
}

}  // namespace veks::deflate
