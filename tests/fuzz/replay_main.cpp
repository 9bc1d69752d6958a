// Replay driver: each seed, then many mutations of it (bit flips, byte
// changes, truncations, splices), all through the target. Deterministic.
// With arguments, replays the named files instead.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/test_data.h"
#include "fuzz_seeds.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(d.data(), d.size());
    }
    return 0;
  }
  // Every choice below draws from this one generator, so adding, removing or reordering a draw
  // changes all later mutants.
  zrtest::Rng rng(12345);
  auto seeds = zrfuzz::seeds();
  // The empty input runs as a seed too; of the edits below, only the insertion can make it grow.
  seeds.push_back({});
  size_t runs = 0;
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    for (int m = 0; m < 2000; ++m) {
      // Each mutant starts again from the whole seed, so damage builds up over one to four edits
      // and never across the 2000 rounds.
      std::vector<uint8_t> d = seed;
      int edits = 1 + static_cast<int>(rng.below(4));
      for (int e = 0; e < edits; ++e) {
        switch (rng.below(5)) {
          case 0:
            if (!d.empty()) d[rng.below(static_cast<uint32_t>(d.size()))] ^= static_cast<uint8_t>(1u << rng.below(8));
            break;
          case 1:
            if (!d.empty()) d[rng.below(static_cast<uint32_t>(d.size()))] = static_cast<uint8_t>(rng.next());
            break;
          case 2:
            // The new size is below the old one, so this drops at least one byte and may leave
            // none, which is why the edits check for an empty buffer.
            if (!d.empty()) d.resize(rng.below(static_cast<uint32_t>(d.size())));
            break;
          case 3:
            d.insert(d.begin() + (d.empty() ? 0 : rng.below(static_cast<uint32_t>(d.size()))),
                     static_cast<uint8_t>(rng.next()));
            break;
          default:
            if (d.size() > 4) {
              size_t a = rng.below(static_cast<uint32_t>(d.size())), b = rng.below(static_cast<uint32_t>(d.size()));
              // Copies one byte over another and puts 0xFF after it if there is room; inputs of
              // four bytes or fewer stay as they are.
              d[a] = d[b];
              if (a + 1 < d.size()) d[a + 1] = static_cast<uint8_t>(0xFF);
            }
        }
      }
      LLVMFuzzerTestOneInput(d.data(), d.size());
      ++runs;
    }
  }
  std::printf("%zu seeds, %zu mutated inputs\n", seeds.size(), runs);
  return 0;
}
