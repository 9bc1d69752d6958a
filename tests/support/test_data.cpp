/*
 * Builds byte inputs, either generated from a seed or read from the corpus folder. Each seeded
 * generator starts its own Rng, so calls share no state and may come in any order. A folder or
 * file that cannot be opened gives an empty result, not an error. standard_inputs joins both
 * sources: fixed generated inputs first, then one entry per name from corpus_files, so its length
 * depends on the folder.
 */
#include "support/test_data.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zrtest {

std::string corpus_dir() { return ZERORO_CORPUS_DIR; }

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  std::error_code ec;
  if (!std::filesystem::is_directory(corpus_dir(), ec)) return names;
  for (const auto& e : std::filesystem::directory_iterator(corpus_dir(), ec)) {
    if (e.is_regular_file(ec)) names.push_back(e.path().filename().string());
  }
  // Directory iteration has no specified order; sorting keeps the order of inputs the same between
  // runs.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes read_file(const std::string& path, size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  Bytes out;
  if (!in) return out;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The cut comes after the whole file has been read, so max_bytes limits the result and not the
  // reading.
  if (max_bytes != 0 && out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

Bytes read_corpus_file(const std::string& name, size_t max_bytes) {
  return read_file(corpus_dir() + "/" + name, max_bytes);
}

Bytes random_bytes(size_t n, uint32_t seed) {
  Rng r(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(r.next() >> 24);
  return out;
}

Bytes text_like(size_t n, uint32_t seed) {
  static const char* const words[] = {"the ", "of ", "and ", "compression ", "data ", "stream ",
                                      "block ", "a ", "to ", "in ", "window ", "match ",
                                      "literal ", "code ", "length ", "\n", ", ", ". "};
  Rng r(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const char* w = words[r.below(sizeof(words) / sizeof(words[0]))];
    // The last word may be cut short so that the size is exactly n.
    for (; *w && out.size() < n; ++w) out.push_back(static_cast<uint8_t>(*w));
  }
  return out;
}

Bytes skewed_bytes(size_t n, int alphabet, uint32_t seed) {
  Rng r(seed);
  Bytes out(n);
  for (auto& b : out) {
    // Minimum of two draws skews towards small symbols.
    uint32_t a = r.below(static_cast<uint32_t>(alphabet));
    uint32_t c = r.below(static_cast<uint32_t>(alphabet));
    // With an alphabet of 20, symbol 0 comes up in 39 of 400 pairs and symbol 19 in only 1.
    b = static_cast<uint8_t>(std::min(a, c));
  }
  return out;
}

Bytes runs(size_t n, uint32_t seed) {
  Rng r(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    uint8_t v = static_cast<uint8_t>(r.below(4) * 60);
    // The inner draw picks the range: one run in eight may reach 700 bytes, the others 1 to 6.
    size_t len = 1 + r.below(r.below(8) == 0 ? 700 : 6);
    for (size_t i = 0; i < len && out.size() < n; ++i) out.push_back(v);
  }
  return out;
}

Bytes repeated(const Bytes& unit, size_t total) {
  Bytes out;
  out.reserve(total);
  while (out.size() < total) out.push_back(unit[out.size() % unit.size()]);
  return out;
}

std::vector<NamedInput> standard_inputs(size_t corpus_max_bytes) {
  std::vector<NamedInput> v;
  v.push_back({"empty", {}});
  v.push_back({"one_byte", {0x41}});
  v.push_back({"zeros_100k", Bytes(100000, 0)});
  v.push_back({"random_64k", random_bytes(65536, 1)});
  v.push_back({"text_200k", text_like(200000, 2)});
  v.push_back({"skewed_50k", skewed_bytes(50000, 20, 3)});
  v.push_back({"runs_80k", runs(80000, 4)});
  for (const auto& name : corpus_files()) {
    v.push_back({"corpus_" + name, read_corpus_file(name, corpus_max_bytes)});
  }
  return v;
}

}  // namespace zrtest
