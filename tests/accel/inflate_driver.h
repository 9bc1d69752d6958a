// A small caller-side raw-inflate built on the inflate accelerators. It keeps
// what an inflate stream owns: the bit buffer, a 32 KiB circular window and
// the parse position; it reads block headers, stored blocks and dynamic code
// lengths itself, builds tables with veksInflateBuildHuffTable and decodes
// block bodies with veksInflate_8u. Input and output may come in pieces of
// any size, down to one byte (or no room at all). Test and benchmark code
// only (public API only).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zeroro.h"

namespace zraccel {

class InflateDriver {
 public:
  static constexpr uint32_t kWindow = 32768;

  enum Result { kNeedMore = 0, kDone = 1, kError = -1 };

  // The window starts empty and its size grows with the output, so a
  // distance reaching before the start of the stream is refused by the
  // accelerator instead of reading bytes that were never written.
  InflateDriver() {
    std::memset(&st_, 0, sizeof st_);
    st_.window = win_;
    st_.windowSize = 0;
  }

  // Decodes from in[0..in_len-1] into out[0..room-1]; advances in and in_len,
  // adds the bytes written to *written. kNeedMore: give more input or room.
  Result run(const uint8_t*& in, size_t& in_len, uint8_t* out, size_t room, size_t* written) {
    in_ = in;
    end_ = in + in_len;
    out_ = out;
    room_ = room;
    done_ = 0;
    const Result r = step();
    if (r == kNeedMore) remember(out, done_);  // a finished stream needs no history
    in = in_;
    in_len = static_cast<size_t>(end_ - in_);
    *written += done_;
    return r;
  }

  Status last_status() const { return status_; }
  // Dynamic blocks seen, by the table shape they were given.
  int one_level_blocks() const { return one_level_; }
  int two_level_blocks() const { return two_level_; }

 private:
  enum Mode { kHeader, kStoredLen, kStoredCopy, kCounts, kCodeLenLens, kCodeLens, kBody, kFinished, kFailed };

  bool need(uint32_t n) {
    while (count_ < n) {
      if (in_ == end_) return false;
      code_ |= static_cast<uint32_t>(*in_++) << count_;
      count_ += 8;
    }
    return true;
  }
  uint32_t take(uint32_t n) {
    const uint32_t v = n ? (code_ & ((n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1))) : 0;
    code_ = n == 32 ? 0 : code_ >> n;
    count_ -= n;
    return v;
  }
  Result fail() {
    mode_ = kFailed;
    return kError;
  }

  // The window holds the last kWindow bytes before the current output
  // piece. Until it first fills it is linear, [0, windowSize) with the write
  // index at its end; from then on circular over all kWindow bytes.
  void remember(const uint8_t* out, size_t n) {
    if (n >= kWindow) {
      std::memcpy(win_, out + n - kWindow, kWindow);
      wpos_ = 0;
      st_.windowSize = kWindow;
      return;
    }
    const size_t first = std::min<size_t>(n, kWindow - wpos_);
    std::memcpy(win_ + wpos_, out, first);
    std::memcpy(win_, out + first, n - first);
    wpos_ = static_cast<uint32_t>((wpos_ + n) % kWindow);
    st_.windowSize = static_cast<uint32_t>(std::min<size_t>(st_.windowSize + n, kWindow));
  }

  Result step() {
    for (;;) {
      switch (mode_) {
        case kHeader: {
          if (!need(3)) return kNeedMore;
          const uint32_t h = take(3);
          final_ = h & 1;
          const uint32_t type = h >> 1;
          if (type == 0) {
            take(count_ & 7);
            mode_ = kStoredLen;
          } else if (type == 1) {
            st_.tableKind = TableKindFixed;
            imode_ = InflateModeBlockEnd;
            mode_ = kBody;
          } else if (type == 2) {
            mode_ = kCounts;
          } else {
            return fail();
          }
          break;
        }
        case kStoredLen: {
          if (!need(32)) return kNeedMore;
          const uint32_t v = take(32);
          if ((v & 0xFFFF) != (~v >> 16)) return fail();
          stored_left_ = v & 0xFFFF;
          mode_ = kStoredCopy;
          break;
        }
        case kStoredCopy: {
          while (stored_left_ && count_ >= 8 && done_ < room_) {
            out_[done_++] = static_cast<uint8_t>(take(8));
            --stored_left_;
          }
          size_t n = std::min<size_t>({stored_left_, room_ - done_, static_cast<size_t>(end_ - in_)});
          if (count_ >= 8) n = 0;  // bytes still in the bit buffer go first
          std::memcpy(out_ + done_, in_, n);
          done_ += n;
          in_ += n;
          stored_left_ -= static_cast<uint32_t>(n);
          if (stored_left_) return kNeedMore;
          mode_ = final_ ? kFinished : kHeader;
          break;
        }
        case kCounts: {
          if (!need(14)) return kNeedMore;
          nlit_ = take(5) + 257;
          ndist_ = take(5) + 1;
          ncl_ = take(4) + 4;
          if (nlit_ > 286 || ndist_ > 30) return fail();
          std::memset(cl_len_, 0, sizeof cl_len_);
          got_ = 0;
          mode_ = kCodeLenLens;
          break;
        }
        case kCodeLenLens: {
          static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
          while (got_ < ncl_) {
            if (!need(3)) return kNeedMore;
            cl_len_[kOrder[got_++]] = static_cast<uint8_t>(take(3));
          }
          if (!build_cl_table()) return fail();
          got_ = 0;
          mode_ = kCodeLens;
          break;
        }
        case kCodeLens: {
          while (got_ < nlit_ + ndist_) {
            while (count_ < 14 && in_ != end_) need(count_ + 8);
            const uint8_t sym = cl_sym_[code_ & 127], len = cl_bits_[code_ & 127];
            if (len == 0 || len > count_) {
              if (count_ >= 7) return fail();  // a pattern the code does not cover
              return kNeedMore;
            }
            const uint32_t extra = sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0;
            if (len + extra > count_) return kNeedMore;
            take(len);
            if (sym < 16) {
              lens_[got_++] = sym;
              continue;
            }
            uint32_t reps;
            uint16_t v = 0;
            if (sym == 16) {
              if (got_ == 0) return fail();
              v = lens_[got_ - 1];
              reps = 3 + take(2);
            } else {
              reps = sym == 17 ? 3 + take(3) : 11 + take(7);
            }
            if (got_ + reps > nlit_ + ndist_) return fail();
            while (reps--) lens_[got_++] = v;
          }
          status_ = veksInflateBuildHuffTable(lens_, nlit_, ndist_, &st_);
          if (status_ != StatusOk) return fail();
          (st_.tableKind == TableKindOneLevel ? one_level_ : two_level_) += 1;
          imode_ = InflateModeBlockEnd;
          mode_ = kBody;
          break;
        }
        case kBody: {
          uint32_t in_len = static_cast<uint32_t>(end_ - in_);
          uint8_t* dst = out_ + done_;
          uint32_t room = static_cast<uint32_t>(room_ - done_);
          status_ = veksInflate_8u(&in_, &in_len, &code_, &count_, wpos_, &dst, &room, static_cast<uint32_t>(done_),
                                   &imode_, &st_);
          if (status_ != StatusOk) return fail();
          done_ = static_cast<size_t>(dst - out_);
          if (imode_ != InflateModeBlockEnd) return kNeedMore;
          mode_ = final_ ? kFinished : kHeader;
          break;
        }
        case kFinished:
          return kDone;
        case kFailed:
          return kError;
      }
    }
  }

  bool build_cl_table() {
    int count[8] = {};
    for (uint8_t l : cl_len_) ++count[l];
    count[0] = 0;
    int left = 1;
    for (int b = 1; b <= 7; ++b) {
      left = 2 * left - count[b];
      if (left < 0) return false;
    }
    uint32_t next[8] = {}, code = 0;
    for (int b = 1; b <= 7; ++b) {
      code = (code + count[b - 1]) << 1;
      next[b] = code;
    }
    std::memset(cl_bits_, 0, sizeof cl_bits_);
    for (int s = 0; s < 19; ++s) {
      const int l = cl_len_[s];
      if (!l) continue;
      const uint32_t c = next[l]++;
      uint32_t r = 0;
      for (int i = 0; i < l; ++i) r |= ((c >> i) & 1u) << (l - 1 - i);
      for (uint32_t j = r; j < 128; j += 1u << l) {
        cl_sym_[j] = static_cast<uint8_t>(s);
        cl_bits_[j] = static_cast<uint8_t>(l);
      }
    }
    return true;
  }

  InflateState st_;
  uint8_t win_[kWindow];
  uint32_t wpos_ = 0;
  Mode mode_ = kHeader;
  uint32_t code_ = 0, count_ = 0;
  uint32_t imode_ = 0;
  uint32_t final_ = 0;
  uint32_t stored_left_ = 0;
  uint32_t nlit_ = 0, ndist_ = 0, ncl_ = 0, got_ = 0;
  uint8_t cl_len_[19] = {};
  uint8_t cl_sym_[128] = {}, cl_bits_[128] = {};
  uint16_t lens_[320] = {};
  Status status_ = 0;
  int one_level_ = 0, two_level_ = 0;
  // Per call.
  const uint8_t* in_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint8_t* out_ = nullptr;
  size_t room_ = 0, done_ = 0;
};

}  // namespace zraccel
