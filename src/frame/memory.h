// Allocation wrapper and the two InitAlloc forms every stateful family uses.
#pragma once

#include <cstdint>

#include "frame/check.h"
#include "frame/core.h"

namespace veks {

// A count below 1 yields null without calling the core library.
inline void* allocate_bytes(int32_t bytes) { return bytes < 1 ? nullptr : vekMalloc(bytes); }

// First form: a failed allocation is StatusNoMemory and *out stays untouched;
// otherwise init(block) runs, the block is stored and StatusOk returned
// (init's own result is not surfaced, as the families of this form have
// inits that cannot fail on a fresh block).
template <class State, class Init>
Status init_alloc_first_form(State** out, int32_t bytes, Init&& init) {
  void* block = allocate_bytes(bytes);
  if (block == nullptr) return StatusNoMemory;
  State* state = static_cast<State*>(block);
  init(state);
  *out = state;
  return StatusOk;
}

// Second form: the block is stored even when null and init's result is
// returned, so a failed allocation surfaces as init's StatusNullPtr.
template <class State, class Init>
Status init_alloc_second_form(State** out, int32_t bytes, Init&& init) {
  State* state = static_cast<State*>(allocate_bytes(bytes));
  *out = state;
  return init(state);
}

}  // namespace veks
