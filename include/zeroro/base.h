/* zeroro: status codes, the version record and the shared release function. */
#ifndef ZERORO_BASE_H
#define ZERORO_BASE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* The DLL's build defines ZERORO_BUILD; a program linking the library's
 * objects directly (not the DLL) defines ZERORO_STATIC. */
#  if defined(ZERORO_BUILD)
#    define ZERORO_API __declspec(dllexport)
#  elif defined(ZERORO_STATIC)
#    define ZERORO_API
#  else
#    define ZERORO_API __declspec(dllimport)
#  endif
#else
#  define ZERORO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define ZERORO_NOEXCEPT noexcept
#  define ZERORO_EXTERN_C_BEGIN extern "C" {
#  define ZERORO_EXTERN_C_END }
#else
#  define ZERORO_NOEXCEPT
#  define ZERORO_EXTERN_C_BEGIN
#  define ZERORO_EXTERN_C_END
#endif

ZERORO_EXTERN_C_BEGIN

/* Result of every function but the version query and the release function:
 * 0 success, negative error (nothing the caller may rely on was done),
 * positive warning (progress recorded in the caller's pointers/lengths). */
typedef int32_t Status;

enum {
    StatusOk = 0,
    StatusError = -2,        /* not allowed in the current stage/phase, or a block of another kind */
    StatusBadArg = -5,       /* enumerated argument out of range */
    StatusBadSize = -6,      /* length or size out of range; malformed deflate block data */
    StatusNullPtr = -8,      /* a required pointer is null */
    StatusNoMemory = -9,     /* the allocator returned nothing */
    StatusVLCBadArg = -127,  /* VLC: bad count, bit offset or code table kind */
    StatusVLCBadTable = -129,/* VLC: records/widths that cannot form a decoding table */
    StatusBadFreq = -197,    /* Huffman: negative, overflowing or all-zero frequencies */
    StatusBadLength = -198,  /* Huffman: code length outside 0..32, or a byte without a code */
    StatusCodeTooLong = -199,/* Huffman: the code needs lengths above 32 bits */
    StatusBadCode = -200,    /* invalid Huffman data or tables */
    StatusLZOCorrupt = -214, /* malformed LZO stream/container, or a bound would be passed */
    StatusSrcExhausted = 32, /* warning: input ran out before the current unit completed */
    StatusDstFull = 33,      /* warning: output filled first (also: a maximum length was raised) */
    StatusStreamEnd = 34     /* warning: the end of the coded stream was reached or written */
};

/* The constant version record returned by zozovGetLibVersion. */
typedef struct LibraryVersion {
    int32_t versionMajor;
    int32_t versionMinor;
    int32_t buildMajor;
    int32_t buildNumber;
    char cpuTag[4];
    const char* fileName;
    const char* versionText;
    const char* buildDate;
} LibraryVersion;

/* Returns the same constant record on every call; never null. */
ZERORO_API const LibraryVersion* zozovGetLibVersion(void) ZERORO_NOEXCEPT;

/* Release a state object made by an InitAlloc function of these families.
 * One function under eight names; any name releases any such block.
 * No null check and no clean-up inside the object. */
ZERORO_API void veksLZ77Free_8u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksHuffFree_8u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksGITFree_8u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksLZSSFree_8u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksMTFFree_8u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksRLEFree_BZ2_8u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksDecodeHuffFree_BZ2_8u16u(void* state) ZERORO_NOEXCEPT;
ZERORO_API void veksEncodeHuffFree_BZ2_16u8u(void* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_BASE_H */
