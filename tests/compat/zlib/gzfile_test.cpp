// The gz* file functions against the system zlib's (run in a helper
// program, gzpeer) and the gzip program: files written by either side read
// by the other, the same call scripts giving the same transcripts, and the
// open modes, seeks and errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "gz_script.h"

namespace {

using zrtest::Bytes;

// Puts s into one single-quoted shell word. A quote inside closes the word, adds an escaped quote
// and opens it again, so a'b becomes 'a'\''b' and spaces or dollar signs reach the program
// unchanged.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Returns the exit code of the command, or -1 when it did not exit normally, for example when a
// signal ended it. Comparing with 0 therefore also catches a crash.
int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Collects the standard output of cmd by byte count, so zero bytes in decoded data survive. When
// popen fails, status is left untouched, which is why callers set it to -1 first.
std::string run_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command and gives its wait status, so it has to come after the output is
  // read to the end.
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The ASSERT macros need a function returning void, and a failure leaves only this helper; the
// calling test goes on with its next statement.
void write_file(const std::string& path, const Bytes& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // An empty vector may have a null data pointer, so fwrite is skipped and the file is simply
  // created with no bytes.
  if (!data.empty()) { ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size()); }
  fclose(f);
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool have_gzip() { return run("gzip --version >/dev/null 2>&1") == 0; }

// Gives each test its own temporary directory, so fixed names such as ours.gz cannot clash between
// tests. The readers come in pairs, ours in this process and the peer's in a child process, and
// hand back values that can be compared directly.
class GzFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so it needs
    // the string's own writable storage, and the final name is known only after the call.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gzfile_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { run("rm -rf " + shell_quote(dir_)); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Reads the whole file through our gzread with reads of `chunk` bytes.
  Bytes our_read(const std::string& file, size_t chunk, unsigned buffer = 0, int* close_rc = nullptr) {
    Bytes out;
    gzFile f = gzopen(file.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return out;
    // Zero keeps the library's default size. gzbuffer is accepted only before reading starts, so
    // it comes straight after the open.
    if (buffer) { EXPECT_EQ(gzbuffer(f, buffer), 0); }
    std::vector<unsigned char> buf(chunk);
    int n;
    while ((n = gzread(f, buf.data(), static_cast<unsigned>(chunk))) > 0) out.insert(out.end(), buf.begin(), buf.begin() + n);
    // The loop ends on 0 at the end of the data and on -1 after an error, so this tells the two
    // apart. A truncated file also ends with 0 here and shows up only in the result of gzclose.
    EXPECT_EQ(n, 0);
    int rc = gzclose(f);
    // A caller that passes close_rc expects something other than Z_OK and does the check itself,
    // as the truncated file test does.
    if (close_rc)
      *close_rc = rc;
    else
      EXPECT_EQ(rc, Z_OK);
    return out;
  }

  // The system library in the helper program decodes the file to its standard output. A nonzero
  // exit fails the test, but whatever was printed is still returned, so the comparison shows how
  // far it came.
  Bytes peer_read(const std::string& file) {
    int status = -1;
    std::string out = run_output(std::string(ZR_GZPEER) + " read " + shell_quote(file), &status);
    EXPECT_EQ(status, 0) << file;
    return bytes_of(out);
  }

  // A gz_script.h script run on each file, by the system library in gzpeer
  // and by ours here; transcripts in the same form.
  std::string peer_transcripts(const char* script, const std::vector<std::string>& files) {
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on " " + string.
    std::string cmd = std::string(ZR_GZPEER) + " script " + shell_quote(script);
    // The files follow the script as separate arguments. Their order must match the order given to
    // our_transcripts, because the two results are compared as whole strings.
    for (const std::string& f : files) {
      cmd += ' ';
      cmd += shell_quote(f);
    }
    int status = -1;
    std::string out = run_output(cmd, &status);
    EXPECT_EQ(status, 0);
    return out;
  }
  std::string our_transcripts(const char* script, const std::vector<std::string>& files) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* mem = open_memstream(&buf, &len);
    for (const std::string& f : files) {
      // This heading is part of the compared text, so the peer has to print the same one. The
      // damaged-file test also searches for it to find where a file's section begins.
      fprintf(mem, "== %s\n", f.c_str());
      if (zr_gz_script(f.c_str(), script, mem) != 0) fprintf(mem, "open failed\n");
    }
    // The stream sets buf and len for certain only on a flush or close, so the string is built
    // after fclose. The memory belongs to the caller and is released with free.
    fclose(mem);
    std::string out(buf, len);
    free(buf);
    return out;
  }

  std::string dir_;
};

// Writes data through our functions, mixing the ways in: single bytes,
// strings, small and large writes.
void our_write(const std::string& file, const char* mode, const Bytes& data, unsigned buffer = 0) {
  gzFile f = gzopen(file.c_str(), mode);
  ASSERT_NE(f, nullptr) << mode;
  if (buffer) {
    ASSERT_EQ(gzbuffer(f, buffer), 0);
  }
  size_t at = 0;
  // One round is 86492 bytes and mixes tiny writes with sizes just below, at and far above 8192.
  // The sizes repeat every 7 steps and the choice of call every 5, so sizes and calls meet in
  // changing pairs: step 2 sends 100 bytes through gzfwrite, step 12 sends 70000.
  const size_t steps[] = {1, 3, 100, 8191, 8192, 70000, 5};
  for (size_t i = 0; at < data.size(); ++i) {
    // The last step is cut to what is left. If that is one byte it goes through gzputc, whatever
    // step it falls on, since n is tested before i.
    size_t n = std::min(steps[i % 7], data.size() - at);
    if (n == 1) {
      ASSERT_EQ(gzputc(f, data[at]), data[at]);
    } else if (i % 5 == 2) {
      ASSERT_EQ(gzfwrite(data.data() + at, 1, n, f), n);
    } else {
      ASSERT_EQ(gzwrite(f, data.data() + at, static_cast<unsigned>(n)), static_cast<int>(n));
    }
    at += n;
  }
  // The position counts uncompressed bytes written through this handle. It equals data.size() in
  // append mode too, where the file already holds an earlier member.
  EXPECT_EQ(gztell(f), static_cast<z_off_t>(data.size()));
  ASSERT_EQ(gzclose(f), Z_OK);
}

// Five generated inputs come first, then corpus files until there are eight entries, so at most
// three corpus files are used. With no corpus the tests still have the generated ones.
std::vector<zrtest::NamedInput> inputs() {
  std::vector<zrtest::NamedInput> v = {
      {"empty", {}},
      {"one", {'x'}},
      {"text", zrtest::text_like(300000, 1)},
      {"random", zrtest::random_bytes(100000, 2)},
      {"runs", zrtest::runs(200000, 3)},
  };
  for (const std::string& name : zrtest::corpus_files()) {
    v.push_back({name, zrtest::read_corpus_file(name, 1 << 20)});
    if (v.size() >= 8) break;
  }
  return v;
}

TEST_F(GzFile, OursWrittenReadByPeerAndGzip) {
  const bool gzip_ok = have_gzip();
  // The digit is the compression level, and h, R, F and f choose the Huffman-only, run-length,
  // fixed-code and filtered strategies. T writes without compression.
  const char* modes[] = {"wb", "wb1", "wb9", "wb0", "wb6h", "wb5R", "wb9F", "wb4f", "wbT"};
  for (const auto& in : inputs()) {
    for (const char* mode : modes) {
      SCOPED_TRACE(in.name + " " + mode);
      std::string file = path("ours.gz");
      our_write(file, mode, in.data);
      if (strchr(mode, 'T')) {
        // Transparent writing stores the bytes as they are.
        EXPECT_EQ(zrtest::read_file(file), in.data);
      } else {
        EXPECT_EQ(peer_read(file), in.data);
        // gzip -t decodes the file and checks its CRC and length, which gives a second reader
        // independent of both libraries.
        if (gzip_ok) { EXPECT_EQ(run("gzip -t " + shell_quote(file)), 0); }
      }
      // This runs for the T mode as well, where it holds only if the reader passes plain bytes
      // through unchanged.
      EXPECT_EQ(our_read(file, 65536), in.data);
    }
  }
}

// The smallest buffers (two bytes, what a request below that gets) for
// writing with flushes in between and for reading.
TEST_F(GzFile, SmallestBuffers) {
  Bytes text = zrtest::text_like(30000, 61);
  for (const char* mode : {"wb", "wb1", "wb9h", "wbT"}) {
    SCOPED_TRACE(mode);
    std::string file = path("small.gz");
    our_write(file, mode, text, 1);
    std::string append = mode;
    // Only the direction letter changes, so wb9h becomes ab9h and the appended part uses the same
    // level and strategy as the first.
    append[0] = 'a';
    gzFile f = gzopen(file.c_str(), append.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzbuffer(f, 2), 0);
    // Holds what the whole file should decode to: the text from our_write first, then each piece
    // added below.
    Bytes more = text;
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_NO_FLUSH, Z_FINISH}) {
      EXPECT_EQ(gzwrite(f, text.data(), 777), 777);
      more.insert(more.end(), text.begin(), text.begin() + 777);
      // The flush constants used here run from 0 to 4, so the output is one digit. It has to be
      // that short to fit the two-byte buffer.
      EXPECT_EQ(gzprintf(f, "%d", flush), 1);
      more.push_back(static_cast<uint8_t>('0' + flush));
      EXPECT_EQ(gzflush(f, flush), Z_OK);
    }
    EXPECT_EQ(gzclose(f), Z_OK);
    if (strchr(mode, 'T')) {
      EXPECT_EQ(zrtest::read_file(file), more);
    } else {
      EXPECT_EQ(peer_read(file), more);
    }
    // Reads of three bytes through a two-byte buffer never line up, so a request has to be filled
    // across several refills.
    EXPECT_EQ(our_read(file, 3, 2), more);
  }
}

TEST_F(GzFile, PeerWrittenReadByOursInEveryChunking) {
  Bytes text = zrtest::text_like(200000, 7);
  // The sizes run from single bytes to reads larger than most buffers, with 16383 and 16384 on
  // either side of a power of two.
  const size_t chunks[] = {1, 2, 7, 4096, 16383, 16384, 100000};
  const unsigned buffers[] = {0, 2, 1000, 65536};
  for (const char* mode : {"wb", "wb1", "wb9"}) {
    SCOPED_TRACE(mode);
    std::string src = path("plain"), file = path("peer.gz");
    write_file(src, text);
    // The peer takes the text from standard input and the open mode as an argument, so the stream
    // under test comes from the system library alone.
    ASSERT_EQ(run(std::string(ZR_GZPEER) + " write " + shell_quote(file) + " " + mode + " < " + shell_quote(src)), 0);
    for (size_t chunk : chunks)
      for (unsigned buffer : buffers) {
        SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(buffer));
        if (chunk == 1 && buffer == 2) continue;  // covered by chunk 2, far slower
        EXPECT_EQ(our_read(file, chunk, buffer), text);
      }
  }
  // gzip's own output, with a file name in the header.
  if (have_gzip()) {
    // gzip is given the file by name rather than through a pipe, so it stores that name in the
    // header and our reader has to skip it. The -k option keeps the source file.
    std::string src = path("named.txt");
    write_file(src, text);
    ASSERT_EQ(run("gzip -k -9 " + shell_quote(src)), 0);
    EXPECT_EQ(our_read(src + ".gz", 1000), text);
  }
}

TEST_F(GzFile, MembersTrailingDataAndPassThrough) {
  Bytes a = zrtest::text_like(50000, 11), b = zrtest::random_bytes(30000, 12);
  std::string fa = path("a.gz"), fb = path("b.gz"), cat = path("cat.gz");
  our_write(fa, "wb", a);
  our_write(fb, "wb1", b);
  Bytes joined = zrtest::read_file(fa), second = zrtest::read_file(fb);
  joined.insert(joined.end(), second.begin(), second.end());
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  // The expected gzdirect result is 1 when the file is passed through as it is and 0 when it is
  // decoded.
  struct Case {
    const char* name;
    Bytes file;
    Bytes expect;
    int direct;
  };
  // Bytes after a complete member that do not start another one are ignored, so this case expects
  // the same output as the two members alone.
  Bytes with_garbage = joined;
  for (char c : std::string("not a gzip member\n")) with_garbage.push_back(static_cast<uint8_t>(c));
  Bytes plain = zrtest::text_like(20000, 13);
  // 0x1f is the first of the two gzip magic bytes. With nothing after it the file cannot be gzip,
  // so the byte itself must come back.
  Bytes magic_only = {0x1f};
  const Case cases[] = {
      {"two members", joined, both, 0},
      {"trailing garbage", with_garbage, both, 0},
      {"not gzip", plain, plain, 1},
      {"one byte of magic", magic_only, magic_only, 1},
      {"empty", {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cat, c.file);
    for (size_t chunk : {size_t{1}, size_t{333}, size_t{1} << 20}) EXPECT_EQ(our_read(cat, chunk), c.expect);
    EXPECT_EQ(peer_read(cat), c.expect);
    // A fresh handle is used so that gzdirect is asked before any read and has to look at the
    // start of the file itself.
    gzFile f = gzopen(cat.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gzdirect(f), c.direct);
    gzclose(f);
  }
}

// The same call scripts on the same files give the same transcript with
// ours and with the system zlib.
TEST_F(GzFile, ScriptsMatchPeer) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'a' + i % 26) + "\n";
  Bytes text = bytes_of(lines);
  std::string gz = path("lines.gz"), raw = path("lines.txt"), multi = path("multi.gz"), trunc = path("trunc.gz"),
              bad = path("bad.gz"), empty = path("empty");
  our_write(gz, "wb", text);
  write_file(raw, text);
  // once keeps the single member, because m is doubled next and the truncated and corrupt files
  // are made from one member.
  Bytes m = zrtest::read_file(gz), once = m;
  m.insert(m.end(), once.begin(), once.end());
  write_file(multi, m);
  write_file(trunc, Bytes(once.begin(), once.begin() + static_cast<long>(once.size() / 2)));
  Bytes corrupt = once;
  // The 10-byte header stays intact, so the file is still recognised as gzip and the failure comes
  // from the compressed data.
  for (size_t i = 40; i < 60; ++i) corrupt[i] ^= 0x5a;
  write_file(bad, corrupt);
  write_file(empty, {});
  // Offsets are in decoded bytes: in the second script s0 r10 k-5 r10 ends its first read at 10,
  // steps back to 5 and reads up to 15. s999999 goes past the end of the text, and the long runs
  // of u after a tiny b press on the room for pushed-back bytes.
  const char* scripts[] = {
      "d g10 g100 g1 g2 t c m u65 u66 m m g50 t e",
      "r100 s50 t r10 s0 r10 k-5 r10 k1000 t r20 s999999 t r10 e x z e",
      "b64 g30 u10 u11 u12 g5 r5000 g200 t w t g40",
      "s100000 g40 t k-99990 g40 r1000000 e t w r7 t",
      "f3 f0 u0 u255 f4 c c c t s3 r1 k0 t",
      "r1000000 x e r10 e w r1 x",
      "b8 c u1 u2 u3 u4 u5 u6 u7 u8 u9 u10 u11 u12 u13 u14 u15 u16 u17 x r40 u-1",
      "b2 r20 u1 u2 u3 u4 u5 x r30 g8 t",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    EXPECT_EQ(our_transcripts(script, {gz, raw, multi, trunc, bad, empty}),
              peer_transcripts(script, {gz, raw, multi, trunc, bad, empty}));
  }
}

// Every cut and many single-byte changes of a two-member file: the same
// results as the system library, call by call.
TEST_F(GzFile, TruncatedAndDamagedFilesMatchPeer) {
  Bytes text = zrtest::text_like(3000, 41);
  our_write(path("m1.gz"), "wb9", text);
  // A short second member means that cuts and flips also hit a header and trailer that follow a
  // finished member.
  our_write(path("m2.gz"), "wb1", Bytes(text.begin(), text.begin() + 500));
  Bytes file = zrtest::read_file(path("m1.gz")), second = zrtest::read_file(path("m2.gz"));
  file.insert(file.end(), second.begin(), second.end());
  std::vector<std::string> files;
  // Starts at an empty file and stops one byte short of the full one.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    files.push_back(path("cut" + std::to_string(cut)));
    write_file(files.back(), Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
  }
  for (size_t at = 0; at < file.size(); at += 3) {
    Bytes damaged = file;
    // Steps of 3 move the flipped bit through all eight places: offsets 0, 3, 6, 9, 12, 15, 18 and
    // 21 flip bits 0, 3, 6, 1, 4, 7, 2 and 5.
    damaged[at] ^= static_cast<uint8_t>(1u << (at % 8));
    files.push_back(path("flip" + std::to_string(at)));
    write_file(files.back(), damaged);
  }
  for (const char* script : {"r100000 x e", "d g64 c r300 x k-10 r20 x t"}) {
    SCOPED_TRACE(script);
    std::string ours = our_transcripts(script, files), theirs = peer_transcripts(script, files);
    if (ours == theirs) continue;
    // Name the first file whose transcript differs.
    size_t diff = 0;
    while (diff < ours.size() && diff < theirs.size() && ours[diff] == theirs[diff]) ++diff;
    // Finds the last heading at or before the difference, which names the file. The offset is
    // valid in both strings because they agree up to diff and head is not beyond it.
    size_t head = ours.rfind("== ", diff);
    if (head == std::string::npos) head = 0;
    ADD_FAILURE() << "first difference in " << ours.substr(head, ours.find('\n', head) - head) << "\nours:\n"
                  << ours.substr(head, 300) << "\nsystem:\n" << theirs.substr(head, 300);
  }
}

// Write scripts: the same results from each call as the system library,
// and files that decode to the same bytes.
TEST_F(GzFile, WriteScriptsMatchPeer) {
  struct Case {
    const char* mode;
    const char* script;
  };
  // Many calls are meant to be refused, such as k-1 and s10 going backward, f9 and f-1, or b200
  // after writing began; the refusals must match too. In the first script c322 writes the low
  // byte, 322 - 256 = 66.
  const Case cases[] = {
      {"wb", "c65 c322 w10 q5 p7 t f2 w20000 f3 f4 f4 w3 t x"},
      {"wb1", "b100 w50 p99 p98 p20 c10 t b200 l9 y2 w300 y1 l0 w5000 f1 x"},
      {"wb9", "k1000 t s1500 t s10 t k-1 t w7 s0 f9 f-1 x w4 t"},
      {"wbT", "w100 p5 c300 f2 k40 t w1 f4 w2 t"},
      {"wbh", "y3 w4000 y4 w4000 l-1 w4000 x w1"},
      {"wb", "v0 w0 q0 p0 t s100000 w1 t"},
      {"ab", "w10 f4 w10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ": " + c.script);
    std::string theirs_file = path("theirs.gz"), ours_file = path("ours.gz");
    // Both files are removed first, or the ab case would append to what the previous case left
    // behind.
    unlink(theirs_file.c_str());
    unlink(ours_file.c_str());
    int status = -1;
    std::string theirs = run_output(std::string(ZR_GZPEER) + " wscript " + shell_quote(theirs_file) + " " + c.mode + " " +
                                        shell_quote(c.script),
                                    &status);
    ASSERT_EQ(status, 0);
    char* buf = nullptr;
    size_t len = 0;
    FILE* mem = open_memstream(&buf, &len);
    ASSERT_EQ(zr_gz_write_script(ours_file.c_str(), c.mode, c.script, mem), 0);
    fclose(mem);
    std::string ours(buf, len);
    free(buf);
    EXPECT_EQ(ours, theirs);
    if (strchr(c.mode, 'T')) {
      EXPECT_EQ(zrtest::read_file(ours_file), zrtest::read_file(theirs_file));
    } else {
      // The two libraries may compress the same data to different bytes, so the decoded contents
      // are compared, both decoded by the peer. Only the T mode can compare the files directly.
      EXPECT_EQ(peer_read(ours_file), peer_read(theirs_file));
    }
  }
}

TEST_F(GzFile, WriteCallsFlushesAndParameters) {
  std::string file = path("calls.gz");
  gzFile f = gzopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Grows with each successful write and is compared with the peer's decoding at the end. Refused
  // calls must add nothing to it.
  std::string expect;
  EXPECT_EQ(gzputs(f, "hello "), 6);
  expect += "hello ";
  // The field %05.1f pads 3.1 to five characters, so 42-x-003.1| has 11.
  EXPECT_EQ(gzprintf(f, "%d-%s-%05.1f|", 42, "x", 3.14159), 11);
  expect += "42-x-003.1|";
  // Only the low byte is written, and it comes back as 255 rather than -1, so it cannot be
  // mistaken for the error result.
  EXPECT_EQ(gzputc(f, 0x1ff), 0xff);
  expect += '\xff';
  EXPECT_EQ(gzflush(f, Z_SYNC_FLUSH), Z_OK);
  EXPECT_EQ(gzsetparams(f, 1, Z_HUFFMAN_ONLY), Z_OK);
  std::string block(20000, 'q');
  EXPECT_EQ(gzwrite(f, block.data(), static_cast<unsigned>(block.size())), 20000);
  expect += block;
  EXPECT_EQ(gzflush(f, Z_FULL_FLUSH), Z_OK);
  EXPECT_EQ(gzflush(f, Z_FINISH), Z_OK);
  EXPECT_EQ(gzflush(f, Z_FINISH), Z_OK);  // no empty member
  EXPECT_EQ(gzsetparams(f, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // Settings deflate would refuse are refused here and the old ones kept.
  EXPECT_EQ(gzsetparams(f, 10, Z_DEFAULT_STRATEGY), Z_STREAM_ERROR);
  // Z_FIXED is the highest strategy number, so this is the first value out of range.
  EXPECT_EQ(gzsetparams(f, 9, Z_FIXED + 1), Z_STREAM_ERROR);
  // Many printf calls fill and spill the input buffer.
  for (int i = 0; i < 2000; ++i) {
    std::string piece = "row " + std::to_string(i) + "\n";
    EXPECT_EQ(gzprintf(f, "row %d\n", i), static_cast<int>(piece.size()));
    expect += piece;
  }
  // A forward seek while writing writes zeros; backward is refused.
  z_off_t at = gztell(f);
  EXPECT_EQ(gzseek(f, 1000, SEEK_CUR), at + 1000);
  EXPECT_EQ(gztell(f), at + 1000);
  // The target is absolute, so it adds 500 to the 1000 already skipped. The total is 1500 zeros,
  // not 2500.
  EXPECT_EQ(gzseek(f, at + 1500, SEEK_SET), at + 1500);
  expect += std::string(1500, '\0');
  EXPECT_EQ(gzseek(f, 0, SEEK_SET), -1);
  EXPECT_EQ(gzseek(f, 0, SEEK_END), -1);
  // Succeeds after the two refused seeks, which shows that a refused seek leaves the handle
  // usable.
  EXPECT_EQ(gzputs(f, "end"), 3);
  expect += "end";
  EXPECT_EQ(gzflush(f, 99), Z_STREAM_ERROR);
  // A printf longer than the buffer writes nothing.
  std::string longer(9000, 'L');
  // 9000 characters do not fit the default buffer of 8192 bytes. The result is 0 and expect stays
  // as it was.
  EXPECT_EQ(gzprintf(f, "%s", longer.c_str()), 0);
  EXPECT_EQ(gzclose(f), Z_OK);
  Bytes back = peer_read(file), want = bytes_of(expect);
  // The sizes and the first differing offset are reported, because printing both byte arrays would
  // bury the cause.
  size_t diff = 0;
  while (diff < back.size() && diff < want.size() && back[diff] == want[diff]) ++diff;
  EXPECT_TRUE(back == want) << "sizes " << back.size() << " and " << want.size() << ", first difference at " << diff;
  if (have_gzip()) { EXPECT_EQ(run("gzip -t " + shell_quote(file)), 0); }
  // Zeros seeked over and never followed by a write are still written.
  f = gzopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gzseek(f, 5000, SEEK_SET), 5000);
  EXPECT_EQ(gzclose(f), Z_OK);
  EXPECT_EQ(peer_read(file), Bytes(5000, 0));
}

TEST_F(GzFile, OpenModesAndFileCreation) {
  std::string file = path("modes.gz");
  Bytes a = bytes_of("first member\n"), b = bytes_of("second member\n");
  // Files are created with 0666 less the umask, so 027 gives 0640. The mask belongs to the whole
  // process and is restored right after the write.
  mode_t old = umask(027);
  our_write(file, "wb", a);
  umask(old);
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // "a" appends a member and keeps the file.
  our_write(file, "ab", b);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(peer_read(file), ab);
  // "x" refuses an existing file, and creates a missing one.
  errno = 0;
  EXPECT_EQ(gzopen(file.c_str(), "wbx"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  // The refused open must not have truncated the file, so both members are still there.
  EXPECT_EQ(peer_read(file), ab);
  our_write(path("new.gz"), "wxb", a);
  EXPECT_EQ(peer_read(path("new.gz")), a);
  // "w" truncates.
  our_write(file, "w", b);
  EXPECT_EQ(peer_read(file), b);
  // "e" gives a close-on-exec descriptor, and its absence does not.
  for (const char* mode : {"rbe", "rb"}) {
    gzFile f = gzopen(file.c_str(), mode);
    ASSERT_NE(f, nullptr);
    int found = -1;
    // A gzFile does not give out its descriptor, so it is found through the links in
    // /proc/self/fd, starting after the three standard streams.
    for (int fd = 3; fd < 1024 && found < 0; ++fd) {
      char link[64], target[4096];
      snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      ssize_t n = readlink(link, target, sizeof target - 1);
      // readlink does not end the text with a zero, so the string is built from the returned
      // length.
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == file) found = fd;
    }
    ASSERT_GE(found, 0);
    EXPECT_EQ((fcntl(found, F_GETFD) & FD_CLOEXEC) != 0, strchr(mode, 'e') != nullptr) << mode;
    gzclose(f);
  }
  // Modes that name no direction, both, or transparent reading are refused.
  for (const char* mode : {"", "b9", "r+", "w+", "rT"}) EXPECT_EQ(gzopen(file.c_str(), mode), nullptr) << mode;
  errno = 0;
  EXPECT_EQ(gzopen(path("missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(gzopen(nullptr, "rb"), nullptr);
  EXPECT_EQ(gzdopen(-1, "rb"), nullptr);
}

TEST_F(GzFile, DescriptorAtAnOffsetRewindsThere) {
  std::string file = path("prefixed");
  Bytes text = zrtest::text_like(40000, 21);
  our_write(path("member.gz"), "wb", text);
  // The prefix is 8 bytes long, the same number as the lseek below, so the descriptor stands
  // exactly on the gzip header.
  Bytes content = bytes_of("HEADER--");
  Bytes member = zrtest::read_file(path("member.gz"));
  content.insert(content.end(), member.begin(), member.end());
  write_file(file, content);
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);
  gzFile f = gzdopen(fd, "rb");
  ASSERT_NE(f, nullptr);
  // Ten spare bytes make the single read ask for more than there is. gzeof turns true only once a
  // read has run into the end.
  Bytes got(text.size() + 10);
  EXPECT_EQ(gzread(f, got.data(), static_cast<unsigned>(got.size())), static_cast<int>(text.size()));
  got.resize(text.size());
  EXPECT_EQ(got, text);
  // gzoffset counts bytes in the underlying file, so the 8-byte prefix is included.
  EXPECT_EQ(gzoffset(f), static_cast<z_off_t>(content.size()));
  EXPECT_EQ(gzeof(f), 1);
  EXPECT_EQ(gzrewind(f), 0);
  EXPECT_EQ(gzeof(f), 0);
  unsigned char head[5];
  // Going back to offset 0 instead of 8 would show HEADER-- as plain text here.
  EXPECT_EQ(gzread(f, head, 5), 5);
  EXPECT_EQ(memcmp(head, text.data(), 5), 0);
  EXPECT_EQ(gzclose(f), Z_OK);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the handle
  // Writing to a descriptor.
  fd = open(path("fd.gz").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  f = gzdopen(fd, "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  EXPECT_EQ(gzclose(f), Z_OK);
  EXPECT_EQ(peer_read(path("fd.gz")), text);
}

// Pipes: no seeking back, no offsets, but reading and writing work.
TEST_F(GzFile, PipesBothWays) {
  if (!have_gzip()) GTEST_SKIP() << "no gzip program";
  Bytes text = zrtest::text_like(150000, 51);
  std::string src = path("src.txt"), out = path("out.txt");
  write_file(src, text);
  FILE* p = popen(("gzip -c < " + shell_quote(src)).c_str(), "r");
  ASSERT_NE(p, nullptr);
  // gzclose closes the descriptor it was given, and pclose later closes the one in p. The dup
  // gives each its own.
  gzFile f = gzdopen(dup(fileno(p)), "rb");
  ASSERT_NE(f, nullptr);
  Bytes got(text.size() + 1);
  int n, total = 0;
  while ((n = gzread(f, got.data() + total, 1000)) > 0) total += n;
  got.resize(static_cast<size_t>(total));
  EXPECT_EQ(got, text);
  // These calls need lseek, which fails on a pipe. Z_OK from the gzclose below shows that the
  // failures are not kept as an error.
  EXPECT_EQ(gzoffset(f), -1);
  EXPECT_EQ(gzrewind(f), -1);
  EXPECT_EQ(gzseek(f, 0, SEEK_SET), -1);
  EXPECT_EQ(gzclose(f), Z_OK);
  EXPECT_EQ(pclose(p), 0);
  p = popen(("gzip -dc > " + shell_quote(out)).c_str(), "w");
  ASSERT_NE(p, nullptr);
  f = gzdopen(dup(fileno(p)), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  // gzclose writes the end of the stream, so it must come before pclose. pclose then closes the
  // last write end, which lets gzip see the end of its input, and waits for it, so out.txt is
  // complete when read.
  EXPECT_EQ(gzclose(f), Z_OK);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(zrtest::read_file(out), text);
}

TEST_F(GzFile, ErrorsAreReportedAndKeepTheirState) {
  Bytes text = zrtest::text_like(100000, 31);
  std::string good = path("good.gz");
  our_write(good, "wb", text);
  Bytes gz = zrtest::read_file(good);
  // Corrupt deflate data: a clear error, with the file name in the message.
  Bytes corrupt = gz;
  for (size_t i = 30; i < 40; ++i) corrupt[i] = 0xff;
  write_file(path("bad.gz"), corrupt);
  gzFile f = gzopen(path("bad.gz").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> buf(text.size());
  EXPECT_EQ(gzread(f, buf.data(), static_cast<unsigned>(buf.size())), -1);
  int code = 0;
  const char* msg = gzerror(f, &code);
  EXPECT_EQ(code, Z_DATA_ERROR);
  EXPECT_NE(std::string(msg).find("bad.gz: "), std::string::npos) << msg;
  // The error stays with the handle, so further reads fail until gzclearerr is called.
  EXPECT_EQ(gzgetc(f), -1);
  EXPECT_EQ(gzread(f, buf.data(), 10), -1);
  gzclearerr(f);
  gzerror(f, &code);
  EXPECT_EQ(code, Z_OK);
  EXPECT_EQ(gzclose(f), Z_OK);
  // A bad trailer check.
  Bytes bad_crc = gz;
  // The last eight bytes are the CRC and then the length, four bytes each. The sixth from the end
  // is the third byte of the CRC.
  bad_crc[bad_crc.size() - 6] ^= 1;
  write_file(path("crc.gz"), bad_crc);
  int rc = 0;
  f = gzopen(path("crc.gz").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int n;
  // Small reads hand out the decoded data first, and the mismatch appears only when the trailer is
  // reached.
  while ((n = gzread(f, buf.data(), 1000)) > 0) {
  }
  EXPECT_EQ(n, -1);
  gzerror(f, &code);
  EXPECT_EQ(code, Z_DATA_ERROR);
  gzclose(f);
  // Truncated: everything decodable comes back, then the close says so.
  write_file(path("cut.gz"), Bytes(gz.begin(), gz.end() - 3));
  // Three bytes less leave the compressed data and the CRC whole and break only the length field,
  // so all of the text can still be decoded.
  Bytes got = our_read(path("cut.gz"), 4096, 0, &rc);
  EXPECT_EQ(got, text);
  EXPECT_EQ(rc, Z_BUF_ERROR);
  // Calls on the wrong kind of handle.
  f = gzopen(good.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gzwrite(f, "x", 1), 0);
  EXPECT_EQ(gzputc(f, 'x'), -1);
  EXPECT_EQ(gzputs(f, "x"), -1);
  EXPECT_EQ(gzprintf(f, "x"), Z_STREAM_ERROR);
  EXPECT_EQ(gzflush(f, Z_SYNC_FLUSH), Z_STREAM_ERROR);
  EXPECT_EQ(gzsetparams(f, 1, 0), Z_STREAM_ERROR);
  // The wrong close function refuses without freeing the handle, which is why f is still used and
  // then closed by gzclose_r.
  EXPECT_EQ(gzclose_w(f), Z_STREAM_ERROR);
  // The result is an int, so a length of 2147483648 could not be reported and is refused before
  // any reading.
  EXPECT_EQ(gzread(f, buf.data(), 0x80000000u), -1);
  gzerror(f, &code);
  EXPECT_EQ(code, Z_STREAM_ERROR);
  EXPECT_EQ(gzclose_r(f), Z_OK);
  f = gzopen(path("w.gz").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gzread(f, buf.data(), 1), -1);
  EXPECT_EQ(gzgetc(f), -1);
  EXPECT_EQ(gzungetc('a', f), -1);
  EXPECT_EQ(gzgets(f, reinterpret_cast<char*>(buf.data()), 10), nullptr);
  EXPECT_EQ(gzrewind(f), -1);
  EXPECT_EQ(gzeof(f), 0);
  EXPECT_EQ(gzclose_r(f), Z_STREAM_ERROR);
  // The refused reads above must not count as a start of writing, or the buffer size would already
  // be settled.
  EXPECT_EQ(gzbuffer(f, 1024), 0);
  EXPECT_EQ(gzwrite(f, "abc", 3), 3);
  EXPECT_EQ(gzbuffer(f, 1024), -1);  // too late once writing started
  // A refused request is an error, but closing still finishes the member.
  EXPECT_EQ(gzwrite(f, "def", 0x80000000u), 0);
  gzerror(f, &code);
  EXPECT_EQ(code, Z_DATA_ERROR);
  // A correct request fails as well, because the error from the refused one is still set. Only abc
  // reaches the file.
  EXPECT_EQ(gzwrite(f, "def", 3), 0);
  EXPECT_EQ(gzclose(f), Z_OK);
  EXPECT_EQ(peer_read(path("w.gz")), bytes_of("abc"));
  // No handle at all.
  EXPECT_EQ(gzclose(nullptr), Z_STREAM_ERROR);
  EXPECT_EQ(gzread(nullptr, buf.data(), 1), -1);
  EXPECT_EQ(gzwrite(nullptr, "x", 1), 0);
  EXPECT_EQ(gzerror(nullptr, &code), nullptr);
  EXPECT_EQ(gztell(nullptr), -1);
  EXPECT_EQ(gzseek(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(gzeof(nullptr), 0);
  EXPECT_EQ(gzgetc_(nullptr), -1);
}

TEST_F(GzFile, UngetcBeforeTheFirstRead) {
  std::string file = path("u.gz");
  our_write(file, "wb", bytes_of("bc"));
  gzFile f = gzopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gzungetc('a', f), 'a');
  // The pushed-back byte lies before the start of the data, so the position is 0 - 1 = -1.
  EXPECT_EQ(gztell(f), -1);
  char line[8];
  ASSERT_NE(gzgets(f, line, sizeof line), nullptr);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(gzclose(f), Z_OK);
}

TEST_F(GzFile, GzgetsCutsOnlyAtNewlinesOrAFullBuffer) {
  // A file read line by line with gzgets at every buffer length joins back
  // to the original, for gzip and pass-through input.
  std::string lines;
  // Lines have 0 to 36 letters and a newline, so the longest is 37 bytes. A length of 38 just
  // holds it with the terminating zero, while 2 yields one character per call.
  for (int i = 0; i < 500; ++i) lines += std::string(static_cast<size_t>(i % 37), 'k') + "\n";
  lines += "no newline at the end";
  std::string gz = path("l.gz"), raw = path("l.txt");
  our_write(gz, "wb", bytes_of(lines));
  write_file(raw, bytes_of(lines));
  for (const std::string& file : {gz, raw})
    for (int len : {2, 3, 17, 38, 40, 100000}) {
      SCOPED_TRACE(file + " " + std::to_string(len));
      gzFile f = gzopen(file.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      std::vector<char> buf(static_cast<size_t>(len));
      std::string joined;
      while (gzgets(f, buf.data(), len) != nullptr) {
        size_t n = strlen(buf.data());
        ASSERT_LT(n, static_cast<size_t>(len));
        // An empty string would add nothing to joined, so a reader that kept returning one would
        // never end the loop.
        ASSERT_GT(n, 0u);
        // A line is cut only at a newline or when the buffer is full.
        ASSERT_TRUE(buf[n - 1] == '\n' || n == static_cast<size_t>(len) - 1 || joined.size() + n == lines.size());
        // Appended after the checks, since the last one uses joined.size() + n to accept the final
        // piece, which has no newline.
        joined += buf.data();
      }
      EXPECT_EQ(joined, lines);
      EXPECT_EQ(gzeof(f), 1);
      // A length of 0 has no room even for the terminating zero, so the call must return null.
      EXPECT_EQ(gzgets(f, buf.data(), 0), nullptr);
      gzclose(f);
    }
}

}  // namespace
