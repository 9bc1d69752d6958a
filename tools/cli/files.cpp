#include "cli/files.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt {

namespace {

// ---- The one temporary file, as the signal handler sees it ----------------
// The tool codes one file at a time, so one slot is enough. The main thread
// writes the path before creating the file and clears g_temp_live only after
// the rename, both with the signals blocked, so the handler never removes a
// name that is not (or no longer) our temporary file.
char g_temp_path[PATH_MAX + 64];
volatile sig_atomic_t g_temp_live = 0;
pid_t g_pid, g_main_tid;
struct sigaction g_default_action;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_fatal_signal(int sig) {
  // The library's worker threads can take a signal too; only the main thread
  // may act on it, since it blocks the signals around create and rename.
  // (Raw system calls: both are safe in a handler.)
  if (static_cast<pid_t>(syscall(SYS_gettid)) != g_main_tid) {
    syscall(SYS_tgkill, g_pid, g_main_tid, sig);
    return;
  }
  if (g_temp_live) unlink(g_temp_path);
  g_temp_live = 0;
  // Die of the same signal, so the caller sees how we ended.
  sigaction(sig, &g_default_action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCleanupSignals) sigaddset(&set, s);
  return set;
}

// Holds the cleanup signals back for a scope (pending ones arrive after it).
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set = cleanup_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

mode_t process_umask() {
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void sync_directory(const std::string& dir) {
  // Makes the rename itself durable; a folder that refuses is no error.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// rename() that fails with EEXIST instead of replacing `to`.
int rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without RENAME_NOREPLACE: link() also refuses an existing name.
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno == EEXIST) return -1;
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

uint64_t random_bits() {
  static uint64_t state = 0;
  if (state == 0) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    state = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

std::string system_error_text(int err) { return std::strerror(err); }

void install_signal_handlers() {
  g_pid = getpid();
  g_main_tid = static_cast<pid_t>(syscall(SYS_gettid));
  std::memset(&g_default_action, 0, sizeof g_default_action);
  g_default_action.sa_handler = SIG_DFL;
  sigemptyset(&g_default_action.sa_mask);
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = on_fatal_signal;
  act.sa_mask = cleanup_signal_set();
  for (int s : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &act, nullptr);
  }
  // Past a file size limit, write() then fails with EFBIG and the normal
  // error path removes the temporary file.
  signal(SIGXFSZ, SIG_IGN);
  process_umask();
}

// ---- Input ------------------------------------------------------------------

InputFile::InputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    is_stdin_ = true;
    name_ = "(stdin)";
    fd_ = 0;
    if (fstat(0, &st_) != 0) throw Failure(name_ + ": " + system_error_text(errno));
    return;
  }
  name_ = path;
  // O_NONBLOCK keeps open() from waiting for a fifo's writer; it is cleared below.
  fd_ = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw Failure(path + ": " + system_error_text(errno));
  if (fstat(fd_, &st_) != 0) {
    const int e = errno;
    close(fd_);
    throw Failure(path + ": " + system_error_text(e));
  }
  if (S_ISDIR(st_.st_mode)) {
    close(fd_);
    throw Failure(path + ": is a directory");
  }
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::~InputFile() {
  if (!is_stdin_ && fd_ >= 0) close(fd_);
}

size_t InputFile::read(uint8_t* buf, size_t room) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, room);
    if (got >= 0) {
      bytes_read_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A standard input left non-blocking by someone else.
      struct pollfd p = {fd_, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    throw Failure(name_ + ": read error: " + system_error_text(errno));
  }
}

size_t InputFile::read_full(uint8_t* buf, size_t room) {
  size_t have = 0;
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
    struct stat st;
    // `zeroro -c f >> f` would read its own output without end.
    if (input != nullptr && fstat(1, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, *input))
      throw Failure(name_ + ": is the input file; not written");
    return;
  }
  name_ = path;
  std::string target = path;
  struct stat st, lst;
  const bool exists = stat(path.c_str(), &st) == 0;
  const int stat_errno = errno;
  const bool entry_exists = exists || lstat(path.c_str(), &lst) == 0;
  if (exists && input != nullptr && same_file(st, *input))
    throw Failure(path + ": input and output are the same file");
  if (entry_exists && !force) throw Failure(path + ": already exists; not overwritten (use -f)", true);
  if (!exists && stat_errno != ENOENT) throw Failure(path + ": " + system_error_text(stat_errno));
  if (exists && S_ISDIR(st.st_mode)) throw Failure(path + ": is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or fifo is written in place: replacing it would destroy the node.
    fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw Failure(path + ": cannot open: " + system_error_text(errno));
    struct stat now;
    if (fstat(fd_, &now) == 0 && !S_ISREG(now.st_mode)) {
      if (input != nullptr && same_file(now, *input)) {
        close(fd_);
        fd_ = -1;
        throw Failure(path + ": input and output are the same file");
      }
      kind_ = Kind::kInPlace;
      return;
    }
    // Replaced by a regular file since the stat: write it the safe way.
    close(fd_);
    fd_ = -1;
  }
  if (exists) {
    // A symlink to a regular file keeps pointing where it did: the file it
    // names is replaced, not the link.
    struct stat link_st;
    if (lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
      char* real = realpath(path.c_str(), nullptr);
      if (real == nullptr) throw Failure(path + ": " + system_error_text(errno));
      target = real;
      std::free(real);
    }
  }
  target_ = target;
  open_temporary();
}

void OutputFile::open_temporary() {
  const std::string dir = directory_of(target_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, "/.zeroro-%012llx.tmp",
                  static_cast<unsigned long long>(random_bits() & 0xFFFFFFFFFFFFull));
    const std::string temp = dir + leaf;
    if (temp.size() >= sizeof g_temp_path) throw Failure(path_ + ": " + system_error_text(ENAMETOOLONG));
    int fd, err;
    {
      SignalBlock block;
      std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
      fd = open(g_temp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      err = errno;
      if (fd >= 0) g_temp_live = 1;
    }
    if (fd >= 0) {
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
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (kind_ == Kind::kTemporary && !committed_) {
    SignalBlock block;
    if (g_temp_live) unlink(g_temp_path);
    g_temp_live = 0;
  }
}

void OutputFile::write_all(const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd pf = {fd_, POLLOUT, 0};
        poll(&pf, 1, -1);
        continue;
      }
      throw Failure(name_ + ": write error: " + system_error_text(errno));
    }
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
  if (kind_ == Kind::kInPlace) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw Failure(name_ + ": write error: " + system_error_text(errno));
    committed_ = true;
    return;
  }
  if (attrs.from_input) {
    // Owner first: chown clears the set-id bits that chmod might set.
    if (geteuid() == 0) (void)fchown(fd_, attrs.st.st_uid, attrs.st.st_gid);
    fchmod(fd_, attrs.st.st_mode & 0777);
    const struct timespec times[2] = {attrs.st.st_atim, attrs.st.st_mtim};
    futimens(fd_, times);
  } else {
    fchmod(fd_, 0666 & ~process_umask());
  }
  if (fsync(fd_) != 0) throw Failure(name_ + ": write error: " + system_error_text(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw Failure(name_ + ": write error: " + system_error_text(errno));
  int err = 0;
  {
    SignalBlock block;
    if ((force_ ? rename(temp_path_.c_str(), target_.c_str())
                : rename_no_replace(temp_path_.c_str(), target_.c_str())) == 0)
      g_temp_live = 0;
    else
      err = errno;
  }
  if (err == EEXIST) throw Failure(name_ + ": already exists; not overwritten (use -f)", true);
  if (err != 0) throw Failure(name_ + ": cannot rename into place: " + system_error_text(err));
  committed_ = true;
  sync_directory(directory_of(target_));
}

void remove_input(const InputFile& in) {
  struct stat now;
  if (lstat(in.path().c_str(), &now) != 0) return;
  if (S_ISLNK(now.st_mode)) throw Failure(in.path() + ": is a symbolic link; not removed", true);
  if (!S_ISREG(now.st_mode) || !same_file(now, in.stat()))
    throw Failure(in.path() + ": changed while it was read; not removed", true);
  if (unlink(in.path().c_str()) != 0)
    throw Failure(in.path() + ": cannot remove: " + system_error_text(errno), true);
}

}  // namespace zt
