/* Loads the installed DLL at run time, as a program that does not link its
 * import library would, and round-trips LZO and checks CRC-32 through the
 * entry points it finds by name. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zeroro.h>

/* Resolves six exports into typed function pointers, then uses them in order: the version record
   must carry the DLL's own file name, a generated buffer must survive LZO coding and decoding, and
   the CRC-32 must agree with the directly linked call. The first failure ends the program with
   exit code 1. */
typedef const LibraryVersion* (*VersionFn)(void);
typedef Status (*LzoSizeFn)(LZOMethod, uint32_t, uint32_t*);
typedef Status (*LzoInitFn)(LZOMethod, uint32_t, LZOEncodeState*);
typedef Status (*LzoEncodeFn)(const uint8_t*, uint32_t, uint8_t*, uint32_t*, LZOEncodeState*);
typedef Status (*LzoDecodeFn)(const uint8_t*, uint32_t, uint8_t*, uint32_t*);
typedef Status (*Crc32Fn)(const uint8_t*, int32_t, uint32_t*);

/* Exits the process when a name is missing, so main can call the pointers it gets back without
   testing them. */
static FARPROC need(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (!f) {
    fprintf(stderr, "no export %s\n", name);
    exit(1);
  }
  return f;
}

int main(void) {
  HMODULE dll = LoadLibraryA("zeroro8-6.1.dll");
  if (!dll) {
    fprintf(stderr, "LoadLibrary failed: %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  /* The step through void (*)(void) keeps compilers from warning about a cast between unlike
     function types. Nothing checks the typedef against the export, so the two must agree. */
  VersionFn version = (VersionFn)(void (*)(void))need(dll, "zozovGetLibVersion");
  LzoSizeFn lzo_size = (LzoSizeFn)(void (*)(void))need(dll, "veksEncodeLZOGetSize");
  LzoInitFn lzo_init = (LzoInitFn)(void (*)(void))need(dll, "veksEncodeLZOInit_8u");
  LzoEncodeFn lzo_encode = (LzoEncodeFn)(void (*)(void))need(dll, "veksEncodeLZO_8u");
  LzoDecodeFn lzo_decode = (LzoDecodeFn)(void (*)(void))need(dll, "veksDecodeLZOSafe_8u");
  Crc32Fn crc32 = (Crc32Fn)(void (*)(void))need(dll, "veksCRC32_8u");

  if (strcmp(version()->fileName, "zeroro8-6.1.dll") != 0) {
    fprintf(stderr, "version record names %s\n", version()->fileName);
    return 1;
  }

  enum { kBytes = 100000 };
  static uint8_t src[kBytes], packed[kBytes + kBytes / 16 + 64 + 3], back[kBytes];
  /* The remainder is taken before the exclusive or: i = 600 gives 184 ^ 1 = 185. */
  for (uint32_t i = 0; i < kBytes; ++i) src[i] = (uint8_t)((i * 7) % 251 ^ (i >> 9));
  uint32_t state_bytes = 0;
  if (lzo_size(LZOMethodSingle, kBytes, &state_bytes) != StatusOk) return 1;
  LZOEncodeState* state = (LZOEncodeState*)malloc(state_bytes);
  if (!state || lzo_init(LZOMethodSingle, kBytes, state) != StatusOk) return 1;
  /* Both lengths go in as buffer capacities and come back as the bytes written. */
  uint32_t packed_len = sizeof packed, back_len = kBytes;
  if (lzo_encode(src, kBytes, packed, &packed_len, state) != StatusOk) return 1;
  if (lzo_decode(packed, packed_len, back, &back_len) != StatusOk) return 1;
  if (back_len != kBytes || memcmp(src, back, kBytes) != 0) {
    fprintf(stderr, "LZO round trip differs\n");
    return 1;
  }
  /* The same function reached through the import library. */
  uint32_t a = 0, b = 0;
  crc32(src, kBytes, &a);
  veksCRC32_8u(src, kBytes, &b);
  if (a != b) return 1;
  free(state);
  FreeLibrary(dll);
  puts("loaded at run time");
  return 0;
}
