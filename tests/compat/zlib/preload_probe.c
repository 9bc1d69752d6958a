/* Linked against the system library, run with libzeroro-z preloaded: every
 * reference, with a version node (inflateCopy@ZLIB_1.2.0 ...) or without
 * one (deflate), and a look-up by bare name, must land in the preloaded
 * library. Prints the names that do not and exits non-zero. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

static int check(const char* name, void* fn, const char* want) {
  Dl_info info;
  if (fn == NULL || dladdr(fn, &info) == 0 || info.dli_fname == NULL || strstr(info.dli_fname, want) == NULL) {
    printf("%s comes from %s\n", name, fn && dladdr(fn, &info) && info.dli_fname ? info.dli_fname : "nowhere");
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* want = argc > 1 ? argv[1] : "libzeroro-z";
  int bad = 0;
  bad += check("deflate", (void*)&deflate, want);
  bad += check("inflate", (void*)&inflate, want);
  bad += check("inflateCopy", (void*)&inflateCopy, want);
  bad += check("inflateBack", (void*)&inflateBack, want);
  bad += check("deflatePending", (void*)&deflatePending, want);
  bad += check("deflatePrime", (void*)&deflatePrime, want);
  bad += check("crc32_z", (void*)&crc32_z, want);
  bad += check("crc32_combine_gen", (void*)&crc32_combine_gen, want);
  bad += check("dlsym inflateCopy", dlsym(RTLD_DEFAULT, "inflateCopy"), want);
  bad += check("dlsym inflateGetDictionary", dlsym(RTLD_DEFAULT, "inflateGetDictionary"), want);
  /* And the calls work on the record this program allocates. */
  z_stream s;
  memset(&s, 0, sizeof(s));
  unsigned char out[64], back[16];
  if (deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 2;
  s.next_in = (unsigned char*)"probe";
  s.avail_in = 5;
  s.next_out = out;
  s.avail_out = sizeof(out);
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) return 3;
  const uInt made = (uInt)s.total_out;
  deflateEnd(&s);
  uLong n = sizeof(back);
  memset(&s, 0, sizeof(s));
  if (inflateInit2(&s, 31) != Z_OK) return 4;
  s.next_in = out;
  s.avail_in = made;
  s.next_out = back;
  s.avail_out = (uInt)n;
  if (inflate(&s, Z_FINISH) != Z_STREAM_END || memcmp(back, "probe", 5) != 0) return 5;
  inflateEnd(&s);
  return bad ? 1 : 0;
}
