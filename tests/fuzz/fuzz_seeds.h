// A fuzz target lists seeds with ZR_FUZZ_SEEDS(...) so the replay driver has
// inputs without a corpus directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zrfuzz {
// Seeds registered by the target (built by the target, e.g. by compressing
// sample data with the library's own encoder).
std::vector<std::vector<uint8_t>> seeds();
}  // namespace zrfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
