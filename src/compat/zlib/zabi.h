/* The C ABI that libzeroro-z serves: the caller-allocated stream records,
 * the constants and the entry points, laid out as programs built against
 * the system's deflate library expect them (LP64 and ILP32 alike). Private
 * to the library; tests compile against the system header to prove the
 * layouts agree. */
#ifndef ZERORO_COMPAT_ZABI_H
#define ZERORO_COMPAT_ZABI_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every entry point is marked; nothing else leaves the library. */
#define ZR_ZEXPORT __attribute__((visibility("default")))

/* Fixes the binary contract between the library and programs compiled against zlib's header:
   integer widths, record layouts, constant values and exported names. A program fills in a
   z_stream, passes it to an Init entry point along with its own version string and record size,
   and then hands the same record to the later calls. The private coder state hangs off that
   record, and memory for it comes through the record's allocator fields. Changing a type, a
   field's place or a constant here breaks callers that are already built, even though the library
   still compiles. */
typedef unsigned char Byte;
typedef Byte Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;
typedef void* voidpf;
typedef const void* voidpc;
/* Follows the platform's long, so it is 32 bits on ILP32; the entry points ending in 64 take
   z_off64_t to carry longer lengths there. */
typedef long z_off_t;
typedef int64_t z_off64_t;
/* Exactly 32 bits, unlike uLong, because callers index the table from get_crc_table with this
   element size. */
typedef uint32_t z_crc_t;

/* zr_z_alloc asks for one item of n bytes, so a request above 0xFFFFFFFF cannot be expressed and
   fails before the call. A null result means failure. */
typedef voidpf (*alloc_func)(voidpf opaque, uInt items, uInt size);
typedef void (*free_func)(voidpf opaque, voidpf address);

/* Left incomplete here, so callers can hold the pointer but not look inside. */
struct internal_state;

/* version_ok compares the caller's stream_size with sizeof this record: 112 bytes on LP64, padding
   after the 32-bit fields included, and 56 on ILP32. */
typedef struct z_stream_s {
  const Bytef* next_in;
  uInt avail_in;
  uLong total_in;
  Bytef* next_out;
  uInt avail_out;
  uLong total_out;
  const char* msg;
  struct internal_state* state;
  /* zalloc and zfree are tested for null separately, falling back to malloc and free. They must be
     set as a matching pair, or a block would be released by the wrong allocator. */
  alloc_func zalloc;
  free_func zfree;
  voidpf opaque;
  int data_type;
  uLong adler;
  /* Counts towards the size that version_ok checks, so dropping it would turn away existing
     callers. */
  uLong reserved;
} z_stream;
typedef z_stream* z_streamp;

/* No entry point receives this record's size, so unlike z_stream a layout mismatch would go
   undetected at run time. */
typedef struct gz_header_s {
  int text;
  uLong time;
  int xflags;
  int os;
  Bytef* extra;
  uInt extra_len;
  uInt extra_max;
  Bytef* name;
  uInt name_max;
  Bytef* comment;
  uInt comm_max;
  int hcrc;
  int done;
} gz_header;
typedef gz_header* gz_headerp;

/* The public head of a gz file handle (callers' getc shortcut reads it). */
struct gzFile_s {
  /* The gzgetc macro compiled into callers takes a byte by lowering have and advancing next and
     pos without a library call. The three must therefore agree whenever control is with the
     caller. */
  unsigned have;
  unsigned char* next;
  z_off64_t pos;
};
typedef struct gzFile_s* gzFile;

typedef unsigned (*in_func)(void*, const unsigned char**);
typedef int (*out_func)(void*, unsigned char*, unsigned);

/* These values are compiled into callers as plain integers, so they may be added to but not
   renumbered. */
enum {
  Z_NO_FLUSH = 0, Z_PARTIAL_FLUSH = 1, Z_SYNC_FLUSH = 2, Z_FULL_FLUSH = 3, Z_FINISH = 4, Z_BLOCK = 5, Z_TREES = 6
};
/* Negative codes are errors, positive ones are normal events. zError has a case for each, so a new
   code needs one there too. */
enum {
  Z_OK = 0, Z_STREAM_END = 1, Z_NEED_DICT = 2, Z_ERRNO = -1, Z_STREAM_ERROR = -2, Z_DATA_ERROR = -3,
  Z_MEM_ERROR = -4, Z_BUF_ERROR = -5, Z_VERSION_ERROR = -6
};
enum { Z_NO_COMPRESSION = 0, Z_BEST_SPEED = 1, Z_BEST_COMPRESSION = 9, Z_DEFAULT_COMPRESSION = -1 };
enum { Z_FILTERED = 1, Z_HUFFMAN_ONLY = 2, Z_RLE = 3, Z_FIXED = 4, Z_DEFAULT_STRATEGY = 0 };
enum { Z_BINARY = 0, Z_TEXT = 1, Z_UNKNOWN = 2 };
enum { Z_DEFLATED = 8 };
#define Z_NULL 0
/* Returned by zlibVersion. Its leading '1' is the major version that version_ok demands of the
   caller's string. */
#define ZLIB_VERSION "1.2.13"

/* Basic functions. */
ZR_ZEXPORT const char* zlibVersion(void);
ZR_ZEXPORT int deflate(z_streamp strm, int flush);
ZR_ZEXPORT int deflateEnd(z_streamp strm);
ZR_ZEXPORT int inflate(z_streamp strm, int flush);
ZR_ZEXPORT int inflateEnd(z_streamp strm);

/* Advanced functions. */
ZR_ZEXPORT int deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength);
ZR_ZEXPORT int deflateGetDictionary(z_streamp strm, Bytef* dictionary, uInt* dictLength);
ZR_ZEXPORT int deflateCopy(z_streamp dest, z_streamp source);
ZR_ZEXPORT int deflateReset(z_streamp strm);
ZR_ZEXPORT int deflateResetKeep(z_streamp strm);
ZR_ZEXPORT int deflateParams(z_streamp strm, int level, int strategy);
ZR_ZEXPORT int deflateTune(z_streamp strm, int good_length, int max_lazy, int nice_length, int max_chain);
ZR_ZEXPORT uLong deflateBound(z_streamp strm, uLong sourceLen);
ZR_ZEXPORT int deflatePending(z_streamp strm, unsigned* pending, int* bits);
ZR_ZEXPORT int deflatePrime(z_streamp strm, int bits, int value);
ZR_ZEXPORT int deflateSetHeader(z_streamp strm, gz_headerp head);
ZR_ZEXPORT int inflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength);
ZR_ZEXPORT int inflateGetDictionary(z_streamp strm, Bytef* dictionary, uInt* dictLength);
ZR_ZEXPORT int inflateSync(z_streamp strm);
ZR_ZEXPORT int inflateSyncPoint(z_streamp strm);
ZR_ZEXPORT int inflateCopy(z_streamp dest, z_streamp source);
ZR_ZEXPORT int inflateReset(z_streamp strm);
ZR_ZEXPORT int inflateReset2(z_streamp strm, int windowBits);
ZR_ZEXPORT int inflateResetKeep(z_streamp strm);
ZR_ZEXPORT int inflatePrime(z_streamp strm, int bits, int value);
ZR_ZEXPORT long inflateMark(z_streamp strm);
ZR_ZEXPORT int inflateGetHeader(z_streamp strm, gz_headerp head);
ZR_ZEXPORT int inflateBack(z_streamp strm, in_func in, void* in_desc, out_func out, void* out_desc);
ZR_ZEXPORT int inflateBackEnd(z_streamp strm);
ZR_ZEXPORT int inflateValidate(z_streamp strm, int check);
ZR_ZEXPORT int inflateUndermine(z_streamp strm, int subvert);
ZR_ZEXPORT unsigned long inflateCodesUsed(z_streamp strm);
ZR_ZEXPORT uLong zlibCompileFlags(void);

/* Utility functions. */
ZR_ZEXPORT int compress(Bytef* dest, uLong* destLen, const Bytef* source, uLong sourceLen);
ZR_ZEXPORT int compress2(Bytef* dest, uLong* destLen, const Bytef* source, uLong sourceLen, int level);
ZR_ZEXPORT uLong compressBound(uLong sourceLen);
ZR_ZEXPORT int uncompress(Bytef* dest, uLong* destLen, const Bytef* source, uLong sourceLen);
ZR_ZEXPORT int uncompress2(Bytef* dest, uLong* destLen, const Bytef* source, uLong* sourceLen);

/* Checksums. */
ZR_ZEXPORT uLong adler32(uLong adler, const Bytef* buf, uInt len);
ZR_ZEXPORT uLong adler32_z(uLong adler, const Bytef* buf, size_t len);
/* len2 is the byte length of the second block; the first block's length is not needed. Both widths
   forward to one implementation. */
ZR_ZEXPORT uLong adler32_combine(uLong adler1, uLong adler2, z_off_t len2);
ZR_ZEXPORT uLong adler32_combine64(uLong adler1, uLong adler2, z_off64_t len2);
ZR_ZEXPORT uLong crc32(uLong crc, const Bytef* buf, uInt len);
ZR_ZEXPORT uLong crc32_z(uLong crc, const Bytef* buf, size_t len);
ZR_ZEXPORT uLong crc32_combine(uLong crc1, uLong crc2, z_off_t len2);
ZR_ZEXPORT uLong crc32_combine64(uLong crc1, uLong crc2, z_off64_t len2);
/* Does the costly part of a CRC join, which depends on len2 alone. Keep the result and pass it as
   op to crc32_combine_op when many second blocks share a length. */
ZR_ZEXPORT uLong crc32_combine_gen(z_off_t len2);
ZR_ZEXPORT uLong crc32_combine_gen64(z_off64_t len2);
ZR_ZEXPORT uLong crc32_combine_op(uLong crc1, uLong crc2, uLong op);
/* Points at 256 entries owned by the library; callers must not free them. */
ZR_ZEXPORT const z_crc_t* get_crc_table(void);

/* Init entry points the documented macros expand to. */
ZR_ZEXPORT int deflateInit_(z_streamp strm, int level, const char* version, int stream_size);
ZR_ZEXPORT int inflateInit_(z_streamp strm, const char* version, int stream_size);
ZR_ZEXPORT int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                             const char* version, int stream_size);
ZR_ZEXPORT int inflateInit2_(z_streamp strm, int windowBits, const char* version, int stream_size);
ZR_ZEXPORT int inflateBackInit_(z_streamp strm, int windowBits, unsigned char* window, const char* version,
                                int stream_size);

ZR_ZEXPORT const char* zError(int err);

/* Memory from the stream's allocator (the defaults when it has none). */
void* zr_z_alloc(z_streamp strm, size_t n);
/* Ignores a null p. Blocks from alloc_aligned must go back through free_aligned instead, since
   their address is past the allocator's: a raw address ending in 8 is handed out 8 bytes further
   on. */
void zr_z_free(z_streamp strm, void* p);

#ifdef __cplusplus
}
#endif

#endif /* ZERORO_COMPAT_ZABI_H */
