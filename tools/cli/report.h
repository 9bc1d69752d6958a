// What the user sees on standard error: one line per problem, the -v
// summary per file and a progress line while a long job runs on a terminal.
// Sizes are in decimal units throughout (B, kB, MB, GB; speeds in MB/s).
#pragma once

#include <cstdint>
#include <string>

namespace zt {

// "zeroro: <text>", after clearing a progress line.
void print_message(const std::string& text);

std::string format_size(uint64_t bytes);
// Uncompressed bytes per second in MB/s.
std::string format_speed(uint64_t bytes, double seconds);
// Space saved by compression, "64.4%" (negative when the data grew).
std::string format_saving(uint64_t compressed, uint64_t uncompressed);

double now_seconds();

// A line on standard error, redrawn a few times a second once a job has
// run for a second, and cleared when done. Only when enabled (stderr is a
// terminal and not -q).
class Progress {
 public:
  Progress(bool enabled, const std::string& name, uint64_t total_in);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(uint64_t in_bytes, uint64_t out_bytes);
  void clear();
  double elapsed() const { return now_seconds() - start_; }

 private:
  bool enabled_;
  std::string name_;
  uint64_t total_in_;
  double start_, last_;
  bool shown_ = false;
};

}  // namespace zt
