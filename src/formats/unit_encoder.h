// The loop every compressing stream shares: input is staged into units
// (deflate segments, bzip2 blocks, lzop blocks), each whole unit is coded
// by a worker, and the coded units are handed out oldest first, so the
// bytes never depend on the thread count or on how the input arrives.
#pragma once

#include <deque>
#include <memory>

#include "formats_internal.h"
#include "pool.h"

namespace zrf {

class UnitEncoder : public Stream {
 public:
  ~UnitEncoder() override { pool_.cancel(); }

  int run(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) final;
  void reset() final;

 protected:
  // A unit being coded; deliver() runs on the caller's thread, in order.
  struct Unit : Job {
    virtual void deliver(OutQueue& q) = 0;
  };

  explicit UnitEncoder(int threads) : pool_(resolve_threads(threads)) {
    // Enough units in flight that no worker waits for the oldest.
    max_flight_ = pool_.threads() == 1 ? 1 : 4 * static_cast<size_t>(pool_.threads());
  }
  int threads() const { return pool_.threads(); }

  virtual void restart() = 0;                 // back to the stream's start
  virtual void begin(OutQueue& q) = 0;        // the stream header
  // Stages input; returns the bytes taken (it stops once a unit is whole).
  virtual size_t stage(const uint8_t* in, size_t n) = 0;
  virtual bool unit_whole() const = 0;        // a whole unit waits (and it is not the last)
  virtual bool staged() const = 0;            // input waits that no unit holds yet
  // Takes what is staged (a whole unit, or the rest at a flush) into a unit.
  virtual std::shared_ptr<Unit> take(bool final) = 0;
  // At the end: true when a final unit must be coded even with nothing staged.
  virtual bool final_unit_always() const { return false; }
  virtual void end(OutQueue& q) = 0;          // the stream trailer
  virtual void full_flush() {}                // later data must not refer back

 private:
  void submit(bool final);
  void emit(bool block);

  JobPool pool_;
  size_t max_flight_ = 1;
  std::deque<std::shared_ptr<Unit>> flight_;
  OutQueue q_;
  bool started_ = false, finished_ = false, flushed_ = true;
};

inline void UnitEncoder::reset() {
  pool_.cancel();
  flight_.clear();
  q_.clear();
  started_ = finished_ = false;
  flushed_ = true;
  total_in = total_out = 0;
  restart();
}

inline void UnitEncoder::submit(bool final) {
  auto unit = take(final);
  if (!unit) return;
  flight_.push_back(unit);
  pool_.submit(std::move(unit));
}

// Hands out the oldest units that are done (waiting for the oldest one
// first when `block`).
inline void UnitEncoder::emit(bool block) {
  while (!flight_.empty() && (block || pool_.done(*flight_.front()))) {
    pool_.wait(*flight_.front());
    flight_.front()->deliver(q_);
    flight_.pop_front();
    block = false;
  }
}

inline int UnitEncoder::run(const uint8_t*& in, size_t& in_len, uint8_t*& out, size_t& room, zr_flush flush) {
  if (!started_) {
    started_ = true;
    begin(q_);
  }
  bool took = false;
  for (;;) {
    uint8_t* const out0 = out;
    q_.drain(out, room);
    total_out += static_cast<uint64_t>(out - out0);
    if (!q_.empty()) return ZR_OK;
    if (finished_) return ZR_STREAM_END;
    if (in_len > 0 && !unit_whole()) {
      const size_t n = stage(in, in_len);
      in += n;
      in_len -= n;
      total_in += n;
      if (n) {
        flushed_ = false;
        took = true;
      }
    }
    if (unit_whole()) {
      submit(false);
      emit(flight_.size() >= max_flight_);
      continue;
    }
    emit(false);
    if (!q_.empty() || in_len > 0) continue;
    if (flush == ZR_FINISH) {
      if (staged() || final_unit_always()) submit(true);
      while (!flight_.empty()) emit(true);
      end(q_);
      finished_ = true;
      continue;
    }
    if ((flush == ZR_SYNC_FLUSH || flush == ZR_FULL_FLUSH) && !flushed_) {
      if (staged()) submit(false);
      while (!flight_.empty()) emit(true);
      if (flush == ZR_FULL_FLUSH) full_flush();
      flushed_ = true;
      continue;
    }
    // A call with nothing new asks for the output still being coded.
    if (!took && !flight_.empty()) {
      emit(true);
      continue;
    }
    return ZR_OK;
  }
}

}  // namespace zrf
