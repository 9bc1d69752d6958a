// The file layer of files.h on Windows, over the C runtime's descriptors.
// The same rules as on POSIX systems where Windows has the means: a new or
// replaced output is written to a temporary file in its own folder and moved
// over the final name only once everything succeeded; Ctrl-C removes the
// temporary file; every descriptor is in binary mode (text mode would turn
// each 0x0A byte of coded data into 0x0D 0x0A). Windows has no inode
// numbers in `struct stat`, so an input and an output are the same file when
// their full paths are.
#include "cli/files.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <sys/utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt {

namespace {

// The one temporary file, as the console handler sees it.
char g_temp_path[MAX_PATH * 4];
// Nonzero while g_temp_path names a temporary file that still has to be removed. Whoever swaps it
// to 0 takes over the removal, so the console handler, which runs on its own thread, and discard()
// never both try it.
volatile LONG g_temp_live = 0;

BOOL WINAPI on_console_event(DWORD) {
  if (InterlockedExchange(&g_temp_live, 0)) _unlink(g_temp_path);
  return FALSE;  // the default handler ends the process
}

// "out/a.gz" gives "out" and a bare "a.gz" gives ".". The separator is dropped because
// open_temporary() appends a leaf that starts with one.
std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Makes the path absolute and turns each '/' into '\\', so that two spellings of one path compare
// equal as strings. A path that cannot be resolved comes back unchanged.
std::string full_path(const std::string& path) {
  char buf[MAX_PATH * 4];
  if (_fullpath(buf, path.c_str(), sizeof buf) == nullptr) return path;
  std::string s = buf;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Clock, process id and a call counter are mixed; the counter changes the value even if the clock
// has not ticked between two calls. The shifts fold the high bits, where the process id sits, into
// the low 48 that open_temporary() keeps.
uint64_t random_bits() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  static uint64_t counter = 0;
  uint64_t x = static_cast<uint64_t>(t.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ ++counter;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

// The input's full path, so that an output can be told apart from it.
std::string g_input_path;

}  // namespace

std::string system_error_text(int err) { return std::strerror(err); }

void install_signal_handlers() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // Descriptors 0 and 1 are opened by the runtime in text mode, where reading also stops at a 0x1A
  // byte. This has to happen before any data passes through them.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

// ---- Input ------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    is_stdin_ = true;
    name_ = "(stdin)";
    fd_ = 0;
    if (fstat(0, &st_) != 0) throw Failure(name_ + ": " + system_error_text(errno));
    // Standard input has no path, so a path left from an earlier input must not match the next
    // output.
    g_input_path.clear();
    return;
  }
  name_ = path;
  // Opening a directory would fail with a misleading "permission denied", so it is caught first. A
  // failing stat is ignored here because _open then reports the reason.
  if (::stat(path.c_str(), &st_) == 0 && S_ISDIR(st_.st_mode)) throw Failure(path + ": is a directory");
  fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd_ < 0) throw Failure(path + ": " + system_error_text(errno));
  if (fstat(fd_, &st_) != 0) {
    // _close may overwrite errno, so the cause is saved first.
    const int e = errno;
    _close(fd_);
    throw Failure(path + ": " + system_error_text(e));
  }
  // The OutputFile constructor compares against this, so the input has to be opened before its
  // output.
  g_input_path = full_path(path);
}

InputFile::~InputFile() {
  if (!is_stdin_ && fd_ >= 0) _close(fd_);
}

size_t InputFile::read(uint8_t* buf, size_t room) {
  // _read returns an int, so a request must stay within its range: with 3 GiB of room, this asks
  // for 1 GiB and the caller comes back for the rest.
  const unsigned ask = room > (1u << 30) ? (1u << 30) : static_cast<unsigned>(room);
  const int got = _read(fd_, buf, ask);
  if (got < 0) throw Failure(name_ + ": read error: " + system_error_text(errno));
  bytes_read_ += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

size_t InputFile::read_full(uint8_t* buf, size_t room) {
  size_t have = 0;
  // One read may return less than asked, as pipes and consoles do, so only a count of 0 ends the
  // loop early.
  while (have < room) {
    size_t got = read(buf + have, room - have);
    if (got == 0) break;
    have += got;
  }
  return have;
}

// ---- Output -----------------------------------------------------------------

OutputFile::OutputFile(const std::string& path, bool force, const struct stat* input)
    : path_(path), force_(force), buf_(1u << 20) {
  if (path == "-") {
    kind_ = Kind::kStdout;
    name_ = "(stdout)";
    fd_ = 1;
    return;
  }
  name_ = path;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Kept at once because later calls may change errno; it has meaning only when the stat failed.
  const int stat_errno = errno;
  // Tested before the `force` check, so -f cannot make the input its own output.
  if (exists && input != nullptr && !g_input_path.empty() && full_path(path) == g_input_path)
    throw Failure(path + ": input and output are the same file");
  if (exists && !force) throw Failure(path + ": already exists; not overwritten (use -f)", true);
  // ENOENT alone means the name is free. Another error leaves it unknown what is there, so nothing
  // is created.
  if (!exists && stat_errno != ENOENT) throw Failure(path + ": " + system_error_text(stat_errno));
  if (exists && S_ISDIR(st.st_mode)) throw Failure(path + ": is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device (NUL, CON) is written in place.
    fd_ = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd_ < 0) throw Failure(path + ": cannot open: " + system_error_text(errno));
    kind_ = Kind::kInPlace;
    return;
  }
  target_ = path;
  open_temporary();
}

void OutputFile::open_temporary() {
  const std::string dir = directory_of(target_);
  // Only a name collision (EEXIST) leads to another try with a fresh name; other errors would just
  // repeat and are thrown at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "\\.zeroro-%012llx.tmp",
                  static_cast<unsigned long long>(random_bits() & 0xFFFFFFFFFFFFull));
    const std::string temp = dir + leaf;
    // The handler's fixed buffer must hold the path and its terminating zero, hence >= and not >.
    if (temp.size() >= sizeof g_temp_path) throw Failure(path_ + ": " + system_error_text(ENAMETOOLONG));
    // The name is complete before the flag goes up, so the handler never acts on a half-written
    // path. There is one such buffer, so one temporary output can be live at a time.
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    const int fd = _open(g_temp_path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    const int err = errno;
    if (fd >= 0) {
      InterlockedExchange(&g_temp_live, 1);
      fd_ = fd;
      temp_path_ = temp;
      kind_ = Kind::kTemporary;
      return;
    }
    if (err != EEXIST) throw Failure(path_ + ": cannot create: " + system_error_text(err));
  }
  throw Failure(path_ + ": cannot create a temporary file in " + dir);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (kind_ == Kind::kStdout) return;
  // Windows refuses to delete a file that the runtime still holds open, so the close comes before
  // the unlink.
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (kind_ == Kind::kTemporary && !committed_ && InterlockedExchange(&g_temp_live, 0)) _unlink(g_temp_path);
}

void OutputFile::write_all(const uint8_t* p, size_t n) {
  while (n > 0) {
    const unsigned ask = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    // _write may accept fewer bytes than asked; the loop goes on from where it stopped.
    const int w = _write(fd_, p, ask);
    if (w < 0) throw Failure(name_ + ": write error: " + system_error_text(errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void OutputFile::flush() {
  write_all(buf_.data(), used_);
  used_ = 0;
}

void OutputFile::write(const uint8_t* p, size_t n) {
  written_ += n;
  // With 1,000,000 bytes held and 100,000 arriving, the sum exceeds the 1,048,576-byte buffer, so
  // the held bytes go out first and the new ones start at offset 0. A piece as large as the buffer
  // skips the copy; nothing older is pending by then, so order is kept.
  if (used_ + n > buf_.size()) flush();
  if (n >= buf_.size()) {
    write_all(p, n);
    return;
  }
  std::memcpy(buf_.data() + used_, p, n);
  used_ += n;
}

void OutputFile::commit(const FileAttributes& attrs) {
  flush();
  if (kind_ == Kind::kStdout) {
    committed_ = true;
    return;
  }
  const int fd = fd_;
  // The descriptor is given up here so that discard() does not close it a second time after a
  // failure below.
  fd_ = -1;
  if (kind_ == Kind::kInPlace) {
    if (_close(fd) != 0) throw Failure(name_ + ": write error: " + system_error_text(errno));
    committed_ = true;
    return;
  }
  // The data is forced to disk before the rename, so the final name never stands for bytes that
  // were not yet stored. Closing first also keeps later writes from disturbing the times set
  // below.
  if (_commit(fd) != 0 || _close(fd) != 0) throw Failure(name_ + ": write error: " + system_error_text(errno));
  if (attrs.from_input) {
    struct _utimbuf times = {attrs.st.st_atime, attrs.st.st_mtime};
    _utime(temp_path_.c_str(), &times);
    // Comes after _utime, which needs write access to the file.
    if (!(attrs.st.st_mode & _S_IWRITE)) _chmod(temp_path_.c_str(), _S_IREAD);
  }
  // Without `force` the move itself refuses an existing target, which catches a file created after
  // the constructor's check.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (force_ ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExA(temp_path_.c_str(), target_.c_str(), flags)) {
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS)
      throw Failure(name_ + ": already exists; not overwritten (use -f)", true);
    throw Failure(name_ + ": cannot rename into place (error " + std::to_string(e) + ")");
  }
  // The temporary name is gone after the move, so neither the handler nor discard() may unlink it
  // any more.
  InterlockedExchange(&g_temp_live, 0);
  committed_ = true;
}

void remove_input(const InputFile& in) {
  struct stat now;
  // The name is already gone, so there is nothing left to remove.
  if (::stat(in.path().c_str(), &now) != 0) return;
  // Size and modification time stand in for file identity here; a difference in either keeps the
  // input and gives a warning.
  if (!S_ISREG(now.st_mode) || now.st_size != in.stat().st_size || now.st_mtime != in.stat().st_mtime)
    throw Failure(in.path() + ": changed while it was read; not removed", true);
  if (_unlink(in.path().c_str()) != 0)
    throw Failure(in.path() + ": cannot remove: " + system_error_text(errno), true);
}

}  // namespace zt
