// deflate* on the LZ77 encoder: input is copied into a window buffer (with
// the running checksum), parsed into pairs a block at a time, and each block
// is written straight into the caller's output by the encoder's writers,
// which resume where a full output buffer stopped them.
#include <zeroro/deflate_encode.h>
#include <zeroro/lz77.h>

#include <algorithm>
#include <new>

#include "formats_internal.h"
#include "zinternal.h"

namespace {

using zrz::adler32_run;
using zrz::crc32_run;

constexpr size_t kHistory = 32768;              // kept for dictionaries and level changes
constexpr size_t kWindow = kHistory + 262144;   // history plus input waiting to be parsed
constexpr int32_t kOwnPairs = 32768 + 2 * 258;  // pairs made in this layer
constexpr int32_t kMaxBlockPairs = 32768;
constexpr size_t kStoredPiece = 65535;

enum Stage { kInit = 1, kBusy = 2, kFinishing = 3, kDone = 4 };
enum Writer { kNone = 0, kStored, kFixed, kDynamic };

struct DeflateZ {
  z_streamp strm;
  int status;
  int wrap;  // 0 raw, 1 zlib, 2 gzip
  int level, strategy, wbits;
  uint32_t wsize;
  gz_headerp gzhead;
  zrf::DeflateParams params;

  LZ77EncodeState* enc;
  LZ77Pair* enc_pairs;  // the encoder's own pair buffer
  LZ77Pair* own;        // pairs made here (strategies, small windows)
  bool enc_fresh;       // still DeflateStatusInit: a dictionary may go in
  bool enc_stale;       // its history no longer follows the stream (re-made before a parse)

  uint8_t* win;
  size_t fill, pos, hist_base;
  size_t ss, se;  // raw bytes waiting to be written as stored blocks

  // A parsed block waiting to be written, and the filter over the parse
  // output when matches must be cut to the window.
  LZ77Pair* pb;
  int32_t pb_n;
  size_t pb_start, pb_end;
  bool pb_ready;
  bool pb_reselect;  // stored bytes went out after the choice: prepare its code again
  int pb_kind;       // kFixed or kDynamic
  int32_t filt_i, filt_n;
  size_t filt_raw;
  bool filt_active;

  // The writer under way.
  int writer;
  LZ77Pair* wp;
  int32_t wn;
  const uint8_t* wsrc;
  int32_t wleft;
  LZ77Flush wflush;
  bool wfinal;  // the writer ends the stream
  bool wended;  // the last writer said the final block is out
  bool final_retry;

  uint8_t* pend;
  size_t pend_cap, pend_head, pend_len;

  uint32_t check;
  bool dict_set;
  bool header_done;
  bool clean;      // byte-aligned after a flush marker (or nothing written yet)
  bool marked;     // a marker was written and no input came since
  int last_flush;  // -2 after Init/Reset, -1 after a call that filled the output
  uint64_t prime_bits;
  int prime_count;
  bool prime_after_sync;  // bits primed mid-block: the data before them ends on a byte first
  bool trailer_done;
};

// Flush modes ordered by how much they finish: Z_BLOCK sits between no
// flush and a partial flush; the "no call yet" marks come before all.
int rank(int f) {
  static const int kRank[6] = {0, 2, 4, 6, 8, 1};
  return f < 0 ? f : kRank[f];
}

DeflateZ* state_of(z_streamp strm) {
  if (strm == nullptr || strm->state == nullptr) return nullptr;
  DeflateZ* s = reinterpret_cast<DeflateZ*>(strm->state);
  if (s->strm != strm || s->status < kInit || s->status > kDone) return nullptr;
  return s;
}

bool own_pairs_strategy(const DeflateZ* s) { return s->strategy == Z_HUFFMAN_ONLY || s->strategy == Z_RLE; }

// The pair buffer of this layer's own is needed only for Z_HUFFMAN_ONLY,
// Z_RLE and windows below 32 KiB; made on first need.
bool needs_own_pairs(int strategy, uint32_t wsize) {
  return strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE || wsize < 32768;
}

Status init_encoder(DeflateZ* s) {
  const LZ77Level parse =
      s->params.parse == 0 ? LZ77LevelFast : s->params.parse == 1 ? LZ77LevelDefault : LZ77LevelBest;
  Status r = veksEncodeLZ77Init_8u(parse, LZ77ChecksumNone, s->enc);
  if (r < 0) return r;
  int32_t ppos = 0, plen = 0;
  veksEncodeLZ77GetPairs_8u(&s->enc_pairs, &ppos, &plen, s->enc);
  s->enc_fresh = true;
  s->enc_stale = false;
  return StatusOk;
}

void pend_reserve(DeflateZ* s, size_t extra, bool* ok) {
  if (s->pend_head > 0 && s->pend_len > 0) std::memmove(s->pend, s->pend + s->pend_head, s->pend_len);
  s->pend_head = 0;
  if (s->pend_len + extra <= s->pend_cap) return;
  size_t cap = std::max<size_t>(s->pend_cap * 2, s->pend_len + extra + 64);
  uint8_t* p = static_cast<uint8_t*>(zr_z_alloc(s->strm, cap));
  if (p == nullptr) {
    *ok = false;
    return;
  }
  if (s->pend_len) std::memcpy(p, s->pend, s->pend_len);
  zr_z_free(s->strm, s->pend);
  s->pend = p;
  s->pend_cap = cap;
}

void put(DeflateZ* s, const void* p, size_t n, bool* ok) {
  pend_reserve(s, n, ok);
  if (!*ok) return;
  std::memcpy(s->pend + s->pend_len, p, n);
  s->pend_len += n;
}
void put_byte(DeflateZ* s, uint8_t b, bool* ok) { put(s, &b, 1, ok); }

void drain_pending(DeflateZ* s) {
  z_streamp strm = s->strm;
  size_t n = std::min<size_t>(s->pend_len, strm->avail_out);
  if (n == 0) return;
  std::memcpy(strm->next_out, s->pend + s->pend_head, n);
  strm->next_out += n;
  strm->avail_out -= static_cast<uInt>(n);
  strm->total_out += n;
  s->pend_head += n;
  s->pend_len -= n;
  if (s->pend_len == 0) s->pend_head = 0;
}

// The stream header, into the pending bytes.
bool write_header(DeflateZ* s) {
  bool ok = true;
  z_streamp strm = s->strm;
  if (s->wrap == 1) {
    uint32_t flevel = (s->strategy >= Z_HUFFMAN_ONLY || s->level < 2) ? 0 : s->level < 6 ? 1 : s->level == 6 ? 2 : 3;
    uint32_t h = ((8u + ((s->wbits - 8u) << 4)) << 8) | (flevel << 6);
    if (s->dict_set) h |= 0x20;
    h += 31 - (h % 31);
    put_byte(s, static_cast<uint8_t>(h >> 8), &ok);
    put_byte(s, static_cast<uint8_t>(h), &ok);
    if (s->dict_set) {
      const uint32_t id = static_cast<uint32_t>(strm->adler);
      const uint8_t b[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
      put(s, b, 4, &ok);
    }
    s->check = 1;
  } else if (s->wrap == 2) {
    const gz_header* g = s->gzhead;
    const uint8_t xfl = s->level == 9 ? 2 : (s->strategy >= Z_HUFFMAN_ONLY || s->level < 2) ? 4 : 0;
    uint8_t h[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, xfl, 3};
    if (g != nullptr) {
      h[3] = static_cast<uint8_t>((g->text ? 1 : 0) | (g->hcrc ? 2 : 0) | (g->extra ? 4 : 0) | (g->name ? 8 : 0) |
                                  (g->comment ? 16 : 0));
      const uint32_t t = static_cast<uint32_t>(g->time);
      h[4] = uint8_t(t);
      h[5] = uint8_t(t >> 8);
      h[6] = uint8_t(t >> 16);
      h[7] = uint8_t(t >> 24);
      h[9] = static_cast<uint8_t>(g->os);
    }
    const size_t start = s->pend_len;
    put(s, h, 10, &ok);
    if (g != nullptr) {
      if (g->extra) {
        const uint8_t xl[2] = {uint8_t(g->extra_len), uint8_t(g->extra_len >> 8)};
        put(s, xl, 2, &ok);
        put(s, g->extra, g->extra_len & 0xFFFF, &ok);
      }
      if (g->name) put(s, g->name, std::strlen(reinterpret_cast<const char*>(g->name)) + 1, &ok);
      if (g->comment) put(s, g->comment, std::strlen(reinterpret_cast<const char*>(g->comment)) + 1, &ok);
      if (g->hcrc && ok) {
        const uint32_t c = crc32_run(0, s->pend + s->pend_head + start, s->pend_len - start);
        put_byte(s, uint8_t(c), &ok);
        put_byte(s, uint8_t(c >> 8), &ok);
      }
    }
    s->check = 0;
  } else {
    s->check = 1;
  }
  strm->adler = s->check;
  s->header_done = true;
  return ok;
}

// Bits given by deflatePrime go out before the next block; when they do not
// end on a byte, an empty stored block brings the stream back to a byte.
bool flush_prime(DeflateZ* s) {
  bool ok = true;
  if (s->prime_count == 0 || s->prime_after_sync) return true;
  while (s->prime_count >= 8) {
    put_byte(s, static_cast<uint8_t>(s->prime_bits), &ok);
    s->prime_bits >>= 8;
    s->prime_count -= 8;
  }
  if (s->prime_count > 0) {
    // BFINAL 0 and BTYPE 00 are three zero bits; the rest of the byte pads.
    put_byte(s, static_cast<uint8_t>(s->prime_bits), &ok);
    if (s->prime_count + 3 > 8) put_byte(s, 0, &ok);
    const uint8_t marker[4] = {0, 0, 0xFF, 0xFF};
    put(s, marker, 4, &ok);
  }
  s->prime_bits = 0;
  s->prime_count = 0;
  return ok;
}

// Runs the writer under way into the caller's output. True when it is done.
bool run_writer(DeflateZ* s, Status* err) {
  z_streamp strm = s->strm;
  for (;;) {
    uint8_t* dst = strm->next_out;
    int32_t room = static_cast<int32_t>(std::min<uInt>(strm->avail_out, 1u << 30));
    Status r;
    switch (s->writer) {
      case kStored: r = veksEncodeLZ77StoredBlock_8u(&s->wsrc, &s->wleft, &dst, &room, s->wflush, s->enc); break;
      case kFixed: r = veksEncodeLZ77FixedHuff_8u(&s->wp, &s->wn, &dst, &room, s->wflush, s->enc); break;
      default: r = veksEncodeLZ77DynamicHuff_8u(&s->wp, &s->wn, &dst, &room, s->wflush, s->enc); break;
    }
    const size_t wrote = static_cast<size_t>(dst - strm->next_out);
    strm->next_out = dst;
    strm->avail_out -= static_cast<uInt>(wrote);
    strm->total_out += wrote;
    if (r < 0) {
      *err = r;
      return false;
    }
    if (r == StatusDstFull) {
      if (strm->avail_out == 0) return false;
      continue;
    }
    s->writer = kNone;
    s->wended = r == StatusStreamEnd;
    return true;
  }
}

void start_stored(DeflateZ* s, const uint8_t* p, size_t n, LZ77Flush flush) {
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, s->enc);
  s->writer = kStored;
  s->wsrc = p;
  s->wleft = static_cast<int32_t>(n);
  s->wflush = flush;
  s->enc_fresh = false;
}

// Bits of pairs[0..n) in a fixed-code block.
uint64_t fixed_cost(const LZ77Pair* p, int32_t n) {
  static const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  uint64_t bits = 3 + 7;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i].offset == 0) {
      bits += p[i].length < 144 ? 8 : 9;
      continue;
    }
    int c = 28;
    while (c > 0 && kLenBase[c] > p[i].length) --c;
    bits += (c < 23 ? 7 : 8) + kLenExtra[c];
    const uint32_t d = p[i].offset - 1u;
    int dx = 0;
    while ((2u << dx) <= d && dx < 13) ++dx;  // distance code extra bits
    bits += 5 + (d < 4 ? 0 : static_cast<uint64_t>(dx) - 1 + (dx == 0));
  }
  return bits;
}

// Picks the block kind for a parsed block; a stored choice joins the raw
// bytes waiting to be written stored, so runs of incompressible blocks cost
// one stored header per 64 KiB.
void choose_block(DeflateZ* s) {
  veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, s->enc);
  LZ77HuffMode mode = HuffModeDynamic;
  veksEncodeLZ77SelectHuffMode_8u(s->pb, s->pb_n, &mode, s->enc);
  if (s->strategy == Z_FIXED && mode == HuffModeDynamic) {
    const uint64_t stored = 8 * ((s->pb_end - s->pb_start) + 5 * ((s->pb_end - s->pb_start) / kStoredPiece + 1));
    mode = fixed_cost(s->pb, s->pb_n) <= stored ? HuffModeFixed : HuffModeStored;
  }
  if (mode == HuffModeStored) {
    if (s->ss == s->se) s->ss = s->pb_start;
    s->se = s->pb_end;
    s->pb_ready = false;
    return;
  }
  s->writer = kNone;
  s->wp = s->pb;
  s->wn = s->pb_n;
  s->pb_ready = true;
  s->pb_reselect = false;
  s->pb_kind = mode == HuffModeFixed ? kFixed : kDynamic;
}

// Literals and distance-1 runs made here for Z_HUFFMAN_ONLY and Z_RLE.
void make_own_pairs(DeflateZ* s, size_t end) {
  const uint8_t* w = s->win;
  size_t i = s->pos;
  int32_t n = 0;
  const int32_t limit = std::min<int32_t>(s->params.block_pairs, kMaxBlockPairs);
  while (i < end && n < limit) {
    if (s->strategy == Z_RLE && i > s->hist_base) {
      const uint8_t prev = w[i - 1];
      size_t run = 0;
      while (i + run < end && run < 258 && w[i + run] == prev) ++run;
      if (run >= 3) {
        s->own[n++] = LZ77Pair{static_cast<uint16_t>(run), 1};
        i += run;
        continue;
      }
    }
    s->own[n++] = LZ77Pair{w[i], 0};
    ++i;
  }
  s->pb = s->own;
  s->pb_n = n;
  s->pb_start = s->pos;
  s->pb_end = i;
  s->pos = i;
  s->enc_stale = true;
}

// Copies the parse output into the own buffer with every match reaching
// beyond the window turned into literals; stops when the buffer is full.
void run_filter(DeflateZ* s) {
  const LZ77Pair* in = s->enc_pairs;
  int32_t n = 0;
  const size_t start = s->filt_raw;
  while (s->filt_i < s->filt_n && n < kOwnPairs - 258) {
    const LZ77Pair p = in[s->filt_i++];
    if (p.offset == 0) {
      s->own[n++] = p;
      s->filt_raw += 1;
    } else if (p.offset <= s->wsize) {
      s->own[n++] = p;
      s->filt_raw += p.length;
    } else {
      for (int k = 0; k < p.length; ++k) s->own[n++] = LZ77Pair{s->win[s->filt_raw + k], 0};
      s->filt_raw += p.length;
    }
  }
  if (s->filt_i == s->filt_n) s->filt_active = false;
  s->pb = s->own;
  s->pb_n = n;
  s->pb_start = start;
  s->pb_end = s->filt_raw;
}

// Re-makes the encoder so its history is the stream's last bytes again
// (after a level change, or blocks made without its parser).
Status refresh_encoder(DeflateZ* s) {
  Status r = init_encoder(s);
  if (r < 0) return r;
  const size_t have = s->pos - s->hist_base;
  const size_t n = std::min(have, kHistory);
  if (n >= 3) {
    r = veksEncodeLZ77SetDictionary_8u(s->win + s->pos - n, static_cast<int32_t>(n), s->enc);
    if (r < 0) return r;
  }
  return StatusOk;
}

// Parses from pos on; leaves a block to choose (or a filter to run).
Status parse_block(DeflateZ* s, LZ77Flush flush) {
  if (s->enc_stale) {
    Status r = refresh_encoder(s);
    if (r < 0) return r;
  }
  veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, s->enc);
  const uint8_t* src = s->win + s->pos;
  int32_t len = static_cast<int32_t>(s->fill - s->pos);
  LZ77Pair* pairs = s->enc_pairs;
  int32_t room = std::min<int32_t>(s->params.block_pairs, kMaxBlockPairs);
  Status r = veksEncodeLZ77_8u(&src, &len, &pairs, &room, flush, s->enc);
  if (r < 0) return r;
  s->enc_fresh = false;
  const size_t start = s->pos;
  s->pos = static_cast<size_t>(src - s->win);
  const int32_t count = static_cast<int32_t>(pairs - s->enc_pairs);
  if (s->wsize < 32768) {
    s->filt_i = 0;
    s->filt_n = count;
    s->filt_raw = start;
    s->filt_active = true;
    return StatusOk;
  }
  s->pb = s->enc_pairs;
  s->pb_n = count;
  s->pb_start = start;
  s->pb_end = s->pos;
  return StatusOk;
}

// Moves the last history to the front once everything has been written.
void slide(DeflateZ* s) {
  const size_t keep = std::min(kHistory, s->fill - s->hist_base);
  std::memmove(s->win, s->win + s->fill - keep, keep);
  s->hist_base = 0;
  s->fill = s->pos = s->ss = s->se = keep;
}

size_t take_input(DeflateZ* s) {
  z_streamp strm = s->strm;
  size_t n = std::min<size_t>(strm->avail_in, kWindow - s->fill);
  if (n == 0) return 0;
  std::memcpy(s->win + s->fill, strm->next_in, n);
  s->check = s->wrap == 2 ? crc32_run(s->check, strm->next_in, n) : s->wrap == 1 ? adler32_run(s->check, strm->next_in, n)
                                                                               : s->check;
  strm->adler = s->check;
  strm->next_in += n;
  strm->avail_in -= static_cast<uInt>(n);
  strm->total_in += n;
  s->fill += n;
  s->marked = false;
  s->clean = false;
  return n;
}

bool write_trailer(DeflateZ* s) {
  bool ok = true;
  if (s->wrap == 1) {
    const uint32_t a = s->check;
    const uint8_t b[4] = {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    put(s, b, 4, &ok);
  } else if (s->wrap == 2) {
    const uint32_t c = s->check, n = static_cast<uint32_t>(s->strm->total_in);
    const uint8_t b[8] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24),
                          uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    put(s, b, 8, &ok);
  }
  s->trailer_done = true;
  return ok;
}

// The data type guess kept in data_type: binary when control codes other
// than tab, line ends, form feed, bell, backspace and escape occur; text when
// printable bytes or tabs and line ends do; binary when neither.
int guess_data_type(const uint8_t* p, size_t n) {
  constexpr uint32_t kBinaryControls = 0xF3FFC07Fu;  // 0-6, 14-25, 28-31
  bool text = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c < 32) {
      if ((kBinaryControls >> c) & 1) return Z_BINARY;
      if (c == 9 || c == 10 || c == 13) text = true;
    } else {
      text = true;
    }
  }
  return text ? Z_TEXT : Z_BINARY;
}

int fail(z_streamp strm, int code) {
  strm->msg = zError(code);
  return code;
}

// The work of one deflate() call. Returns Z_OK when the output is full or
// the input has been taken as far as the flush mode asks, Z_STREAM_END once
// the trailer is out, or an error.
int run(DeflateZ* s, int asked) {
  z_streamp strm = s->strm;
  for (;;) {
    // Bits primed where the stream was not on a byte go in after the data
    // given before them has been flushed to one; new input waits for that.
    const int flush = s->prime_after_sync ? Z_SYNC_FLUSH : asked;
    if (s->pend_len) {
      drain_pending(s);
      if (s->pend_len) return Z_OK;
    }
    if (s->status == kDone) return Z_STREAM_END;
    if (s->writer != kNone) {
      Status err = StatusOk;
      const bool final = s->wfinal;
      if (!run_writer(s, &err)) {
        if (err < 0) return err == StatusNoMemory ? Z_MEM_ERROR : Z_STREAM_ERROR;
        return Z_OK;
      }
      if (final && !s->wended) {
        // The block could not be made final: an empty final block ends it.
        if (s->final_retry) return Z_STREAM_ERROR;
        s->final_retry = true;
        veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, s->enc);
        s->writer = kFixed;
        s->wp = s->enc_pairs;
        s->wn = 0;
        s->wflush = FlushFinal;
        s->wfinal = true;
        continue;
      }
      if (final) {
        if (!write_trailer(s)) return Z_MEM_ERROR;
        s->status = kDone;
      }
      continue;
    }
    if (strm->avail_out == 0) return Z_OK;
    // A chosen Huffman block goes out after the stored bytes before it.
    const bool finishing = flush == Z_FINISH && strm->avail_in == 0;
    if (s->pb_ready) {
      if (!flush_prime(s)) return Z_MEM_ERROR;
      if (s->ss != s->se) {
        start_stored(s, s->win + s->ss, s->se - s->ss, FlushNone);
        s->ss = s->se;
        s->pb_reselect = true;
        continue;
      }
      const bool last = finishing && s->pos == s->fill && !s->filt_active;
      veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, s->enc);
      if (s->pb_reselect && s->pb_kind == kDynamic) {
        LZ77HuffMode mode = HuffModeDynamic;
        veksEncodeLZ77SelectHuffMode_8u(s->pb, s->pb_n, &mode, s->enc);
      }
      s->writer = s->pb_kind;
      s->wp = s->pb;
      s->wn = s->pb_n;
      s->wflush = last ? FlushFinal : FlushNone;
      s->wfinal = last;
      s->pb_ready = false;
      s->enc_fresh = false;
      if (last) s->status = kFinishing;
      continue;
    }
    if (s->filt_active) {
      run_filter(s);
      choose_block(s);
      continue;
    }
    if (!s->prime_after_sync) take_input(s);
    const bool must_parse =
        s->fill == kWindow || (flush != Z_NO_FLUSH && (strm->avail_in == 0 || s->prime_after_sync));
    if (s->pos < s->fill && must_parse) {
      if (strm->data_type == Z_UNKNOWN) strm->data_type = guess_data_type(s->win + s->pos, s->fill - s->pos);
      if (s->params.stored) {
        if (s->ss == s->se) s->ss = s->pos;
        s->se = s->fill;
        s->pos = s->fill;
        s->enc_stale = true;
      } else if (own_pairs_strategy(s)) {
        make_own_pairs(s, s->fill);
        choose_block(s);
      } else {
        const LZ77Flush pf = flush == Z_FULL_FLUSH && strm->avail_in == 0 ? FlushFull : FlushNone;
        Status r = parse_block(s, pf);
        if (r < 0) return r == StatusNoMemory ? Z_MEM_ERROR : Z_STREAM_ERROR;
        if (!s->filt_active) choose_block(s);
      }
      continue;
    }
    // Everything taken is parsed: write out the stored bytes left over.
    if (s->ss != s->se && (must_parse || s->fill == kWindow)) {
      if (!flush_prime(s)) return Z_MEM_ERROR;
      const bool last = finishing;
      const size_t n = s->se - s->ss;
      start_stored(s, s->win + s->ss, n, last ? FlushFinal : FlushNone);
      s->ss = s->se;
      s->wfinal = last;
      if (last) s->status = kFinishing;
      continue;
    }
    if (s->fill == kWindow) {
      slide(s);
      continue;
    }
    if (strm->avail_in > 0 && !s->prime_after_sync) continue;
    if (s->prime_after_sync && s->clean) {
      s->prime_after_sync = false;
      continue;
    }
    if (flush == Z_NO_FLUSH) return Z_OK;
    if (flush == Z_FINISH) {
      if (!flush_prime(s)) return Z_MEM_ERROR;
      // No block is open: an empty final block ends the stream.
      veksEncodeLZ77SetStatus_8u(DeflateStatusHuffman, s->enc);
      s->writer = kFixed;
      s->wp = s->enc_pairs;
      s->wn = 0;
      s->wflush = FlushFinal;
      s->wfinal = true;
      s->enc_fresh = false;
      s->status = kFinishing;
      continue;
    }
    if (s->marked) return Z_OK;
    // Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH and Z_BLOCK all end on a
    // byte with the empty stored block.
    if (!flush_prime(s)) return Z_MEM_ERROR;
    if (flush == Z_FULL_FLUSH) {
      if (!s->params.stored && !own_pairs_strategy(s) && !s->enc_stale) {
        veksEncodeLZ77SetStatus_8u(DeflateStatusLZ77, s->enc);
        const uint8_t* src = s->win + s->pos;
        int32_t len = 0;
        LZ77Pair* pairs = s->enc_pairs;
        int32_t room = 0;
        veksEncodeLZ77_8u(&src, &len, &pairs, &room, FlushFull, s->enc);
      }
      s->hist_base = s->pos;
    }
    static const uint8_t none = 0;
    start_stored(s, &none, 0, flush == Z_FULL_FLUSH ? FlushFull : FlushSync);
    s->marked = true;
    s->clean = true;
  }
}

void reset_state(DeflateZ* s) {
  z_streamp strm = s->strm;
  strm->total_in = strm->total_out = 0;
  strm->msg = nullptr;
  strm->data_type = Z_UNKNOWN;
  s->status = kInit;
  s->fill = s->pos = s->hist_base = s->ss = s->se = 0;
  s->pb_ready = s->filt_active = false;
  s->writer = kNone;
  s->pend_head = s->pend_len = 0;
  s->dict_set = false;
  s->header_done = false;
  s->clean = true;
  s->marked = false;
  s->last_flush = -2;
  s->prime_bits = 0;
  s->prime_count = 0;
  s->prime_after_sync = false;
  s->trailer_done = false;
  s->wfinal = false;
  s->final_retry = false;
  s->check = s->wrap == 2 ? 0 : 1;
  strm->adler = s->check;
}

void free_state(z_streamp strm, DeflateZ* s) {
  zrz::free_aligned(strm, s->enc);
  zr_z_free(strm, s->win);
  zr_z_free(strm, s->own);
  zr_z_free(strm, s->pend);
  zr_z_free(strm, s);
}

int params_for(DeflateZ* s, int level) {
  s->level = level;
  s->params = zrf::deflate_params(level);
  return Z_OK;
}

}  // namespace

extern "C" {

int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char* version, int stream_size) {
  if (!zrz::version_ok(version, stream_size)) return Z_VERSION_ERROR;
  if (strm == nullptr) return Z_STREAM_ERROR;
  strm->msg = nullptr;
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  int wrap = 1;
  if (windowBits < 0) {
    wrap = 0;
    if (windowBits < -15) return Z_STREAM_ERROR;
    windowBits = -windowBits;
  } else if (windowBits > 15) {
    wrap = 2;
    windowBits -= 16;
  }
  if (memLevel < 1 || memLevel > 9 || method != Z_DEFLATED || windowBits < 8 || windowBits > 15 || level < 0 ||
      level > 9 || strategy < 0 || strategy > Z_FIXED || (windowBits == 8 && wrap != 1))
    return Z_STREAM_ERROR;
  if (windowBits == 8) windowBits = 9;

  DeflateZ* s = static_cast<DeflateZ*>(zr_z_alloc(strm, sizeof(DeflateZ)));
  if (s == nullptr) return Z_MEM_ERROR;
  new (s) DeflateZ();
  s->strm = strm;
  s->wrap = wrap;
  s->wbits = windowBits;
  s->wsize = 1u << windowBits;
  s->strategy = strategy;
  params_for(s, level);
  int32_t enc_size = 0;
  veksEncodeLZ77GetSize_8u(&enc_size);
  s->enc = static_cast<LZ77EncodeState*>(zrz::alloc_aligned(strm, static_cast<size_t>(enc_size)));
  s->win = static_cast<uint8_t*>(zr_z_alloc(strm, kWindow));
  if (needs_own_pairs(strategy, s->wsize))
    s->own = static_cast<LZ77Pair*>(zr_z_alloc(strm, sizeof(LZ77Pair) * kOwnPairs));
  s->pend_cap = 64;
  s->pend = static_cast<uint8_t*>(zr_z_alloc(strm, s->pend_cap));
  if (s->enc == nullptr || s->win == nullptr || (s->own == nullptr && needs_own_pairs(strategy, s->wsize)) ||
      s->pend == nullptr ||
      init_encoder(s) < 0) {
    free_state(strm, s);
    strm->msg = zError(Z_MEM_ERROR);
    return Z_MEM_ERROR;
  }
  strm->state = reinterpret_cast<internal_state*>(s);
  reset_state(s);
  return Z_OK;
}

int deflateInit_(z_streamp strm, int level, const char* version, int stream_size) {
  return deflateInit2_(strm, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, version, stream_size);
}

int deflateResetKeep(z_streamp strm) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  reset_state(s);
  return init_encoder(s) < 0 ? Z_STREAM_ERROR : Z_OK;
}

int deflateReset(z_streamp strm) { return deflateResetKeep(strm); }

int deflateEnd(z_streamp strm) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  const bool busy = s->status == kBusy || s->status == kFinishing;
  free_state(strm, s);
  strm->state = nullptr;
  return busy ? Z_DATA_ERROR : Z_OK;
}

int deflate(z_streamp strm, int flush) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr || flush > Z_BLOCK || flush < 0) return Z_STREAM_ERROR;
  if (strm->next_out == nullptr || (strm->avail_in != 0 && strm->next_in == nullptr) ||
      (s->status == kDone && flush != Z_FINISH))
    return fail(strm, Z_STREAM_ERROR);
  if (strm->avail_out == 0) return fail(strm, Z_BUF_ERROR);
  const int old_flush = s->last_flush;
  s->last_flush = flush;
  if (!s->header_done) {
    if (!write_header(s)) return fail(strm, Z_MEM_ERROR);
    s->status = kBusy;
  }
  if (s->pend_len) {
    drain_pending(s);
    if (strm->avail_out == 0) {
      s->last_flush = -1;
      return Z_OK;
    }
  } else if (strm->avail_in == 0 && rank(flush) <= rank(old_flush) && flush != Z_FINISH) {
    return fail(strm, Z_BUF_ERROR);
  }
  if (s->status == kDone && strm->avail_in != 0) return fail(strm, Z_BUF_ERROR);
  const int r = run(s, flush);
  if (r < 0) return fail(strm, r);
  if (strm->avail_out == 0 && r == Z_OK) s->last_flush = -1;
  return r;
}

int deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr || dictionary == nullptr) return Z_STREAM_ERROR;
  if (s->wrap == 2 || (s->wrap == 1 && s->header_done) || s->pos != s->fill || s->writer != kNone ||
      s->pb_ready || s->ss != s->se || s->filt_active)
    return Z_STREAM_ERROR;
  if (s->wrap == 0 && !s->clean) return Z_STREAM_ERROR;  // only on a byte boundary
  if (s->wrap == 1) strm->adler = adler32_run(static_cast<uint32_t>(strm->adler), dictionary, dictLength);
  const size_t n = std::min<size_t>(dictLength, s->wsize);
  const uint8_t* d = dictionary + (dictLength - n);
  if (s->fill + n > kWindow) slide(s);
  std::memcpy(s->win + s->fill, d, n);
  s->fill += n;
  s->pos = s->ss = s->se = s->fill;
  s->hist_base = s->fill - std::min(s->fill - s->hist_base, kHistory);
  s->dict_set = true;
  // The encoder takes a dictionary only when fresh; otherwise it is made again.
  if (s->enc_fresh && !s->params.stored && !own_pairs_strategy(s) && n >= 3)
    veksEncodeLZ77SetDictionary_8u(d, static_cast<int32_t>(n), s->enc);
  else
    s->enc_stale = true;
  if (s->wrap == 1) s->check = static_cast<uint32_t>(strm->adler);
  return Z_OK;
}

int deflateGetDictionary(z_streamp strm, Bytef* dictionary, uInt* dictLength) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  const size_t n = std::min<size_t>(s->fill - s->hist_base, s->wsize);
  if (dictionary != nullptr && n) std::memcpy(dictionary, s->win + s->fill - n, n);
  if (dictLength != nullptr) *dictLength = static_cast<uInt>(n);
  return Z_OK;
}

int deflateCopy(z_streamp dest, z_streamp source) {
  DeflateZ* s = state_of(source);
  if (s == nullptr || dest == nullptr) return Z_STREAM_ERROR;
  std::memcpy(dest, source, sizeof(z_stream));
  DeflateZ* d = static_cast<DeflateZ*>(zr_z_alloc(dest, sizeof(DeflateZ)));
  if (d == nullptr) return Z_MEM_ERROR;
  std::memcpy(d, s, sizeof(*d));
  d->strm = dest;
  int32_t enc_size = 0;
  veksEncodeLZ77GetSize_8u(&enc_size);
  d->enc = static_cast<LZ77EncodeState*>(zrz::alloc_aligned(dest, static_cast<size_t>(enc_size)));
  d->win = static_cast<uint8_t*>(zr_z_alloc(dest, kWindow));
  d->own = s->own ? static_cast<LZ77Pair*>(zr_z_alloc(dest, sizeof(LZ77Pair) * kOwnPairs)) : nullptr;
  d->pend = static_cast<uint8_t*>(zr_z_alloc(dest, s->pend_cap));
  if (d->enc == nullptr || d->win == nullptr || (s->own && d->own == nullptr) || d->pend == nullptr) {
    free_state(dest, d);
    return Z_MEM_ERROR;
  }
  // The encoder's body holds no addresses but its pair buffer's, which is
  // pointed at the copy's own; pointers into the window and pair buffers
  // move by the same offsets.
  std::memcpy(d->enc, s->enc, static_cast<size_t>(enc_size));
  LZ77Pair* sp = nullptr;
  int32_t ppos = 0, plen = 0;
  veksEncodeLZ77GetPairs_8u(&sp, &ppos, &plen, s->enc);
  auto rebase = [&](const void* p, const void* from, void* to) -> uint8_t* {
    return static_cast<uint8_t*>(to) + (static_cast<const uint8_t*>(p) - static_cast<const uint8_t*>(from));
  };
  d->enc_pairs = reinterpret_cast<LZ77Pair*>(rebase(s->enc_pairs, s->enc, d->enc));
  veksEncodeLZ77SetPairs_8u(reinterpret_cast<LZ77Pair*>(rebase(sp, s->enc, d->enc)), ppos, plen, d->enc);
  std::memcpy(d->win, s->win, s->fill);
  if (s->own) std::memcpy(d->own, s->own, sizeof(LZ77Pair) * kOwnPairs);
  std::memcpy(d->pend, s->pend, s->pend_cap);
  auto move_pairs = [&](LZ77Pair* p) -> LZ77Pair* {
    if (p == nullptr) return p;
    if (s->own && p >= s->own && p <= s->own + kOwnPairs) return d->own + (p - s->own);
    return reinterpret_cast<LZ77Pair*>(rebase(p, s->enc, d->enc));
  };
  d->pb = move_pairs(s->pb);
  d->wp = move_pairs(s->wp);
  if (s->writer == kStored && s->wsrc != nullptr && s->wsrc >= s->win && s->wsrc <= s->win + kWindow)
    d->wsrc = d->win + (s->wsrc - s->win);
  dest->state = reinterpret_cast<internal_state*>(d);
  return Z_OK;
}

int deflateParams(z_streamp strm, int level, int strategy) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  if (level < 0 || level > 9 || strategy < 0 || strategy > Z_FIXED) return Z_STREAM_ERROR;
  if (s->own == nullptr && needs_own_pairs(strategy, s->wsize)) {
    s->own = static_cast<LZ77Pair*>(zr_z_alloc(strm, sizeof(LZ77Pair) * kOwnPairs));
    if (s->own == nullptr) return Z_MEM_ERROR;
  }
  const zrf::DeflateParams np = zrf::deflate_params(level);
  // A new block size only shapes later blocks; another parser, stored
  // blocks or another strategy start at a block boundary.
  const bool changes = np.parse != s->params.parse || np.stored != s->params.stored || strategy != s->strategy;
  if (changes && s->last_flush != -2) {
    const int r = deflate(strm, Z_BLOCK);
    if (r == Z_STREAM_ERROR) return r;
    if (strm->avail_in != 0 || s->pos != s->fill || s->pb_ready || s->filt_active || s->ss != s->se)
      return Z_BUF_ERROR;
  }
  const bool parse_changes = np.parse != s->params.parse;
  params_for(s, level);
  s->strategy = strategy;
  if (parse_changes) {
    if (s->last_flush == -2 && s->pos == s->hist_base) {
      if (init_encoder(s) < 0) return Z_STREAM_ERROR;
      if (s->fill > s->hist_base) s->enc_stale = true;
    } else {
      s->enc_stale = true;
    }
  }
  return Z_OK;
}

int deflateTune(z_streamp strm, int good_length, int max_lazy, int nice_length, int max_chain) {
  // The parse levels have their own search limits; the values are accepted.
  return state_of(strm) == nullptr ? Z_STREAM_ERROR : Z_OK;
}

uLong deflateBound(z_streamp strm, uLong sourceLen) {
  const uint64_t n = sourceLen;
  DeflateZ* s = state_of(strm);
  // Each block costs at most what its bytes would stored (the writers pick
  // the cheapest), and a block covers at least its pair count of bytes but
  // at a window refill: so 5 bytes per block, per 64 KiB stored piece and
  // per refill, the empty final block, the header and the trailer.
  const uint64_t min_block = s == nullptr ? 8192 : s->params.stored ? kStoredPiece : s->params.block_pairs;
  // (A window below 32 KiB may cut a parsed block once more per 32 KiB.)
  uint64_t own = n + 5 * (n / min_block + 1) + 5 * (n / kStoredPiece + 1) + 5 * (n / 32768 + 1) +
                 6 * (n / (kWindow - kHistory) + 1) + 8;
  uint64_t wrap = 6;
  if (s != nullptr) {
    if (s->wrap == 0) wrap = 0;
    else if (s->wrap == 1) wrap = 6 + (s->dict_set ? 4 : 0);
    else {
      wrap = 18;
      if (const gz_header* g = s->gzhead) {
        if (g->extra) wrap += 2 + g->extra_len;
        if (g->name) wrap += std::strlen(reinterpret_cast<const char*>(g->name)) + 1;
        if (g->comment) wrap += std::strlen(reinterpret_cast<const char*>(g->comment)) + 1;
        if (g->hcrc) wrap += 2;
      }
    }
    wrap += 8;  // bits given by deflatePrime and their closing block
  }
  const uint64_t peer = n + (n >> 12) + (n >> 14) + (n >> 25) + 13 - 6 + wrap;
  const uint64_t b = std::max(own + wrap, peer);
  const uint64_t most = static_cast<uLong>(-1);  // a 32-bit uLong saturates
  return static_cast<uLong>(std::min(b, most));
}

int deflatePending(z_streamp strm, unsigned* pending, int* bits) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  // A block writer stopped by a full output still owes bytes (at least one).
  if (pending != nullptr) *pending = static_cast<unsigned>(s->pend_len + (s->writer != kNone ? 1 : 0));
  if (bits != nullptr) *bits = s->prime_count & 7;
  return Z_OK;
}

int deflatePrime(z_streamp strm, int bits, int value) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr) return Z_STREAM_ERROR;
  if (bits < 0 || bits > 16 || s->prime_count + bits > 56) return Z_BUF_ERROR;
  if (bits == 0) return Z_OK;
  // Bits go in where this layer knows the stream is on a byte: elsewhere
  // the data before them is flushed first (with an empty stored block).
  if (!s->clean || s->writer != kNone) s->prime_after_sync = true;
  s->prime_bits |= (static_cast<uint64_t>(value) & ((1ull << bits) - 1)) << s->prime_count;
  s->prime_count += bits;
  return Z_OK;
}

int deflateSetHeader(z_streamp strm, gz_headerp head) {
  DeflateZ* s = state_of(strm);
  if (s == nullptr || s->wrap != 2) return Z_STREAM_ERROR;
  s->gzhead = head;
  return Z_OK;
}

}  // extern "C"
