// A buffer placed against inaccessible pages so that a read or write one
// byte past either end faults at once (even without a sanitizer).
#pragma once

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// <windows.h> defines these as empty words; tests use them as names.
#undef near
#undef far
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zrtest {

// Page-granular memory: reserved inaccessible, then opened read-write or
// read-only. Null when the system has no room for it.
namespace pages {
#if defined(_WIN32)
inline size_t size() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwPageSize;
}
inline void* reserve(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }
inline void open_rw(void* p, size_t bytes) { VirtualAlloc(p, bytes, MEM_COMMIT, PAGE_READWRITE); }
inline void make_read_only(void* p, size_t bytes) {
  DWORD old;
  VirtualProtect(p, bytes, PAGE_READONLY, &old);
}
inline void release(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }
// Zero-filled and read-only, taking no memory until touched.
inline void* zeros(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY); }
#else
inline size_t size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
inline void* reserve(size_t bytes) {
  void* m = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return m == MAP_FAILED ? nullptr : m;
}
inline void open_rw(void* p, size_t bytes) { mprotect(p, bytes, PROT_READ | PROT_WRITE); }
inline void make_read_only(void* p, size_t bytes) { mprotect(p, bytes, PROT_READ); }
inline void release(void* p, size_t bytes) { munmap(p, bytes); }
inline void* zeros(size_t bytes) {
  void* m = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return m == MAP_FAILED ? nullptr : m;
}
#endif
}  // namespace pages

class GuardedBuffer {
 public:
  // at_end: the data ends exactly at the upper guard page (over-runs fault);
  // otherwise it starts exactly at the lower guard page (under-runs fault).
  explicit GuardedBuffer(size_t bytes, bool at_end = true) : size_(bytes) {
    page_ = pages::size();
    const size_t body = (bytes + page_ - 1) / page_ * page_;
    total_ = body + 2 * page_;
    void* m = pages::reserve(total_);
    if (!m) throw std::runtime_error("cannot reserve pages");
    base_ = static_cast<uint8_t*>(m);
    if (body) pages::open_rw(base_ + page_, body);
    data_ = at_end ? base_ + page_ + body - bytes : base_ + page_;
  }
  GuardedBuffer(const uint8_t* src, size_t bytes, bool at_end = true) : GuardedBuffer(bytes, at_end) {
    if (bytes) std::memcpy(data_, src, bytes);
  }
  ~GuardedBuffer() { pages::release(base_, total_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Makes the contents read-only (a decoder must not write its source).
  void protect() {
    const size_t body = total_ - 2 * page_;
    if (body) pages::make_read_only(base_ + page_, body);
  }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0, page_ = 0, total_ = 0;
};

}  // namespace zrtest
