/*
 * Formats sizes, speeds and savings, and writes messages and a self-overwriting progress line to
 * standard error. A file-wide flag records whether such a line is on screen, so a message can
 * erase it without knowing the Progress object that drew it.
 */
#include "cli/report.h"

#include <chrono>
#include <cstdio>

namespace zt {

namespace {
// A progress line on screen, so that messages clear it first.
bool g_progress_shown = false;

// Returns to column one and erases to the end of the line.
void clear_progress_line() {
  if (g_progress_shown) std::fputs("\r\033[K", stderr);
  g_progress_shown = false;
}
}  // namespace

void print_message(const std::string& text) {
  clear_progress_line();
  std::fprintf(stderr, "zeroro: %s\n", text.c_str());
}

std::string format_size(uint64_t bytes) {
  char buf[32];
  if (bytes < 1000) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1000000) std::snprintf(buf, sizeof buf, "%.1f kB", bytes / 1e3);
  else if (bytes < 1000000000) std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
  else std::snprintf(buf, sizeof buf, "%.2f GB", bytes / 1e9);
  return buf;
}

std::string format_speed(uint64_t bytes, double seconds) {
  char buf[32];
  // Avoids dividing by zero when a job finishes within one clock tick.
  if (seconds <= 0) seconds = 1e-6;
  std::snprintf(buf, sizeof buf, "%.1f MB/s", bytes / seconds / 1e6);
  return buf;
}

std::string format_saving(uint64_t compressed, uint64_t uncompressed) {
  char buf[32];
  // 356 bytes from 1000 give 64.4%; empty data counts as 0%.
  const double saved = uncompressed == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(compressed) / uncompressed);
  std::snprintf(buf, sizeof buf, "%.1f%%", saved);
  return buf;
}

// Useful for differences only; changes to the system time do not affect it.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Progress::Progress(bool enabled, const std::string& name, uint64_t total_in)
    : enabled_(enabled), name_(name), total_in_(total_in) {
  // Long paths would wrap the line, and a wrapped line cannot be cleared.
  if (name_.size() > 40) name_ = "..." + name_.substr(name_.size() - 37);
  start_ = last_ = now_seconds();
}

void Progress::update(uint64_t in_bytes, uint64_t out_bytes) {
  if (!enabled_) return;
  const double t = now_seconds();
  // Nothing is drawn in the first second, then at most five times a second.
  if (t - start_ < 1.0 || t - last_ < 0.2) return;
  last_ = t;
  char pct[16] = "";
  // Without a known total the percentage is left out.
  if (total_in_ > 0) std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(100.0 * in_bytes / total_in_));
  std::fprintf(stderr, "\r%s: %s%s -> %s, %s\033[K", name_.c_str(), pct, format_size(in_bytes).c_str(),
               format_size(out_bytes).c_str(), format_speed(in_bytes, t - start_).c_str());
  std::fflush(stderr);
  shown_ = true;
  g_progress_shown = true;
}

void Progress::clear() {
  // If a message has already erased the line, the shared flag makes this harmless.
  if (shown_) clear_progress_line();
  shown_ = false;
}

}  // namespace zt
