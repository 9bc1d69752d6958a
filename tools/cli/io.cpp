/*
 * Moves bytes between file descriptors and fixed buffers. Input keeps unread bytes between pos_
 * and end_; callers fill, look at data and then consume, and a later fill may move those bytes.
 * Output gathers small writes and passes large ones straight through. A named output file survives
 * only if commit succeeds, because the destructor otherwise deletes it. Failed system calls
 * surface as Failure, except that interrupted reads and writes are retried.
 */
#include "cli/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zt {

namespace {
// Reads errno, so call it right after the failing call.
std::string sys_error(const std::string& name, const char* what) {
  return name + ": " + what + ": " + std::strerror(errno);
}
}  // namespace

Input::Input(const std::string& path, size_t buffer_bytes) : buf_(buffer_bytes) {
  if (path == "-") {
    name_ = "(stdin)";
    fd_ = 0;
  } else {
    name_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw Failure(sys_error(path, "cannot open"));
    own_fd_ = true;
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      // Closed by hand, because the destructor does not run when a constructor throws.
      if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw Failure(path + ": is a directory");
      }
      if (S_ISREG(st.st_mode)) size_hint_ = static_cast<uint64_t>(st.st_size);
      mtime_ = st.st_mtime;
    }
  }
}

// eof_ starts true, so fill never tries to read from the unset descriptor.
Input::Input(std::string name, const uint8_t* data, size_t bytes)
    : name_(std::move(name)), eof_(true), buf_(data, data + bytes), end_(bytes), size_hint_(bytes) {}

Input::~Input() {
  if (own_fd_) ::close(fd_);
}

size_t Input::fill(size_t want) {
  // A request beyond the buffer size is cut down, so a short result does not always mean end of
  // file.
  if (want > buf_.size()) want = buf_.size();
  if (avail() >= want || eof_) return avail();
  // Moving the unread bytes to the front makes room for want bytes, so read is never asked for
  // zero bytes and a result of 0 means the end.
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, avail());
    end_ -= pos_;
    pos_ = 0;
  }
  while (end_ < want && !eof_) {
    ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Failure(sys_error(name_, "read error"));
    }
    if (got == 0) eof_ = true;
    end_ += static_cast<size_t>(got);
  }
  return avail();
}

Output::Output(const std::string& path, bool force, size_t buffer_bytes) : buf_(buffer_bytes) {
  if (path == "-") {
    name_ = "(stdout)";
    fd_ = 1;
    is_stdout_ = true;
    return;
  }
  name_ = path;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) {
    if (errno == EEXIST) throw Failure(path + ": already exists (use -f to overwrite)");
    throw Failure(sys_error(path, "cannot create"));
  }
}

Output::~Output() {
  if (is_stdout_) return;
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(name_.c_str());
}

void Output::write_all(const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Failure(sys_error(name_, "write error"));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void Output::put(const uint8_t* p, size_t n) {
  written_ += n;
  // Buffered bytes are flushed first to keep the output in order.
  if (n >= buf_.size()) {
    flush();
    write_all(p, n);
    return;
  }
  if (used_ + n > buf_.size()) flush();
  std::memcpy(buf_.data() + used_, p, n);
  used_ += n;
}

void Output::flush() {
  write_all(buf_.data(), used_);
  used_ = 0;
}

void Output::commit() {
  flush();
  if (!is_stdout_) {
    if (::close(fd_) != 0) {
      // Cleared even on failure, so the destructor does not close the descriptor twice; it still
      // removes the file.
      fd_ = -1;
      throw Failure(sys_error(name_, "close failed"));
    }
    fd_ = -1;
  }
  committed_ = true;
}

}  // namespace zt
