/* The reference side of the gz* file tests, linked with the system zlib:
 *   gzpeer write FILE MODE    stdin -> FILE through gzwrite
 *   gzpeer read FILE          FILE -> stdout through gzread
 *   gzpeer script SCRIPT FILE... the transcript of a gz_script.h script on each
 *                             file, each after a line "== FILE"
 *   gzpeer wscript FILE MODE SCRIPT  the transcript of a write script
 * Exits 0 on success, 1 when a gz call reports an error, 2 on bad use. */
/* The same view of the handle as the C++ test has: with large-file names
 * the header gives gzgetc()'s shortcut a 64-bit position on 32-bit hosts
 * too (without them it would step only the low half of the library's). */
#define _LARGEFILE64_SOURCE 1

#include <stdio.h>
#include <string.h>

#include "gz_script.h"

int main(int argc, char** argv) {
  static unsigned char buf[65536];
  if (argc == 4 && strcmp(argv[1], "write") == 0) {
    gzFile f = gzopen(argv[2], argv[3]);
    if (f == NULL) return 1;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
      if (gzwrite(f, buf, (unsigned)n) != (int)n) return 1;
    return gzclose(f) == Z_OK ? 0 : 1;
  }
  if (argc == 3 && strcmp(argv[1], "read") == 0) {
    gzFile f = gzopen(argv[2], "rb");
    if (f == NULL) return 1;
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) fwrite(buf, 1, (size_t)n, stdout);
    int rc = gzclose(f);
    return n == 0 && rc == Z_OK ? 0 : 1;
  }
  if (argc >= 4 && strcmp(argv[1], "script") == 0) {
    for (int i = 3; i < argc; i++) {
      printf("== %s\n", argv[i]);
      if (zr_gz_script(argv[i], argv[2], stdout) != 0) printf("open failed\n");
    }
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "wscript") == 0) return zr_gz_write_script(argv[2], argv[3], argv[4], stdout) == 0 ? 0 : 1;
  fprintf(stderr, "usage: gzpeer write FILE MODE | read FILE | script SCRIPT FILE... | wscript FILE MODE SCRIPT\n");
  return 2;
}
