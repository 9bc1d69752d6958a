/* zeroro: the LZ77 pair record, stage word, enumerations and the accessors
 * shared by the deflate-compatible encoder and decoder states. */
#ifndef ZERORO_LZ77_H
#define ZERORO_LZ77_H

#include "base.h"

ZERORO_EXTERN_C_BEGIN

/* One LZ77 symbol. A literal has offset 0 and its byte in length; a match
 * has length 3..258 and offset = distance back from the match start. */
typedef struct LZ77Pair {
    uint16_t length;
    uint16_t offset;
} LZ77Pair;

/* The stage the caller has declared on an encoder or decoder state. Any
 * other value may be stored; the library gives it no meaning. */
typedef int32_t DeflateStatus;
enum {
    DeflateStatusInit = 0,    /* just initialised; the encoder accepts a dictionary only here */
    DeflateStatusLZ77 = 1,    /* pairs are being produced */
    DeflateStatusHuffman = 2, /* pairs are being coded; the encoder begins a new block */
    DeflateStatusFinal = 3    /* last block written; the encoder writes the trailer only here */
};

typedef int32_t LZ77Level;
enum { LZ77LevelFast = 0, LZ77LevelDefault = 1, LZ77LevelBest = 2 };

typedef int32_t LZ77Checksum;
enum { LZ77ChecksumNone = 0, LZ77ChecksumAdler32 = 1, LZ77ChecksumCrc32 = 2 };

typedef int32_t LZ77Flush;
enum { FlushNone = 0, FlushSync = 1, FlushFull = 2, FlushFinal = 3 };

typedef int32_t LZ77HuffMode;
enum { HuffModeFixed = 0, HuffModeDynamic = 1, HuffModeStored = 2 };

/* Opaque states; both begin with the same pair-buffer bookkeeping. */
typedef struct LZ77EncodeState LZ77EncodeState;
typedef struct LZ77DecodeState LZ77DecodeState;

/* Read the pair buffer, position and length of an encoder or decoder state.
 * StatusNullPtr if the state or any out-argument is null. */
ZERORO_API Status veksEncodeLZ77GetPairs_8u(LZ77Pair** pairs, int32_t* pairPos, int32_t* pairLen,
                                            const void* state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZ77GetPairs_8u(LZ77Pair** pairs, int32_t* pairPos, int32_t* pairLen,
                                            const void* state) ZERORO_NOEXCEPT;

/* Point the state at a pair buffer and record position and length as given
 * (no range check). The state refers to that memory until it is set again.
 * StatusNullPtr if the state or pairs is null. */
ZERORO_API Status veksEncodeLZ77SetPairs_8u(LZ77Pair* pairs, int32_t pairPos, int32_t pairLen,
                                            void* state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZ77SetPairs_8u(LZ77Pair* pairs, int32_t pairPos, int32_t pairLen,
                                            void* state) ZERORO_NOEXCEPT;

/* Read the stage word. StatusNullPtr if either pointer is null. */
ZERORO_API Status veksEncodeLZ77GetStatus_8u(DeflateStatus* status, const void* state) ZERORO_NOEXCEPT;
ZERORO_API Status veksDecodeLZ77GetStatus_8u(DeflateStatus* status, const void* state) ZERORO_NOEXCEPT;

/* Decoder: store the stage word and change nothing else. */
ZERORO_API Status veksDecodeLZ77SetStatus_8u(DeflateStatus status, LZ77DecodeState* state) ZERORO_NOEXCEPT;

ZERORO_EXTERN_C_END

#endif /* ZERORO_LZ77_H */
