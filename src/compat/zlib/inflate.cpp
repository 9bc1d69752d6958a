// inflate* on the caller-side inflate accelerators: this layer reads the
// stream header, block headers, code lengths, stored blocks and trailer bit
// by bit (so it can stop at any bit, as Z_BLOCK, Z_TREES, inflateMark and
// inflatePrime need), and the library's inner loop decodes block bodies
// straight into the caller's output with the window behind it.
#include <zeroro/accel.h>

#include <algorithm>
#include <new>

#include "zinternal.h"

namespace {

using zrz::adler32_run;
using zrz::crc32_run;

// Where the reader is. The order matters: every stage before kCheck still
// produces output, and kBad and later are stops.
enum Mode {
  // state_of accepts a mode only between kHeader and kSync, and the values start above zero, so a
  // zeroed state does not pass for a live one. A new stage has to stay inside that range and on
  // the right side of kCheck and kBad.
  kHeader = 0x5A10, kGzFlags, kGzTime, kGzOs, kGzExtraLength, kGzExtra, kGzName, kGzComment, kGzHeaderCrc,
  kDictId, kNeedDict, kBlockStop, kBlockHeader, kStoredLengths, kStoredStop, kStoredCopy, kTableCounts,
  kCodeLengthCode, kCodeLengths, kBodyStop, kBody, kCheck, kLength, kDone, kBad, kNoMemory, kSync
};

// One state serves both inflate and inflateBack; back tells them apart. It points back at its
// z_stream, and state_of compares the two, so a z_stream duplicated by plain assignment is
// refused. inflateCopy is the way to duplicate one.
struct InflateZ {
  z_streamp strm;
  int mode;
  bool final_block;
  int wrap;  // bit 0 zlib, bit 1 gzip, bit 2 check the check value
  bool dict_given;
  int flags;  // gzip flags; 0 for zlib; -1 before a header is seen
  // Running Adler-32 or CRC-32 of the output. Between kDictId and kNeedDict it holds the
  // dictionary id from the header instead, which inflateSetDictionary compares against.
  uint32_t check;
  uint32_t total;  // output bytes, for the gzip length
  gz_headerp head;
  int wbits;
  // Ring state: size, filled bytes and next write position. A wsize of 0 means the contents are
  // void even if the window memory is still allocated.
  uint32_t wsize, whave, wnext;
  uint8_t* window;
  bool back;  // made by inflateBackInit_
  uint8_t* user_window;  // inflateBack's output buffer

  // The next bit of the stream is the lowest one. Bits at and above nbits must be zero, because
  // new bytes are ORed in there.
  uint64_t bitbuf;
  uint32_t nbits;
  uint32_t length;  // stored bytes left, or header field length
  uint32_t n_clen, n_lit, n_dist, have;  // code counts of a dynamic block; lengths read
  // Literal/length code lengths followed directly by the distance ones, at most 286 + 30 = 316
  // entries. The code-length code's own 19 lengths pass through here first.
  uint16_t lens[320];
  uint8_t cl_sym[128], cl_len[128];  // code-length code lookup (7 bits)
  uint32_t hdr_crc;                  // CRC-32 of the gzip header so far
  uint32_t amode;                    // progress word of the inner loop
  uint32_t codes_used;
  InflateState acc;
};

InflateZ* state_of(z_streamp strm) {
  if (strm == nullptr || strm->state == nullptr) return nullptr;
  InflateZ* s = reinterpret_cast<InflateZ*>(strm->state);
  if (s->strm != strm || s->mode < kHeader || s->mode > kSync) return nullptr;
  return s;
}

// Symbol that each transmitted code-length length belongs to: the first is for 16, the last for
// 15. A block may send fewer than 19, and the rest count as zero.
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The bit buffer gathers bytes lowest first, while zlib stores its check values highest first.
// Bytes 12 34 56 78 are gathered as 0x78563412 and come out as 0x12345678.
uint32_t swap32(uint32_t q) { return (q >> 24) | ((q >> 8) & 0xFF00u) | ((q & 0xFF00u) << 8) | (q << 24); }

// Kraft check of a code: 0 complete, 1 incomplete, -1 over-subscribed.
int code_shape(const uint16_t* len, int n, int maxbits, int* used, int* longest) {
  int count[16] = {0};
  *used = 0;
  *longest = 0;
  for (int i = 0; i < n; ++i) {
    count[len[i]]++;
    *longest = std::max<int>(*longest, len[i]);
  }
  // left is the number of codes still free at the current length. Lengths 1, 2, 2 give 2-1=1, then
  // 2-2=0, complete; a single length 1 leaves 1, which keeps doubling, so it is incomplete. An
  // empty code also counts as incomplete, with longest at 0.
  int left = 1;
  for (int b = 1; b <= maxbits; ++b) {
    left <<= 1;
    left -= count[b];
    if (left < 0) return -1;
  }
  *used = n - count[0];
  return left > 0 ? 1 : 0;
}

// The code-length code: canonical codes, bit-reversed into a 7-bit lookup.
bool build_cl_table(InflateZ* s) {
  uint16_t l[19];
  for (int i = 0; i < 19; ++i) l[i] = s->lens[i];
  int used = 0, longest = 0;
  if (code_shape(l, 19, 7, &used, &longest) != 0) return false;  // must be complete
  int count[8] = {0}, next[8] = {0};
  for (int i = 0; i < 19; ++i) count[l[i]]++;
  // Symbols of length 0 get no code; counting them would shift the first code of every length.
  count[0] = 0;
  // First canonical code of each length. For lengths 1, 2, 2 this gives next[1]=0 and
  // next[2]=(0+1)<<1=2, so the codes are 0, 10 and 11.
  for (int b = 1, code = 0; b <= 7; ++b) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  // A zero length marks an index without a code, which is how kCodeLengths reads it.
  std::memset(s->cl_len, 0, sizeof(s->cl_len));
  for (int sym = 0; sym < 19; ++sym) {
    const int len = l[sym];
    if (len == 0) continue;
    int code = next[len]++, rev = 0;
    // Codes arrive with their first bit lowest in the bit buffer, so the code is mirrored to serve
    // as an index: code 10 of length 2 becomes 01, which is 1.
    for (int k = 0; k < len; ++k) rev |= ((code >> k) & 1) << (len - 1 - k);
    // The bits above the code may be anything, so the symbol goes into each index with these low
    // bits: for rev 1 and length 2 that is 1, 5, 9 and so on up to 125.
    for (int fill = rev; fill < 128; fill += 1 << len) {
      s->cl_sym[fill] = static_cast<uint8_t>(sym);
      s->cl_len[fill] = static_cast<uint8_t>(len);
    }
  }
  return true;
}

// Restarts the stream but leaves wrap, wbits and the window with its history alone. The gzip
// header request is dropped, so inflateGetHeader has to be called again after a reset.
void reset_keep(InflateZ* s) {
  z_streamp strm = s->strm;
  strm->total_in = strm->total_out = s->total = 0;
  strm->msg = nullptr;
  // Starts at 1 when zlib is accepted and at 0 for gzip alone; a raw stream leaves the caller's
  // adler untouched.
  if (s->wrap) strm->adler = s->wrap & 1;
  s->mode = kHeader;
  s->final_block = false;
  s->dict_given = false;
  s->flags = -1;
  s->head = nullptr;
  s->bitbuf = 0;
  s->nbits = 0;
  s->amode = InflateModeBlockEnd;
  s->codes_used = 0;
}

void reset(InflateZ* s) {
  // Voids the history without freeing the window; update_window starts the ring afresh when it
  // sees a zero size.
  s->wsize = 0;
  s->wnext = 0;
  s->whave = 0;
  reset_keep(s);
}

int reset2(InflateZ* s, int windowBits) {
  int wrap;
  if (windowBits < 0) {
    // Tested before the negation, so the most negative int cannot overflow there.
    if (windowBits < -15) return Z_STREAM_ERROR;
    wrap = 0;
    windowBits = -windowBits;
  } else {
    // 15 gives wrap 5 (zlib, checked), 31 gives 6 (gzip, checked) and 47 gives 7 (either,
    // checked), all with a 15-bit window. From 48 on the value is not masked and so fails the
    // range test below.
    wrap = (windowBits >> 4) + 5;
    if (windowBits < 48) windowBits &= 15;
  }
  // 0 passes here and means that the window size is taken from the stream header. Both error
  // returns come before the state is changed.
  if (windowBits && (windowBits < 8 || windowBits > 15)) return Z_STREAM_ERROR;
  // A window of another size cannot be reused. It is freed here and allocated again by
  // update_window when first needed.
  if (s->window != nullptr && s->wbits != windowBits) {
    zr_z_free(s->strm, s->window);
    s->window = nullptr;
    s->wsize = 0;
  }
  s->wrap = wrap;
  s->wbits = windowBits;
  reset(s);
  return Z_OK;
}

// Keeps the last window's worth of the output produced in [end - n, end).
bool update_window(InflateZ* s, const uint8_t* end, uint32_t n) {
  // Allocated on first use, so a stream decoded in one Z_FINISH call can do without a window. A
  // failed allocation is the one way this returns false.
  if (s->window == nullptr) {
    s->window = static_cast<uint8_t*>(zr_z_alloc(s->strm, size_t{1} << s->wbits));
    if (s->window == nullptr) return false;
  }
  if (s->wsize == 0) {
    s->wsize = 1u << s->wbits;
    s->wnext = 0;
    s->whave = 0;
  }
  // The ring keeps its oldest byte at wnext once full; the last
  // min(n, size) bytes go in at wnext, wrapping at most once.
  const uint32_t keep = std::min(n, s->wsize);
  // With a size of 256, wnext 200 and n 100, 56 bytes go to 200..255 and 44 to 0..43; wnext
  // becomes 44 and whave 256. When n exceeds the size, just the last 256 bytes are kept.
  const uint8_t* src = end - keep;
  const uint32_t first = std::min(keep, s->wsize - s->wnext);
  std::memcpy(s->window + s->wnext, src, first);
  std::memcpy(s->window, src + first, keep - first);
  s->wnext = (s->wnext + keep) % s->wsize;
  s->whave = std::min(s->wsize, s->whave + keep);
  return true;
}

struct Run {
  const uint8_t* in_start;
  uint8_t* out_start;
  const uint8_t* check_from;  // output not yet in the check value
};

void update_check(InflateZ* s, Run& r) {
  z_streamp strm = s->strm;
  const size_t n = static_cast<size_t>(strm->next_out - r.check_from);
  // gzip flags are nonzero once accepted, because their low byte is the method, 8; so flags > 0
  // picks CRC-32 and zlib's 0 picks Adler-32.
  if (n && (s->wrap & 4)) s->check = s->flags > 0 ? crc32_run(s->check, r.check_from, n) : adler32_run(s->check, r.check_from, n);
  // Moving the mark makes a second call in the same inflate harmless: each byte enters the check
  // value once.
  r.check_from = strm->next_out;
}

int bad(InflateZ* s, const char* msg) {
  s->strm->msg = msg;
  // The error sticks: further inflate calls return Z_DATA_ERROR until a reset or a successful
  // inflateSync.
  s->mode = kBad;
  return Z_DATA_ERROR;
}

// The state machine; returns on a lack of input or room, at a stop the
// flush mode asks for, at the end, or on an error. The window passed to the
// inner loop is what lies behind the output buffer's start.
int machine(InflateZ* s, int flush, Run& r, const uint8_t* hist, uint32_t hist_size, uint32_t hist_pos) {
  z_streamp strm = s->strm;
  // Tops up the bit buffer to n bits. On failure the bits read so far stay buffered and the mode
  // is unchanged, so the next call repeats the stage. Stages therefore ask for all the bits of a
  // field before they take any.
  auto need = [&](uint32_t n) -> bool {
    while (s->nbits < n) {
      if (strm->avail_in == 0) return false;
      s->bitbuf |= static_cast<uint64_t>(*strm->next_in++) << s->nbits;
      strm->avail_in--;
      s->nbits += 8;
    }
    return true;
  };
  // Needs n bits in the buffer already; with fewer, nbits would wrap below zero.
  auto take = [&](uint32_t n) -> uint32_t {
    const uint32_t v = static_cast<uint32_t>(s->bitbuf & ((uint64_t{1} << n) - 1));
    s->bitbuf >>= n;
    s->nbits -= n;
    return v;
  };
  auto bytebits = [&]() { take(s->nbits & 7); };
  // Adds a field to the header CRC in stream order, lowest byte first, straight from the buffered
  // value. It has to run before take drops those bits.
  auto hcrc = [&](uint32_t v, int nbytes) {
    uint8_t b[4];
    for (int i = 0; i < nbytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    s->hdr_crc = crc32_run(s->hdr_crc, b, static_cast<size_t>(nbytes));
  };
  gz_header* head = s->head;
  for (;;) {
    switch (s->mode) {
      case kHeader: {
        if (s->wrap == 0) {
          s->mode = kBlockHeader;
          break;
        }
        if (!need(16)) return Z_OK;
        // The gzip signature bytes 1F 8B, gathered lowest byte first.
        if ((s->wrap & 2) && s->bitbuf == 0x8b1f) {
          if (s->wbits == 0) s->wbits = 15;
          s->hdr_crc = 0;
          hcrc(0x8b1f, 2);
          take(16);
          s->check = 0;
          s->mode = kGzFlags;
          break;
        }
        // Tells the caller that no gzip header is coming, since the stream does not start with the
        // gzip signature.
        if (head) head->done = -1;
        const uint32_t h = static_cast<uint32_t>(s->bitbuf & 0xFFFF);
        // The two bytes read highest first must be a multiple of 31. For 78 9C that is 0x789C =
        // 30876 = 31 * 996.
        if (!(s->wrap & 1) || ((((h & 0xFF) << 8) + (h >> 8)) % 31)) return bad(s, "incorrect header check");
        if ((h & 0xF) != Z_DEFLATED) return bad(s, "unknown compression method");
        // The upper half of the first byte plus 8: 0x78 gives 7 + 8 = 15. It can reach 23, hence
        // the test against 15 even where wbits was just taken from it.
        const int len = static_cast<int>((h >> 4) & 0xF) + 8;
        if (s->wbits == 0) s->wbits = len;
        if (len > 15 || len > s->wbits) return bad(s, "invalid window size");
        s->flags = 0;
        s->check = 1;
        strm->adler = 1;
        take(16);
        // Bit 5 of the second header byte announces a preset dictionary id.
        s->mode = (h & 0x2000) ? kDictId : kBlockStop;
        break;
      }
      case kGzFlags: {
        if (!need(16)) return Z_OK;
        // The method is in the low byte and the flag byte in the high one, so the flag tests in
        // the next stages use the bits from 0x0100 up.
        s->flags = static_cast<int>(s->bitbuf & 0xFFFF);
        if ((s->flags & 0xFF) != Z_DEFLATED) return bad(s, "unknown compression method");
        if (s->flags & 0xE000) return bad(s, "unknown header flags set");
        if (head) head->text = (s->flags >> 8) & 1;
        hcrc(static_cast<uint32_t>(s->bitbuf), 2);
        take(16);
        s->mode = kGzTime;
        break;
      }
      case kGzTime:
        if (!need(32)) return Z_OK;
        if (head) head->time = static_cast<uLong>(s->bitbuf & 0xFFFFFFFFu);
        hcrc(static_cast<uint32_t>(s->bitbuf), 4);
        take(32);
        s->mode = kGzOs;
        break;
      case kGzOs:
        if (!need(16)) return Z_OK;
        if (head) {
          head->xflags = static_cast<int>(s->bitbuf & 0xFF);
          head->os = static_cast<int>((s->bitbuf >> 8) & 0xFF);
        }
        hcrc(static_cast<uint32_t>(s->bitbuf), 2);
        take(16);
        s->mode = kGzExtraLength;
        break;
      case kGzExtraLength:
        if (s->flags & 0x0400) {
          if (!need(16)) return Z_OK;
          s->length = static_cast<uint32_t>(s->bitbuf & 0xFFFF);
          if (head) head->extra_len = s->length;
          hcrc(static_cast<uint32_t>(s->bitbuf), 2);
          take(16);
          // have counts the extra bytes seen so far and length those still to come; both live in
          // the state because the field may be split over several calls.
          s->have = 0;
        } else if (head) {
          head->extra = nullptr;
        }
        s->mode = kGzExtra;
        break;
      case kGzExtra:
        if (s->flags & 0x0400) {
          // The header fields are byte-aligned and the bit buffer is empty here.
          uint32_t copy = std::min<uint32_t>(s->length, strm->avail_in);
          if (copy) {
            // Bytes past extra_max are still consumed and enter the header CRC, they are just not
            // stored. With 10 bytes and extra_max 4, 4 are stored while extra_len says 10.
            if (head && head->extra && s->have < head->extra_max) {
              const uint32_t k = std::min(copy, head->extra_max - s->have);
              std::memcpy(head->extra + s->have, strm->next_in, k);
            }
            s->hdr_crc = crc32_run(s->hdr_crc, strm->next_in, copy);
            s->have += copy;
            strm->next_in += copy;
            strm->avail_in -= copy;
            s->length -= copy;
          }
          if (s->length) return Z_OK;
        }
        s->have = 0;
        s->mode = kGzName;
        break;
      case kGzName:
      // Name and comment share this code: both are zero-terminated strings, told apart by their
      // flag bit and target.
      case kGzComment: {
        const int bit = s->mode == kGzName ? 0x0800 : 0x1000;
        Bytef* dst = head ? (s->mode == kGzName ? head->name : head->comment) : nullptr;
        const uInt max = head ? (s->mode == kGzName ? head->name_max : head->comm_max) : 0;
        if (s->flags & bit) {
          if (strm->avail_in == 0) return Z_OK;
          uint32_t n = 0;
          int c;
          // Stops after the terminating zero or at the end of the input. The zero is stored too if
          // there is room; a string of max bytes or more is cut and gets no terminator.
          do {
            c = strm->next_in[n++];
            if (dst && s->have < max) dst[s->have++] = static_cast<Bytef>(c);
          } while (c && n < strm->avail_in);
          s->hdr_crc = crc32_run(s->hdr_crc, strm->next_in, n);
          strm->next_in += n;
          strm->avail_in -= n;
          // No terminator yet: the mode stays, and have remembers where in dst the next call goes
          // on.
          if (c) return Z_OK;
        } else if (head) {
          if (s->mode == kGzName) head->name = nullptr;
          else head->comment = nullptr;
        }
        s->have = 0;
        s->mode = s->mode == kGzName ? kGzComment : kGzHeaderCrc;
        break;
      }
      case kGzHeaderCrc:
        if (s->flags & 0x0200) {
          if (!need(16)) return Z_OK;
          // The header carries just the low 16 bits of its CRC-32. The sum is kept up whether or
          // not the flag is set, and compared here.
          if ((s->wrap & 4) && (s->bitbuf & 0xFFFF) != (s->hdr_crc & 0xFFFF)) return bad(s, "header crc mismatch");
          take(16);
        }
        if (head) {
          head->hcrc = (s->flags >> 9) & 1;
          head->done = 1;
        }
        s->check = 0;
        strm->adler = 0;
        s->mode = kBlockStop;
        break;
      case kDictId:
        if (!need(32)) return Z_OK;
        // Parked in check until inflateSetDictionary compares the dictionary's Adler-32 with it;
        // strm->adler shows the caller which dictionary is wanted.
        s->check = swap32(static_cast<uint32_t>(s->bitbuf));
        strm->adler = s->check;
        take(32);
        s->mode = kNeedDict;
        [[fallthrough]];
      case kNeedDict:
        // Repeated on each call until inflateSetDictionary succeeds. Then check goes back to 1,
        // the Adler-32 start value, for the output itself.
        if (!s->dict_given) return Z_NEED_DICT;
        s->check = 1;
        strm->adler = 1;
        s->mode = kBlockStop;
        [[fallthrough]];
      case kBlockStop:
        // The mode stays kBlockStop on return, which data_type_of reports; the next inflate call
        // moves it on to kBlockHeader.
        if (flush == Z_BLOCK || flush == Z_TREES) return Z_OK;
        [[fallthrough]];
      case kBlockHeader: {
        // Reached again after the last block's data: the padding bits up to the byte boundary are
        // dropped and the trailer follows.
        if (s->final_block) {
          bytebits();
          s->mode = kCheck;
          break;
        }
        if (!need(3)) return Z_OK;
        // The last-block bit comes first, then two bits of type. Bits with the value 3 mean a last
        // block with the fixed codes: take(1) is 1 and take(2) is 1.
        s->final_block = take(1) != 0;
        const uint32_t type = take(2);
        if (type == 0) {
          s->mode = kStoredLengths;
        } else if (type == 1) {
          s->acc.tableKind = TableKindFixed;
          s->amode = InflateModeBlockEnd;
          s->mode = kBodyStop;
          if (flush == Z_TREES) return Z_OK;
        } else if (type == 2) {
          s->mode = kTableCounts;
        } else {
          return bad(s, "invalid block type");
        }
        break;
      }
      case kStoredLengths:
        // Safe to repeat when the lengths arrive in pieces: after the first pass whole bytes are
        // added, so nothing more is dropped.
        bytebits();
        if (!need(32)) return Z_OK;
        // The second length is the complement of the first: a block of 5 bytes starts 05 00 FA FF.
        if ((s->bitbuf & 0xFFFF) != (((s->bitbuf >> 16) & 0xFFFF) ^ 0xFFFF)) return bad(s, "invalid stored block lengths");
        s->length = static_cast<uint32_t>(s->bitbuf & 0xFFFF);
        take(32);
        // Set before the Z_TREES return, so the next call goes on with the copy and does not read
        // the lengths again.
        s->mode = kStoredStop;
        if (flush == Z_TREES) return Z_OK;
        [[fallthrough]];
      case kStoredStop:
        s->mode = kStoredCopy;
        [[fallthrough]];
      case kStoredCopy: {
        if (s->length) {
          // Whole bytes still in the bit buffer come first.
          while (s->length && s->nbits >= 8 && strm->avail_out) {
            *strm->next_out++ = static_cast<uint8_t>(take(8));
            strm->avail_out--;
            s->length--;
          }
          uint32_t copy = std::min({s->length, strm->avail_in, strm->avail_out});
          if (copy == 0) return Z_OK;
          std::memcpy(strm->next_out, strm->next_in, copy);
          strm->next_in += copy;
          strm->avail_in -= copy;
          strm->next_out += copy;
          strm->avail_out -= copy;
          s->length -= copy;
          break;
        }
        s->mode = kBlockStop;
        break;
      }
      case kTableCounts:
        if (!need(14)) return Z_OK;
        s->n_lit = take(5) + 257;
        s->n_dist = take(5) + 1;
        s->n_clen = take(4) + 4;
        // Five bits could ask for up to 288 and 32. The limits also keep the lengths that follow,
        // 316 at most, inside lens[320].
        if (s->n_lit > 286 || s->n_dist > 30) return bad(s, "too many length or distance symbols");
        s->have = 0;
        s->mode = kCodeLengthCode;
        [[fallthrough]];
      case kCodeLengthCode:
        // have survives a return for more input, so the loop picks up at the next length.
        while (s->have < s->n_clen) {
          if (!need(3)) return Z_OK;
          s->lens[kOrder[s->have++]] = static_cast<uint16_t>(take(3));
        }
        while (s->have < 19) s->lens[kOrder[s->have++]] = 0;
        if (!build_cl_table(s)) return bad(s, "invalid code lengths set");
        // The lookup is built and holds its own copy, so lens can now be overwritten from the
        // start with the block's code lengths.
        s->have = 0;
        s->mode = kCodeLengths;
        [[fallthrough]];
      case kCodeLengths: {
        // Both alphabets are read as one run, because a repeat may begin in the literal lengths
        // and end in the distance lengths.
        const uint32_t total = s->n_lit + s->n_dist;
        while (s->have < total) {
          // Enough bits for the symbol: its length is known once 7 are in
          // (or the input has ended after fewer that already decide it).
          uint32_t idx;
          for (;;) {
            idx = static_cast<uint32_t>(s->bitbuf & 0x7F);
            // Missing bits read as zero, so a hit counts only if its whole code is buffered: with
            // 2 bits in and a 5-bit entry, another byte is read first.
            if (s->cl_len[idx] != 0 && s->cl_len[idx] <= s->nbits) break;
            if (s->nbits >= 7) return bad(s, "invalid code lengths set");
            if (strm->avail_in == 0) return Z_OK;
            s->bitbuf |= static_cast<uint64_t>(*strm->next_in++) << s->nbits;
            strm->avail_in--;
            s->nbits += 8;
          }
          const uint32_t sym = s->cl_sym[idx], clen = s->cl_len[idx];
          if (sym < 16) {
            take(clen);
            s->lens[s->have++] = static_cast<uint16_t>(sym);
            continue;
          }
          const uint32_t xb = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          // Code and extra bits are secured together. If the input ends here nothing has been
          // taken, and the next call decodes the same symbol again.
          if (!need(clen + xb)) return Z_OK;
          take(clen);
          uint32_t value = 0, copy;
          // 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to
          // 138, the last from 11 + 127.
          if (sym == 16) {
            if (s->have == 0) {
              take(xb);
              return bad(s, "invalid bit length repeat");
            }
            value = s->lens[s->have - 1];
            copy = 3 + take(2);
          } else if (sym == 17) {
            copy = 3 + take(3);
          } else {
            copy = 11 + take(7);
          }
          // Checked before the write, so a repeat cannot run past the announced number of lengths.
          if (s->have + copy > total) return bad(s, "invalid bit length repeat");
          while (copy--) s->lens[s->have++] = static_cast<uint16_t>(value);
        }
        // Symbol 256 ends a block, and without a code for it the body could not finish. n_lit is
        // at least 257, so the index lies within the literal lengths.
        if (s->lens[256] == 0) return bad(s, "invalid code -- missing end-of-block");
        // An incomplete code is allowed only as one code of one bit (and
        // no distance code at all).
        int used_l = 0, used_d = 0, max_l = 0, max_d = 0;
        const int shape_l = code_shape(s->lens, static_cast<int>(s->n_lit), 15, &used_l, &max_l);
        if (shape_l < 0 || (shape_l > 0 && max_l != 1)) return bad(s, "invalid literal/lengths set");
        const int shape_d = code_shape(s->lens + s->n_lit, static_cast<int>(s->n_dist), 15, &used_d, &max_d);
        if (shape_d < 0 || (shape_d > 0 && max_d > 1)) return bad(s, "invalid distances set");
        if (veksInflateBuildHuffTable(s->lens, s->n_lit, s->n_dist, &s->acc) < 0)
          return bad(s, "invalid literal/lengths set");
        s->codes_used = static_cast<uint32_t>(used_l + used_d);
        s->amode = InflateModeBlockEnd;
        s->mode = kBodyStop;
        if (flush == Z_TREES) return Z_OK;
        break;
      }
      case kBodyStop:
        s->mode = kBody;
        [[fallthrough]];
      case kBody: {
        // Called with no room too: an end-of-block code needs none.
        s->acc.window = hist;
        s->acc.windowSize = hist_size;
        const uint8_t* src = strm->next_in;
        uint32_t src_len = strm->avail_in;
        // The inner loop keeps its bits in 32-bit variables. inflatePrime refuses to go past 32
        // buffered bits, so that what it adds still fits.
        uint32_t word = static_cast<uint32_t>(s->bitbuf);
        uint32_t count = s->nbits;
        uint8_t* dst = strm->next_out;
        uint32_t room = strm->avail_out;
        static const uint8_t kNoInput = 0;
        // A null next_in comes with avail_in 0, so this just supplies a valid address. The
        // caller's null pointer is left as it was afterwards.
        if (src == nullptr) src = &kNoInput;
        // hist covers what came before out_start; the difference next_out - out_start tells how
        // much this call has already written after it, for instance in earlier blocks.
        const Status st = veksInflate_8u(&src, &src_len, &word, &count, hist_pos, &dst, &room,
                                         static_cast<uint32_t>(strm->next_out - r.out_start), &s->amode, &s->acc);
        if (strm->next_in != nullptr) {
          strm->next_in = src;
          strm->avail_in = src_len;
        }
        s->bitbuf = word;
        s->nbits = count;
        strm->next_out = dst;
        strm->avail_out = room;
        // Tested after the positions are stored back, so next_in and next_out show how far
        // decoding got.
        if (st < 0) return bad(s, st == StatusBadCode ? "invalid code or distance too far back" : "invalid block data");
        if (s->amode != InflateModeBlockEnd) return Z_OK;  // input or room ran out
        s->mode = kBlockStop;
        break;
      }
      case kCheck:
        if (s->wrap) {
          // This call's output is not summed yet, and the comparison needs all of it. If the
          // trailer is still incomplete, the next call starts with nothing new to add.
          update_check(s, r);
          if (!need(32)) return Z_OK;
          const uint32_t v = static_cast<uint32_t>(s->bitbuf);
          // gzip stores its CRC-32 lowest byte first, as the bit buffer gathers it; zlib's
          // Adler-32 is highest first and needs the swap.
          if ((s->wrap & 4) && (s->flags ? v : swap32(v)) != s->check) return bad(s, "incorrect data check");
          take(32);
        }
        s->mode = kLength;
        [[fallthrough]];
      case kLength:
        if (s->wrap && s->flags) {
          if (!need(32)) return Z_OK;
          // s->total is brought up to date after the machine returns, so this call's output is
          // added here. The sum wraps at 2^32, as the gzip length field does.
          const uint32_t total = s->total + static_cast<uint32_t>(strm->next_out - r.out_start);
          if ((s->wrap & 4) && static_cast<uint32_t>(s->bitbuf) != total) return bad(s, "incorrect length check");
          take(32);
        }
        s->mode = kDone;
        [[fallthrough]];
      case kDone:
        return Z_STREAM_END;
      case kBad:
        return Z_DATA_ERROR;
      case kNoMemory:
        return Z_MEM_ERROR;
      // kSync lands here: while inflateSync is still looking for its marker, inflate refuses to go
      // on.
      default:
        return Z_STREAM_ERROR;
    }
  }
}

int data_type_of(const InflateZ* s) {
  // A last block that has just ended with 3 bits left over gives 3 + 64 + 128 = 195.
  return static_cast<int>(s->nbits) + (s->final_block ? 64 : 0) + (s->mode == kBlockStop ? 128 : 0) +
         (s->mode == kBodyStop || s->mode == kStoredStop ? 256 : 0);
}

// Whole bytes the bit buffer holds past the stream's end go back to the
// caller's input, as far as they came from this call's input.
void give_back(InflateZ* s, Run& r) {
  z_streamp strm = s->strm;
  // next_in must not move back before this call's buffer, so bytes buffered by an earlier call
  // stay here. With 19 bits held and two bytes read in this call, both go back and 3 bits remain.
  while (s->nbits >= 8 && strm->next_in > r.in_start) {
    strm->next_in--;
    strm->avail_in++;
    s->nbits -= 8;
  }
  // Clears the bits of the returned bytes; they will be read again and ORed into the same places.
  s->bitbuf &= s->nbits ? (uint64_t{1} << s->nbits) - 1 : 0;
}

int init(z_streamp strm, int windowBits, const char* version, int stream_size) {
  if (!zrz::version_ok(version, stream_size)) return Z_VERSION_ERROR;
  if (strm == nullptr) return Z_STREAM_ERROR;
  strm->msg = nullptr;
  InflateZ* s = static_cast<InflateZ*>(zrz::alloc_aligned(strm, sizeof(InflateZ)));
  if (s == nullptr) return Z_MEM_ERROR;
  // Value-initialised, so window starts null and back false, which reset2 and inflateEnd rely on.
  new (s) InflateZ();
  // Set before reset2, which reaches the stream through it.
  s->strm = strm;
  s->mode = kHeader;
  s->window = nullptr;
  strm->state = reinterpret_cast<internal_state*>(s);
  const int r = reset2(s, windowBits);
  if (r != Z_OK) {
    // On a bad windowBits the state is freed and the pointer cleared, so later calls fail in
    // state_of.
    zrz::free_aligned(strm, s);
    strm->state = nullptr;
  }
  return r;
}

// How much of 00 00 FF FF the bytes so far end with, after one more byte.
uint32_t marker_step(uint32_t matched, uint8_t c) {
  // The bytes 00 00 00 FF FF step through 1, 2, 2, 3, 4. Callers stop at 4 and do not pass it in.
  switch (matched) {
    case 0:
    case 1: return c == 0 ? matched + 1 : 0;
    case 2: return c == 0xFF ? 3 : c == 0 ? 2 : 0;   // 00 00 00 still ends in 00 00
    default: return c == 0xFF ? 4 : c == 0 ? 1 : 0;  // 00 00 FF 00 ends in 00
  }
}

}  // namespace

extern "C" {

int inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size) {
  return init(strm, windowBits, version, stream_size);
}

int inflateInit_(z_streamp strm, const char* version, int stream_size) {
  // 15 means a zlib header and a window of up to 32 KB; gzip and raw streams need inflateInit2_.
  return init(strm, 15, version, stream_size);
}

int inflateReset(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  reset(s);
  return Z_OK;
}

int inflateResetKeep(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // The window stays, so the next stream may refer back to output of the previous one, unlike
  // after inflateReset.
  reset_keep(s);
  return Z_OK;
}

int inflateReset2(z_streamp strm, int windowBits) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  return reset2(s, windowBits);
}

int inflateEnd(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // A state made by inflateBackInit_ belongs to inflateBackEnd.
  if (s->back) return Z_STREAM_ERROR;
  if (s->window) zr_z_free(strm, s->window);
  zrz::free_aligned(strm, s);
  strm->state = nullptr;
  return Z_OK;
}

int inflate(z_streamp strm, int flush) {
  InflateZ* s = state_of(strm);
  if (s == nullptr || s->back || strm->next_out == nullptr || (strm->next_in == nullptr && strm->avail_in != 0))
    return Z_STREAM_ERROR;
  if (s->mode == kBlockStop) s->mode = kBlockHeader;  // a stop at a block boundary is passed once
  Run r{strm->next_in, strm->next_out, strm->next_out};
  const uInt in0 = strm->avail_in, out0 = strm->avail_out;
  // History behind the output: the window as far as it is filled.
  const uint8_t* hist = s->whave ? s->window : nullptr;
  const uint32_t hist_size = s->whave < s->wsize ? s->whave : s->wsize;
  const uint32_t hist_pos = s->whave < s->wsize ? s->whave : s->wnext;
  int ret = machine(s, flush, r, hist, hist_size, hist_pos);
  // At the end and at the stops Z_BLOCK and Z_TREES ask for, the bit buffer
  // keeps less than a byte where it can, so data_type gives the position.
  if (ret == Z_STREAM_END || s->mode == kBlockStop || s->mode == kBodyStop || s->mode == kStoredStop) give_back(s, r);
  const uint32_t produced = out0 - strm->avail_out;
  const uint32_t consumed = in0 - strm->avail_in;
  // The caller may reuse its output buffer between calls, so the history is copied out of it.
  // After an error, or past the last block with Z_FINISH, no later output will need it.
  if (produced && s->mode < kBad && (s->mode < kCheck || flush != Z_FINISH)) {
    if (!update_window(s, strm->next_out, produced)) {
      s->mode = kNoMemory;
      return Z_MEM_ERROR;
    }
  }
  strm->total_in += consumed;
  strm->total_out += produced;
  // From kCheck on, the machine has already summed the output itself.
  if (s->mode < kCheck) update_check(s, r);
  // While a dictionary is awaited, strm->adler keeps its id.
  if (s->wrap && s->mode != kNeedDict && s->mode != kDictId) strm->adler = s->check;
  s->total += produced;
  strm->data_type = data_type_of(s);
  if (ret == Z_NEED_DICT) return ret;
  // Z_BUF_ERROR leaves the mode alone, so the caller can go on with more input or room. Z_FINISH
  // gets it whenever the end was not reached, even if there was progress.
  if (((consumed == 0 && produced == 0) || flush == Z_FINISH) && ret == Z_OK) ret = Z_BUF_ERROR;
  return ret;
}

int inflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // With a zlib or gzip wrapper a dictionary is accepted just when the header has asked for one; a
  // raw stream takes it at any point.
  if (s->wrap != 0 && s->mode != kNeedDict) return Z_STREAM_ERROR;
  if (s->mode == kNeedDict) {
    if (adler32_run(1, dictionary, dictLength) != s->check) return Z_DATA_ERROR;
  }
  // Stored as if it had been decoded, so distances can reach into it. If it is longer than the
  // window, its tail is kept.
  if (dictLength && !update_window(s, dictionary + dictLength, dictLength)) {
    s->mode = kNoMemory;
    return Z_MEM_ERROR;
  }
  s->dict_given = true;
  return Z_OK;
}

int inflateGetDictionary(z_streamp strm, Bytef* dictionary, uInt* dictLength) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (s->whave && dictionary != nullptr) {
    // Oldest bytes first. A full ring of 256 with wnext 44 gives 212 bytes and then 44; a partly
    // filled one has wnext equal to whave, so the first copy is empty. The caller's buffer must
    // hold whave bytes.
    std::memcpy(dictionary, s->window + s->wnext, s->whave - s->wnext);
    std::memcpy(dictionary + s->whave - s->wnext, s->window, s->wnext);
  }
  if (dictLength != nullptr) *dictLength = s->whave;
  return Z_OK;
}

int inflateGetHeader(z_streamp strm, gz_headerp head) {
  InflateZ* s = state_of(strm);
  if (s == nullptr || (s->wrap & 2) == 0) return Z_STREAM_ERROR;
  // Only the pointer is kept, so the caller's structure must stay alive while the header is read.
  // done goes from 0 to 1 at the header's end, or to -1 for a stream without the gzip signature.
  s->head = head;
  if (head) head->done = 0;
  return Z_OK;
}

int inflateSync(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (strm->avail_in == 0 && s->nbits < 8) return Z_BUF_ERROR;
  // Find 00 00 FF FF: s->have counts the marker bytes matched so far.
  if (s->mode != kSync) {
    s->mode = kSync;
    // The marker is byte-aligned, so the odd bits go. bitbuf is shifted first, while nbits still
    // gives their number.
    s->bitbuf >>= s->nbits & 7;
    s->nbits -= s->nbits & 7;
    uint8_t buf[8];
    uint32_t len = 0;
    while (s->nbits >= 8) {
      buf[len++] = static_cast<uint8_t>(s->bitbuf);
      s->bitbuf >>= 8;
      s->nbits -= 8;
    }
    s->have = 0;
    for (uint32_t i = 0; i < len && s->have < 4; ++i) s->have = marker_step(s->have, buf[i]);
    s->bitbuf = 0;
    s->nbits = 0;
  }
  uint32_t n = 0;
  while (n < strm->avail_in && s->have < 4) s->have = marker_step(s->have, strm->next_in[n++]);
  strm->next_in += n;
  strm->avail_in -= n;
  strm->total_in += n;
  // The mode stays kSync and have keeps the partial match, so a marker split over two input
  // buffers is still found.
  if (s->have != 4) return Z_DATA_ERROR;
  if (s->flags == -1) s->wrap = 0;  // no header seen: go on as raw deflate
  else s->wrap &= ~4;              // the check value cannot be right any more
  // reset clears these, but flags still selects the trailer format and the totals go on counting.
  // The history before the marker is lost.
  const int flags = s->flags;
  const uLong in = strm->total_in, out = strm->total_out;
  reset(s);
  s->flags = flags;
  strm->total_in = in;
  strm->total_out = out;
  s->mode = kBlockStop;
  return Z_OK;
}

int inflateSyncPoint(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // True when the input ended right after a stored block's header, before any byte of its lengths
  // was read.
  return s->mode == kStoredLengths && s->nbits == 0;
}

int inflateCopy(z_streamp dest, z_streamp source) {
  InflateZ* s = state_of(source);
  if (s == nullptr || dest == nullptr || s->back) return Z_STREAM_ERROR;
  InflateZ* d = static_cast<InflateZ*>(zrz::alloc_aligned(source, sizeof(InflateZ)));
  if (d == nullptr) return Z_MEM_ERROR;
  uint8_t* w = nullptr;
  if (s->window != nullptr) {
    w = static_cast<uint8_t*>(zr_z_alloc(source, size_t{1} << s->wbits));
    if (w == nullptr) {
      zrz::free_aligned(source, d);
      return Z_MEM_ERROR;
    }
    std::memcpy(w, s->window, size_t{1} << s->wbits);
  }
  // dest is written once both allocations have succeeded, so a failure leaves it as it was. It
  // also takes over source's allocator, which the memory came from.
  std::memcpy(dest, source, sizeof(z_stream));
  std::memcpy(static_cast<void*>(d), s, sizeof(InflateZ));
  // The byte copy still points at source and its window. Without these two lines state_of would
  // refuse dest, and both states would use one window. A gz_header stays shared by both.
  d->strm = dest;
  d->window = w;
  d->acc.window = nullptr;  // set again before every use
  dest->state = reinterpret_cast<internal_state*>(d);
  return Z_OK;
}

int inflatePrime(z_streamp strm, int bits, int value) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (bits < 0) {
    s->bitbuf = 0;
    s->nbits = 0;
    return Z_OK;
  }
  if (bits > 16 || s->nbits + static_cast<uint32_t>(bits) > 32) return Z_STREAM_ERROR;
  // Masks value to its low bits and places them above those already held: 5 bits added to 3 fill
  // positions 3 to 7.
  const uint64_t v = static_cast<uint64_t>(static_cast<uint32_t>(value)) & ((uint64_t{1} << bits) - 1);
  s->bitbuf |= v << s->nbits;
  s->nbits += static_cast<uint32_t>(bits);
  return Z_OK;
}

long inflateMark(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return -(1L << 16);
  // The low part is the number of stored bytes still to copy: 100 left gives -65536 + 100 =
  // -65436.
  if (s->mode == kStoredCopy) return -(1L << 16) + static_cast<long>(s->length);
  if (s->mode == kBody) return 0;
  return -(1L << 16);
}

int inflateValidate(z_streamp strm, int check) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // A raw stream has no check value, so its wrap stays 0.
  if (check && s->wrap) s->wrap |= 4;
  else s->wrap &= ~4;
  return Z_OK;
}

int inflateUndermine(z_streamp strm, int subvert) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // Distances before the output's start are always refused.
  return Z_DATA_ERROR;
}

unsigned long inflateCodesUsed(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr) return static_cast<unsigned long>(-1);
  return s->codes_used;
}

// inflateBack: raw deflate from the caller's input function into the
// caller's window, which is handed to the output function whenever full.
// The inner loop may write ahead inside its room, so the history lives in a
// window of this layer's, filled each time the caller's window is handed out.
int inflateBackInit_(z_streamp strm, int windowBits, unsigned char* window, const char* version, int stream_size) {
  if (!zrz::version_ok(version, stream_size)) return Z_VERSION_ERROR;
  if (strm == nullptr || window == nullptr || windowBits < 8 || windowBits > 15) return Z_STREAM_ERROR;
  strm->msg = nullptr;
  InflateZ* s = static_cast<InflateZ*>(zrz::alloc_aligned(strm, sizeof(InflateZ)));
  if (s == nullptr) return Z_MEM_ERROR;
  new (s) InflateZ();
  s->strm = strm;
  s->back = true;
  s->wbits = windowBits;
  s->user_window = window;
  // Allocated here and not on first use, so update_window finds it in place while inflateBack
  // runs.
  s->window = static_cast<uint8_t*>(zr_z_alloc(strm, size_t{1} << windowBits));
  if (s->window == nullptr) {
    zrz::free_aligned(strm, s);
    return Z_MEM_ERROR;
  }
  s->wrap = 0;
  strm->state = reinterpret_cast<internal_state*>(s);
  reset(s);
  return Z_OK;
}

int inflateBack(z_streamp strm, in_func in, void* in_desc, out_func out, void* out_desc) {
  InflateZ* s = state_of(strm);
  if (s == nullptr || !s->back || in == nullptr || out == nullptr) return Z_STREAM_ERROR;
  // Each call decodes a stream of its own, without history from the call before.
  reset(s);
  s->mode = kBlockHeader;
  strm->msg = nullptr;
  if (strm->next_in == nullptr) strm->avail_in = 0;
  uint8_t* const w = s->user_window;
  const uint32_t wsize = 1u << s->wbits;
  strm->next_out = w;
  strm->avail_out = wsize;
  const uint8_t* buffer_start = strm->next_in;  // of the input buffer in use
  int ret;
  for (;;) {
    // Output restarts at w after each flush, so out_start is w, and the offset given to the inner
    // loop is the fill of the current window.
    Run r{strm->next_in, w, w};
    const uint8_t* hist = s->whave ? s->window : nullptr;
    const uint32_t hist_size = s->whave < s->wsize ? s->whave : s->wsize;
    const uint32_t hist_pos = s->whave < s->wsize ? s->whave : s->wnext;
    ret = machine(s, Z_NO_FLUSH, r, hist, hist_size, hist_pos);
    if (ret == Z_STREAM_END || ret < 0 || ret == Z_NEED_DICT) break;
    if (strm->avail_out == 0) {
      // The history is saved before the window is handed out, because decoding then starts over at
      // w and overwrites it.
      update_window(s, w + wsize, wsize);
      if (out(out_desc, w, wsize)) {
        ret = Z_BUF_ERROR;
        break;
      }
      strm->next_out = w;
      strm->avail_out = wsize;
      continue;
    }
    if (strm->avail_in == 0) {
      const unsigned char* buf = nullptr;
      const unsigned n = in(in_desc, &buf);
      if (n == 0 || buf == nullptr) {
        // A null next_in tells the caller that the input function ended the run, since a failing
        // output function also gives Z_BUF_ERROR.
        strm->next_in = nullptr;
        strm->avail_in = 0;
        ret = Z_BUF_ERROR;
        break;
      }
      strm->next_in = buf;
      strm->avail_in = n;
      buffer_start = buf;
      continue;
    }
    ret = Z_STREAM_ERROR;  // no progress possible: a state this loop does not drive
    break;
  }
  if (ret == Z_STREAM_END) {
    // Whole bytes read ahead go back as far as the current buffer reaches.
    Run r{buffer_start, w, w};
    if (r.in_start != nullptr) give_back(s, r);
    // The last, usually partial, window is handed out here; when it was exactly full, left is
    // wsize.
    const uint32_t left = wsize - strm->avail_out;
    if (left && out(out_desc, w, left)) ret = Z_BUF_ERROR;
  }
  return ret;
}

int inflateBackEnd(z_streamp strm) {
  InflateZ* s = state_of(strm);
  if (s == nullptr || !s->back) return Z_STREAM_ERROR;
  // Frees this layer's history window; the window passed to inflateBackInit_ remains the caller's.
  zr_z_free(strm, s->window);
  zrz::free_aligned(strm, s);
  strm->state = nullptr;
  return Z_OK;
}

}  // extern "C"
