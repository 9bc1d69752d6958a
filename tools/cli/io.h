// Streaming file input and output over fixed buffers, so the tool runs in
// constant memory for inputs of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt {

// One line for the user, naming the file and the problem.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receives output bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void put(const uint8_t* p, size_t n) = 0;
};

// Counts and forwards.
class CountingSink : public ByteSink {
 public:
  explicit CountingSink(ByteSink& next) : next_(next) {}
  void put(const uint8_t* p, size_t n) override {
    count_ += n;
    next_.put(p, n);
  }
  uint64_t count() const { return count_; }

 private:
  ByteSink& next_;
  uint64_t count_ = 0;
};

// Collects into memory (benchmarks and tests).
class VectorSink : public ByteSink {
 public:
  void put(const uint8_t* p, size_t n) override { data.insert(data.end(), p, p + n); }
  std::vector<uint8_t> data;
};

// A readable file or standard input with a window of buffered bytes that
// decoders can look at before consuming.
class Input {
 public:
  // path "-" is standard input.
  explicit Input(const std::string& path, size_t buffer_bytes = 1 << 20);
  // Reads from a copy of memory (benchmarks and tests).
  Input(std::string name, const uint8_t* data, size_t bytes);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& name() const { return name_; }
  // Tops up the window to at least `want` bytes unless the file ends first;
  // returns the bytes available.
  size_t fill(size_t want);
  const uint8_t* data() const { return buf_.data() + pos_; }
  size_t avail() const { return end_ - pos_; }
  void consume(size_t n) { pos_ += n; consumed_ += n; }
  bool at_eof() { return fill(1) == 0; }
  // True once the underlying file has nothing more to give (bytes may remain buffered).
  bool source_ended() const { return eof_; }
  uint64_t consumed() const { return consumed_; }
  size_t capacity() const { return buf_.size(); }
  // Size of a regular file, 0 when unknown.
  uint64_t size_hint() const { return size_hint_; }
  int64_t mtime() const { return mtime_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool own_fd_ = false;
  bool eof_ = false;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  uint64_t consumed_ = 0, size_hint_ = 0;
  int64_t mtime_ = 0;
};

// A file being written (or standard output). The file is created new unless
// `force`; if commit() is never reached it is removed on destruction, so a
// failed run leaves no partial output behind.
class Output : public ByteSink {
 public:
  Output(const std::string& path, bool force, size_t buffer_bytes = 1 << 20);
  ~Output() override;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(const uint8_t* p, size_t n) override;
  void flush();
  void commit();
  uint64_t written() const { return written_; }
  const std::string& name() const { return name_; }

 private:
  void write_all(const uint8_t* p, size_t n);
  std::string name_;
  int fd_ = -1;
  bool is_stdout_ = false, committed_ = false;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

}  // namespace zt
