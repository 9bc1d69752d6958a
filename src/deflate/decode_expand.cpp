// Pair expansion, the second stage of the two-stage path: LZ77 pairs into
// bytes, with a linear history of up to 32 KiB in the window.
//
// The bytes of one call go straight to the caller's output; the history is
// refreshed once at the end of the call, so window[history_start ..
// history_start + history_len) always ends with the byte just before the
// next output byte. New bytes are appended behind it and the start moves
// up; only when the 64 KiB window is full do the last 32 KiB slide down, so
// a call costs what it writes, however small. Matches are checked against
// linear_valid, the real bytes in that history, so no pair can reach stale
// or unwritten memory.
#include <cstring>

#include "deflate/decoder_internal.h"
#include "deflate/match_copy.h"
#include "frame/check.h"
#include "frame/platform.h"

namespace veks::deflate {
namespace {

// Copies n bytes of a match at `dist`, whose source may begin in the history.
// Precondition: dist <= (out - out_start) + history bytes reachable.
ZR_FORCE_INLINE void expand_match(LZ77DecoderState& st, uint8_t* out, const uint8_t* out_start, uint32_t dist,
                                  uint32_t n) {
  const auto produced = static_cast<uint32_t>(out - out_start);
  if (dist <= produced) {
    copy_match(out, dist, n);
  } else {
    const auto h = static_cast<uint32_t>(st.history_len);
    copy_match_with_window(out, out_start, dist, n, st.window + st.history_start, h, h);
  }
}

// Appends the call's last m bytes and keeps the last 32 KiB.
void record_linear_history(LZ77DecoderState& st, const uint8_t* out_end, int64_t produced) {
  if (produced <= 0) return;
  const int32_t m = produced < kHistoryBytes ? static_cast<int32_t>(produced) : kHistoryBytes;
  if (m == kHistoryBytes) {
    std::memcpy(st.window, out_end - m, kHistoryBytes);
    st.history_start = 0;
    st.history_len = kHistoryBytes;
  } else {
    if (st.history_start + st.history_len + m > kWindowBytes) {
      const int32_t keep = kHistoryBytes - m < st.history_len ? kHistoryBytes - m : st.history_len;
      std::memmove(st.window, st.window + st.history_start + st.history_len - keep, static_cast<size_t>(keep));
      st.history_start = 0;
      st.history_len = keep;
    }
    std::memcpy(st.window + st.history_start + st.history_len, out_end - m, static_cast<size_t>(m));
    st.history_len += m;
    if (st.history_len > kHistoryBytes) {
      st.history_start += st.history_len - kHistoryBytes;
      st.history_len = kHistoryBytes;
    }
  }
  const int64_t valid = st.linear_valid + static_cast<int64_t>(m);
  st.linear_valid = valid > kHistoryBytes ? kHistoryBytes : static_cast<int32_t>(valid);
}

// The history a match may reach, never more than what the window holds.
ZR_FORCE_INLINE uint32_t reachable(const LZ77DecoderState& st) {
  return static_cast<uint32_t>(st.linear_valid < st.history_len ? st.linear_valid : st.history_len);
}

Status expand_pairs(const LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room, LZ77DecoderState& st) {
  const LZ77Pair* p = *pairs;
  const LZ77Pair* p_end = p + *count;
  uint8_t* const out_start = *dst;
  uint8_t* out = out_start;
  uint8_t* const out_end = out + *room;
  Status r = StatusOk;

  if (st.pending_length > 0) {
    const auto dist = static_cast<uint32_t>(st.pending_distance);
    if (dist == 0 || dist > reachable(st)) {
      r = StatusBadSize;
    } else {
      const auto pending = static_cast<uint32_t>(st.pending_length);
      const uint32_t n = pending < static_cast<uint32_t>(*room) ? pending : static_cast<uint32_t>(*room);
      expand_match(st, out, out_start, dist, n);
      out += n;
      st.pending_length = static_cast<int32_t>(pending - n);
      if (st.pending_length > 0 || (p != p_end && out == out_end)) r = StatusDstFull;
    }
  }
  if (r == StatusOk) {
    // Locals: output stores may alias the state.
    const uint32_t history = reachable(st);
    while (p != p_end) {
      const LZ77Pair pair = *p;
      if (pair.offset == 0) {
        // Literals come in runs (stored blocks are nothing else): four at a time.
        if (p_end - p >= 4 && out_end - out >= 5 && (p[1].offset | p[2].offset | p[3].offset) == 0) {
          out[0] = static_cast<uint8_t>(pair.length);
          out[1] = static_cast<uint8_t>(p[1].length);
          out[2] = static_cast<uint8_t>(p[2].length);
          out[3] = static_cast<uint8_t>(p[3].length);
          out += 4;
          p += 4;
          continue;
        }
        *out++ = static_cast<uint8_t>(pair.length);
        ++p;
      } else {
        const uint32_t dist = pair.offset;
        const uint32_t length = pair.length;
        const auto produced = static_cast<uint32_t>(out - out_start);
        const auto left = static_cast<uint32_t>(out_end - out);
        // The common case in one test: source in this call's output, room
        // for the wide copy's overrun.
        if (ZR_LIKELY((dist <= produced) & (dist <= static_cast<uint32_t>(kHistoryBytes)) &
                      (length <= kMaxMatchLength) & (left >= kFastMinRoomBytes))) {
          ++p;
          copy_match_wide(out, dist, length);
          out += length;
          continue;  // room remains
        }
        // Beyond deflate's 32 KiB a match could not be finished from the
        // history on a later call, so it is malformed too.
        if (dist > static_cast<uint32_t>(kHistoryBytes) || (dist > produced && dist - produced > history)) {
          r = StatusBadSize;
          break;
        }
        ++p;
        if (length > left) {
          expand_match(st, out, out_start, dist, left);
          out += left;
          st.pending_length = static_cast<int32_t>(length - left);
          st.pending_distance = static_cast<int32_t>(dist);
          r = StatusDstFull;
          break;
        } else {
          expand_match(st, out, out_start, dist, length);
          out += length;
        }
      }
      if (p != p_end && out == out_end) {
        r = StatusDstFull;
        break;
      }
    }
  }
  if (r == StatusOk && st.stream_ended) {
    st.pending_length = 0;
    st.pending_distance = 0;
    r = StatusStreamEnd;
  } else {
    record_linear_history(st, out, out - out_start);
  }
  *count -= static_cast<int32_t>(p - *pairs);
  *pairs = p;
  *room -= static_cast<int32_t>(out - out_start);
  *dst = out;
  return r;
}

}  // namespace
}  // namespace veks::deflate

using namespace veks::deflate;

// ---- exported entry points -------------------------------------------------

ZR_EXPORT Status veksDecodeLZ77_8u(const LZ77Pair** pairs, int32_t* count, uint8_t** dst, int32_t* room, LZ77Flush,
                                   LZ77DecodeState* state) noexcept {
  ZR_CHECK_NULL(pairs);
  ZR_CHECK_NULL(dst);
  ZR_CHECK_NULL(state);
  ZR_CHECK_NULL(count);
  ZR_CHECK_NULL(room);
  ZR_RETURN_IF(*room < 0, StatusBadSize);
  ZR_RETURN_IF(*count < 0, StatusBadSize);
  LZ77DecoderState& st = *decoder_of(state);
  if (*count == 0 && st.pending_length <= 0) return StatusOk;
  ZR_RETURN_IF(*room == 0, StatusDstFull);
  return expand_pairs(pairs, count, dst, room, st);
}
