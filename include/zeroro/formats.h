/* zeroro formats: whole gzip (RFC 1952), zlib (RFC 1950), raw deflate
 * (RFC 1951), .bz2 and .lzo (lzop) streams in one call or by streaming,
 * on as many threads as the caller allows. A library of its own
 * (libzeroro-formats) built on libzeroro's exported API.
 *
 * One call, gzip into a buffer and back:
 *
 *   size_t cap = zr_gzip_compress_bound(n), packed = 0, got = 0;
 *   uint8_t* gz = malloc(cap);
 *   int r = zr_gzip_compress(data, n, gz, cap, &packed, 6);
 *   r = zr_gzip_decompress(gz, packed, back, n, &got);   // back: n bytes
 *   // r: ZR_OK, or ZR_E_CORRUPT / ZR_E_SHORT_OUTPUT / ZR_E_TRUNCATED / ...
 *
 * Streaming (push input, pull output, any chunk sizes):
 *
 *   zr_stream* s;
 *   zr_encoder_create(ZR_FORMAT_GZIP, &opt, &s);    // opt may be NULL
 *   for each chunk, and once more with flush = ZR_FINISH and no input:
 *     do {
 *       out = buf; room = sizeof buf;
 *       r = zr_stream_run(s, &in, &in_len, &out, &room, flush);
 *       write(buf, out - buf);
 *     } while (r == ZR_OK && (in_len > 0 || room == 0 || flush != ZR_NO_FLUSH));
 *   // r == ZR_STREAM_END after ZR_FINISH once everything is out
 *   zr_stream_free(s);
 *
 * zr_stream_run consumes what it can of the input and writes what fits in
 * the room, advancing both. ZR_OK: call again (with more input, or more
 * room); a call with no new input and no flush asks for output still being
 * coded on other threads. ZR_STREAM_END: an encoder has written the whole
 * stream after ZR_FINISH, or a decoder has reached the end of the data (a
 * zlib or raw deflate stream ended; for gzip and bzip2, whose files may hold
 * several members or streams, once ZR_FINISH says no more input follows).
 * ZR_TRAILING_DATA: a decoder's data ended and the bytes after it are not
 * another member or stream; all output is delivered, and the bytes after
 * the end are left in the input as far as the decoder had not already taken
 * them into its buffer. A decoder told ZR_FINISH that runs out of input
 * inside a stream returns ZR_E_TRUNCATED. Errors are sticky: reset or free
 * the stream.
 *
 * Threads: `threads` 0 uses the CPUs this process may run on, 1 the calling
 * thread only (no other thread is started, the library's own parallel
 * regions included). The compressed bytes are the same for every thread
 * count. Decompression of .bz2 and .lzo also runs on threads.
 *
 * Levels: gzip, zlib, deflate 0 (stored blocks) to 9; bzip2 1 to 9 (block
 * size level x 100 kB); lzop 1 to 9 (recorded in the header; one coder). */
#ifndef ZERORO_FORMATS_H
#define ZERORO_FORMATS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZERORO_FORMATS_BUILD)
#    define ZR_FORMATS_API __declspec(dllexport)
#  else
#    define ZR_FORMATS_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZR_FORMATS_API __attribute__((visibility("default")))
#else
#  define ZR_FORMATS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum zr_format {
    ZR_FORMAT_AUTO = 0, /* decoders: detect from the first bytes */
    ZR_FORMAT_GZIP = 1,
    ZR_FORMAT_ZLIB = 2,
    ZR_FORMAT_DEFLATE = 3,
    ZR_FORMAT_BZIP2 = 4,
    ZR_FORMAT_LZOP = 5,
    /* Not formats: they make every int a value of the type, so a wrong
     * number from a caller is answered with ZR_E_ARG. */
    ZR_FORMAT_INT_MIN_ = -0x7fffffff - 1,
    ZR_FORMAT_INT_MAX_ = 0x7fffffff
} zr_format;

/* Results. Negative values are errors. */
enum {
    ZR_OK = 0,
    ZR_STREAM_END = 1,
    ZR_TRAILING_DATA = 2,    /* decoders: bytes after the last stream are not another stream (ignored) */
    ZR_E_CORRUPT = -1,       /* malformed data, or a check value that does not match */
    ZR_E_SHORT_OUTPUT = -2,  /* the output buffer is too small */
    ZR_E_TRUNCATED = -3,     /* the input ends inside a stream */
    ZR_E_ARG = -4,           /* a bad argument (null pointer, unknown format or level) */
    ZR_E_NOMEM = -5,
    ZR_E_UNSUPPORTED = -6,   /* a valid feature this library does not read (preset dictionary, lzop filter) */
    ZR_E_FORMAT = -7,        /* not data of the format asked for (or of any, with ZR_FORMAT_AUTO) */
    ZR_E_STATE = -8          /* a call out of order, or on a stream after an error */
};

typedef enum zr_flush {
    ZR_NO_FLUSH = 0,
    ZR_SYNC_FLUSH = 1, /* encoder: write out all input given so far, ending on a byte
                          boundary (deflate family: an empty stored block); the stream goes on */
    ZR_FULL_FLUSH = 2, /* as sync, and later data does not refer back past this point */
    ZR_FINISH = 3,     /* no more input follows */
    ZR_FLUSH_INT_MIN_ = -0x7fffffff - 1, /* as for zr_format */
    ZR_FLUSH_INT_MAX_ = 0x7fffffff
} zr_flush;

/* File fields of a gzip member header or an lzop header. For writing, set
 * what should be stored (pointers may be NULL for absent fields); for
 * reading, zr_stream_header fills it in with pointers into the stream,
 * valid until the next call on it. Names and comments longer than 65,535
 * bytes are cut to that length when read. */
typedef struct zr_header {
    int64_t mtime;           /* seconds since 1970; 0: none */
    uint32_t mode;           /* lzop: file mode bits (0: 0644 is written) */
    int32_t os;              /* gzip OS byte; writing -1 stores 3 (Unix) */
    int32_t text;            /* gzip FTEXT flag */
    int32_t header_crc;      /* gzip FHCRC: writing 1 adds the header CRC */
    int32_t level;           /* reading lzop: the level recorded */
    const uint8_t* name;     /* file name (no NUL inside), name_len bytes */
    size_t name_len;
    const uint8_t* comment;  /* gzip FCOMMENT */
    size_t comment_len;
    const uint8_t* extra;    /* gzip FEXTRA, at most 65,535 bytes */
    size_t extra_len;
} zr_header;

typedef struct zr_options {
    int32_t level;              /* -1: the format's default (6; bzip2 9; lzop 3) */
    int32_t threads;            /* 0: every CPU this process may run on; 1: this thread only */
    const zr_header* header;    /* encoders, gzip and lzop: fields to store; NULL: none */
    int32_t single_member;      /* decoders: stop after the first gzip member or bzip2 stream */
} zr_options;

/* Fills in the defaults (level -1, threads 0, no header, all members). */
ZR_FORMATS_API void zr_options_init(zr_options* opt);

/* "1.0.0": the version of this library. */
ZR_FORMATS_API const char* zr_formats_version(void);
/* A short English text for a result code. */
ZR_FORMATS_API const char* zr_result_text(int result);
/* The format whose magic the first bytes carry, or ZR_FORMAT_AUTO when
 * none does (raw deflate has no magic and is never detected). */
ZR_FORMATS_API zr_format zr_detect_format(const void* data, size_t len);
/* Threads that threads = 0 stands for: the CPUs this process may run on. */
ZR_FORMATS_API int zr_default_threads(void);

/* ---- One call ---------------------------------------------------------- */

/* The most bytes zr_compress can write for n input bytes at any level and
 * thread count, with no gzip header fields (an lzop name of up to 255
 * bytes is included); zr_compress_bound_header adds a gzip name, comment
 * and extra field. */
ZR_FORMATS_API size_t zr_compress_bound(zr_format format, size_t n);
ZR_FORMATS_API size_t zr_compress_bound_header(zr_format format, size_t n, const zr_header* header);
ZR_FORMATS_API size_t zr_gzip_compress_bound(size_t n);
ZR_FORMATS_API size_t zr_zlib_compress_bound(size_t n);
ZR_FORMATS_API size_t zr_deflate_compress_bound(size_t n);
ZR_FORMATS_API size_t zr_bzip2_compress_bound(size_t n);
ZR_FORMATS_API size_t zr_lzop_compress_bound(size_t n);

/* Compresses src into dst[0..cap); *written gets the compressed size.
 * opt may be NULL. ZR_E_SHORT_OUTPUT when cap is too small (a cap of the
 * bound never is). */
ZR_FORMATS_API int zr_compress(zr_format format, const void* src, size_t src_len, void* dst, size_t cap,
                               size_t* written, const zr_options* opt);

/* Decompresses every member or stream in src into dst[0..cap) (a cap of
 * exactly the decoded size works); *written gets the decoded size. ZR_OK,
 * or ZR_TRAILING_DATA when bytes follow that are not another stream
 * (gzip: zero padding is accepted silently); errors as listed above.
 * opt may be NULL. */
ZR_FORMATS_API int zr_decompress(zr_format format, const void* src, size_t src_len, void* dst, size_t cap,
                                 size_t* written, const zr_options* opt);
/* As zr_decompress into a buffer that grows as needed: *dst is malloc'ed
 * (release with zr_free) and holds *written bytes; NULL on error. max_size
 * caps the decoded size (0: no cap; beyond it ZR_E_SHORT_OUTPUT). */
ZR_FORMATS_API int zr_decompress_alloc(zr_format format, const void* src, size_t src_len, void** dst,
                                       size_t* written, size_t max_size, const zr_options* opt);
ZR_FORMATS_API void zr_free(void* p);
/* The first member's header fields of a gzip or lzop stream in src; the
 * pointers point into src. */
ZR_FORMATS_API int zr_read_header(zr_format format, const void* src, size_t src_len, zr_header* header);

/* Per-format shorthands (level as in zr_options; default threads). */
ZR_FORMATS_API int zr_gzip_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, int level);
ZR_FORMATS_API int zr_gzip_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written);
ZR_FORMATS_API int zr_zlib_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, int level);
ZR_FORMATS_API int zr_zlib_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written);
ZR_FORMATS_API int zr_deflate_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, int level);
ZR_FORMATS_API int zr_deflate_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written);
ZR_FORMATS_API int zr_bzip2_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, int level);
ZR_FORMATS_API int zr_bzip2_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written);
ZR_FORMATS_API int zr_lzop_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, int level);
ZR_FORMATS_API int zr_lzop_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written);

/* ---- Streaming ----------------------------------------------------------- */

typedef struct zr_stream zr_stream;

/* opt may be NULL. ZR_E_ARG for ZR_FORMAT_AUTO or a bad level. */
ZR_FORMATS_API int zr_encoder_create(zr_format format, const zr_options* opt, zr_stream** stream);
/* format may be ZR_FORMAT_AUTO (gzip, zlib, bzip2 or lzop by their magic). */
ZR_FORMATS_API int zr_decoder_create(zr_format format, const zr_options* opt, zr_stream** stream);
ZR_FORMATS_API int zr_stream_run(zr_stream* stream, const void** in, size_t* in_len, void** out,
                                 size_t* out_room, zr_flush flush);
/* Starts again with the same format and options. */
ZR_FORMATS_API int zr_stream_reset(zr_stream* stream);
ZR_FORMATS_API void zr_stream_free(zr_stream* stream);
/* Decoders: the fields of the current (or last) gzip member or lzop file
 * header, once it has been read; ZR_E_STATE before. */
ZR_FORMATS_API int zr_stream_header(const zr_stream* stream, zr_header* header);
/* The stream's format (a decoder created with ZR_FORMAT_AUTO: the one
 * detected, or ZR_FORMAT_AUTO before enough bytes were seen). */
ZR_FORMATS_API zr_format zr_stream_format(const zr_stream* stream);
/* Bytes consumed and produced since create or reset. */
ZR_FORMATS_API uint64_t zr_stream_total_in(const zr_stream* stream);
ZR_FORMATS_API uint64_t zr_stream_total_out(const zr_stream* stream);

#ifdef __cplusplus
}
#endif

#endif
