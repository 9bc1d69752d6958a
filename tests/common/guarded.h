// A buffer placed against inaccessible pages so that a read or write one
// byte past either end faults at once (even without a sanitizer).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zrtest {

class GuardedBuffer {
 public:
  // at_end: the data ends exactly at the upper guard page (over-runs fault);
  // otherwise it starts exactly at the lower guard page (under-runs fault).
  explicit GuardedBuffer(size_t bytes, bool at_end = true) : size_(bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (bytes + page_ - 1) / page_ * page_;
    total_ = body + 2 * page_;
    void* m = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<uint8_t*>(m);
    if (body) mprotect(base_ + page_, body, PROT_READ | PROT_WRITE);
    data_ = at_end ? base_ + page_ + body - bytes : base_ + page_;
  }
  GuardedBuffer(const uint8_t* src, size_t bytes, bool at_end = true) : GuardedBuffer(bytes, at_end) {
    if (bytes) std::memcpy(data_, src, bytes);
  }
  ~GuardedBuffer() { munmap(base_, total_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Makes the contents read-only (a decoder must not write its source).
  void protect() {
    const size_t body = total_ - 2 * page_;
    if (body) mprotect(base_ + page_, body, PROT_READ);
  }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, page_ = 0, total_ = 0;
};

}  // namespace zrtest
