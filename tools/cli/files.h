// Opening inputs and writing outputs so that no data is ever lost:
//  - a new or replaced output is written to a temporary file in its own
//    folder (O_EXCL, mode 0600), fsync'ed, given the input's mode and times,
//    and renamed over the final name only once everything succeeded;
//  - an existing output that is not a regular file (device, fifo, a symlink
//    to one) is never unlinked or replaced: with -f it is written in place;
//  - SIGINT, SIGTERM and SIGHUP remove the temporary file, and nothing else,
//    before the process dies of the signal;
//  - standard output is only ever written to.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt {

// One line for the user ("FILE: problem"); warnings give exit status 2.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what, bool is_warning = false) : std::runtime_error(what), warning(is_warning) {}
  bool warning;
};

// Installs the signal handlers (signals that were ignored when the tool
// started, as under nohup, stay ignored). Call once, first thing.
void install_signal_handlers();

std::string system_error_text(int err);

// True when both describe the same file.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file or standard input, read in chunks.
class InputFile {
 public:
  // "-" is standard input. Throws Failure when the path cannot be opened or
  // is a directory.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `room` bytes; 0 only at the end of the input.
  size_t read(uint8_t* buf, size_t room);
  // Reads until `room` bytes are in or the input ends.
  size_t read_full(uint8_t* buf, size_t room);

  bool is_stdin() const { return is_stdin_; }
  bool is_regular() const { return S_ISREG(st_.st_mode); }
  const struct stat& stat() const { return st_; }
  int fd() const { return fd_; }
  // The name used in messages.
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::string path_, name_;
  int fd_ = -1;
  bool is_stdin_ = false;
  struct stat st_ {};
  uint64_t bytes_read_ = 0;
};

// What the output takes over from the input when it is a new file.
struct FileAttributes {
  bool from_input = false;  // false: the default mode of a new file, current times
  struct stat st {};
};

// Where the coded bytes go.
class OutputFile {
 public:
  // path "-" is standard output. `input` is the input's status (null when
  // the input is not a file whose identity matters). Throws Failure when the
  // output would be the input, exists without `force`, or cannot be made.
  OutputFile(const std::string& path, bool force, const struct stat* input);
  // Removes the temporary file unless commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const uint8_t* p, size_t n);
  // Flushes, and for a temporary file sets mode, owner and times, fsyncs and
  // renames it into place. Without `force` an output that appeared since
  // the start is not replaced.
  void commit(const FileAttributes& attrs);

  const std::string& name() const { return name_; }
  // True once the bytes are in a regular file under the final name (the
  // only case in which removing the input is safe).
  bool committed_to_file() const { return committed_ && kind_ == Kind::kTemporary; }
  uint64_t bytes_written() const { return written_; }

 private:
  enum class Kind { kStdout, kInPlace, kTemporary };
  void open_temporary();
  void write_all(const uint8_t* p, size_t n);
  void flush();
  void discard();

  std::string path_, name_;
  std::string target_;     // the name the temporary file is renamed to
  std::string temp_path_;
  Kind kind_ = Kind::kStdout;
  bool force_ = false;
  bool committed_ = false;
  int fd_ = -1;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  uint64_t written_ = 0;
};

// Removes a coded input after its output was committed, only when the name
// still refers to the regular file that was read. Throws a warning Failure
// when it is kept.
void remove_input(const InputFile& in);

}  // namespace zt
