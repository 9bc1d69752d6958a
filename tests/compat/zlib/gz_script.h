/* A tiny script of gz* read calls whose results are printed one per line,
 * so the same script run on two implementations gives comparable
 * transcripts. Plain C; include it once, where the gz functions to be
 * exercised are linked.
 *
 * Script: tokens separated by spaces, each a letter and maybe a number:
 *   bN  gzbuffer N       gN  gzgets into N bytes     c   gzgetc (function)
 *   m   gzgetc (macro)   uN  gzungetc N              rN  gzread N bytes
 *   fN  gzfread N bytes  sN  gzseek N SEEK_SET       kN  gzseek N SEEK_CUR
 *   t   gztell           e   gzeof                   d   gzdirect
 *   w   gzrewind         x   gzerror's code          z   gzclearerr
 */
#ifndef ZR_GZ_SCRIPT_H
#define ZR_GZ_SCRIPT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zlib.h"

/* FNV-1a: enough to tell two reads apart in a transcript. */
static unsigned long zr_gz_hash(const unsigned char* p, long n) {
  unsigned long h = 2166136261ul;
  for (long i = 0; i < n; i++) h = ((h ^ p[i]) * 16777619ul) & 0xfffffffful;
  return h;
}

/* Runs script on the file; returns 0, or -1 when the file does not open. */
static int zr_gz_script(const char* path, const char* script, FILE* out) {
  gzFile f = gzopen(path, "rb");
  if (f == NULL) return -1;
  const char* p = script;
  while (*p) {
    while (*p == ' ') p++;
    if (*p == 0) break;
    char op = *p++;
    long n = strtol(p, (char**)&p, 10);
    switch (op) {
      case 'b': fprintf(out, "b %d\n", gzbuffer(f, (unsigned)n)); break;
      case 'g': {
        char* buf = (char*)malloc((size_t)n + 1);
        char* r = gzgets(f, buf, (int)n);
        if (r == NULL)
          fprintf(out, "g null\n");
        else
          fprintf(out, "g %ld %lx\n", (long)strlen(r), zr_gz_hash((unsigned char*)r, (long)strlen(r)));
        free(buf);
        break;
      }
      case 'c': fprintf(out, "c %d\n", (gzgetc)(f)); break;
      case 'm': fprintf(out, "m %d\n", gzgetc(f)); break;
      case 'u': fprintf(out, "u %d\n", gzungetc((int)n, f)); break;
      case 'r':
      case 'f': {
        unsigned char* buf = (unsigned char*)malloc((size_t)n + 1);
        long got = op == 'r' ? (long)gzread(f, buf, (unsigned)n) : (long)gzfread(buf, 1, (z_size_t)n, f);
        fprintf(out, "%c %ld %lx\n", op, got, got > 0 ? zr_gz_hash(buf, got) : 0ul);
        free(buf);
        break;
      }
      case 's': fprintf(out, "s %ld\n", (long)gzseek(f, (z_off_t)n, SEEK_SET)); break;
      case 'k': fprintf(out, "k %ld\n", (long)gzseek(f, (z_off_t)n, SEEK_CUR)); break;
      case 't': fprintf(out, "t %ld\n", (long)gztell(f)); break;
      case 'e': fprintf(out, "e %d\n", gzeof(f)); break;
      case 'd': fprintf(out, "d %d\n", gzdirect(f)); break;
      case 'w': fprintf(out, "w %d\n", gzrewind(f)); break;
      case 'x': {
        int code = 0;
        gzerror(f, &code);
        fprintf(out, "x %d\n", code);
        break;
      }
      case 'z': gzclearerr(f); fprintf(out, "z\n"); break;
      default: fprintf(out, "? %c\n", op); break;
    }
  }
  fprintf(out, "close %d\n", gzclose(f));
  return 0;
}

/* The write side: the file is opened with `mode` and each call's result is
 * printed; the caller compares what the file decodes to separately.
 *   bN  gzbuffer N          cN  gzputc N            wN  gzwrite N bytes
 *   vN  gzfwrite N bytes    qN  gzputs N bytes      pN  gzprintf of N digits
 *   fN  gzflush N           lN  gzsetparams level N, default strategy
 *   yN  gzsetparams level 6, strategy N             sN  gzseek N SEEK_SET
 *   kN  gzseek N SEEK_CUR   t   gztell              x   gzerror's code
 * Written bytes come from one fixed pattern, continued from call to call. */
static int zr_gz_write_script(const char* path, const char* mode, const char* script, FILE* out) {
  gzFile f = gzopen(path, mode);
  if (f == NULL) return -1;
  unsigned long next = 0;
  const char* p = script;
  while (*p) {
    while (*p == ' ') p++;
    if (*p == 0) break;
    char op = *p++;
    long n = strtol(p, (char**)&p, 10);
    switch (op) {
      case 'b': fprintf(out, "b %d\n", gzbuffer(f, (unsigned)n)); break;
      case 'c': fprintf(out, "c %d\n", gzputc(f, (int)n)); break;
      case 'w':
      case 'v':
      case 'q': {
        char* buf = (char*)malloc((size_t)n + 1);
        for (long i = 0; i < n; i++) buf[i] = (char)("abcdefghij klmnop\n"[(next + (unsigned long)i) % 18]);
        buf[n] = 0;
        long put = op == 'w'   ? (long)gzwrite(f, buf, (unsigned)n)
                   : op == 'v' ? (long)gzfwrite(buf, 1, (z_size_t)n, f)
                               : (long)gzputs(f, buf);
        if (put > 0) next += (unsigned long)put;
        fprintf(out, "%c %ld\n", op, put);
        free(buf);
        break;
      }
      case 'p': fprintf(out, "p %d\n", gzprintf(f, "%0*d", (int)n, (int)n)); break;
      case 'f': fprintf(out, "f %d\n", gzflush(f, (int)n)); break;
      case 'l': fprintf(out, "l %d\n", gzsetparams(f, (int)n, Z_DEFAULT_STRATEGY)); break;
      case 'y': fprintf(out, "y %d\n", gzsetparams(f, 6, (int)n)); break;
      case 's': fprintf(out, "s %ld\n", (long)gzseek(f, (z_off_t)n, SEEK_SET)); break;
      case 'k': fprintf(out, "k %ld\n", (long)gzseek(f, (z_off_t)n, SEEK_CUR)); break;
      case 't': fprintf(out, "t %ld\n", (long)gztell(f)); break;
      case 'x': {
        int code = 0;
        gzerror(f, &code);
        fprintf(out, "x %d\n", code);
        break;
      }
      default: fprintf(out, "? %c\n", op); break;
    }
  }
  fprintf(out, "close %d\n", gzclose(f));
  return 0;
}

#endif
