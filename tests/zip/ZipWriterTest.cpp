// ZipArchiveWriter through the host: the records it writes, checked field by
// field and by Python's zipfile, Info-ZIP and bsdtar; progress and cancel;
// its error numbers; the folder walk; registration by host version.
#include <fcntl.h>
#include <sys/time.h>
#include <zlib.h>

#include "FileSizeLimit.h"
#include "ZipSupport.h"

namespace vttest {
namespace {

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

std::string Text(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  while (s.size() < n) s += "entry " + std::to_string(rng() % 5000) + (rng() % 7 ? " " : "\n");
  s.resize(n);
  return s;
}

class ZipWriterRecordsTest : public ZipTest, public ::testing::WithParamInterface<bool> {};

// Sources of 0, 3, 65536 and 65537 bytes at levels 0, 6 and 9, a directory
// entry and a zero-length file entry, checked record by record.
TEST_P(ZipWriterRecordsTest, RecordsFieldByField) {
  const bool zip64 = GetParam();
  struct Source {
    std::string name;
    std::string bytes;
  };
  std::vector<Source> sources = {{"zero", ""}, {"three", "abc"}, {"k64", Text(65536, 1)}, {"k64p1", Text(65537, 2)}};
  Object w = NewWriter("out.zip", zip64);
  struct Expect {
    std::string name, bytes;
    int level;
  };
  std::vector<Expect> expected;
  for (const Source& s : sources) {
    Make(s.name, s.bytes);
    for (int level : {0, 6, 9}) {
      std::string name = s.name + "-" + std::to_string(level);
      AddContent(w, s.name, name, level, Str(level == 9 ? "comment " + name : ""));
      ASSERT_EQ(Err(w), 0) << name;
      expected.push_back({name, s.bytes, level});
    }
  }
  w.call(kAddDir, Str("a/"), Str("dir comment"));
  EXPECT_EQ(Err(w), 0);
  w.call(kAddDir, Str("empty"), String());
  EXPECT_EQ(Err(w), 0);
  EXPECT_EQ(Count(w), static_cast<int64_t>(expected.size() + 2));
  EXPECT_EQ(w.get<bool>("IsZip64"), zip64);
  w.call(kClose);
  EXPECT_EQ(Err(w), 0);
  EXPECT_FALSE(w.get<bool>("IsOpen"));

  std::string b = ReadFile(Path("out.zip"));
  Records r = ReadRecords(b);
  ASSERT_EQ(r.central.size(), expected.size() + 2);
  for (size_t i = 0; i < r.central.size(); ++i) {
    const CentralRecord& c = r.central[i];
    bool isDir = c.name == "a/";
    std::string bytes = i < expected.size() ? expected[i].bytes : "";
    bool deflated = i < expected.size() && expected[i].level > 0 && bytes.size() >= 4;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, i < expected.size() ? expected[i].name : i == expected.size() ? "a/" : "empty");
    EXPECT_EQ(c.madeBy, 0);
    EXPECT_EQ(c.needed, deflated ? 20 : 0);
    EXPECT_EQ(c.flags, 0x0800);
    EXPECT_EQ(c.method, deflated ? 8 : 0);
    EXPECT_EQ(c.crc, Crc(bytes));
    EXPECT_EQ(c.uncompSize, bytes.size());
    if (!deflated) {
      EXPECT_EQ(c.compSize, bytes.size());
    }
    EXPECT_EQ(c.externalAttr, isDir ? 0x10u : 0u);
    EXPECT_EQ(c.extra, "") << "no value needs the central zip64 field";
    // The local header: the same fields, and in a zip64 archive both sizes
    // in the 20-byte zip64 field.
    size_t l = c.localOffset;
    ASSERT_EQ(Le32(b, l), 0x04034b50u);
    EXPECT_EQ(Le16(b, l + 4), c.needed);
    EXPECT_EQ(Le16(b, l + 6), 0x0800);
    EXPECT_EQ(Le16(b, l + 8), c.method);
    EXPECT_EQ(Le16(b, l + 10), c.time);
    EXPECT_EQ(Le16(b, l + 12), c.date);
    EXPECT_EQ(Le32(b, l + 14), c.crc);
    EXPECT_EQ(Le32(b, l + 18), zip64 ? 0xFFFFFFFFu : c.compSize);
    EXPECT_EQ(Le32(b, l + 22), zip64 ? 0xFFFFFFFFu : c.uncompSize);
    EXPECT_EQ(Le16(b, l + 26), c.name.size());
    EXPECT_EQ(Le16(b, l + 28), zip64 ? 20 : 0);
    EXPECT_EQ(b.substr(l + 30, c.name.size()), c.name);
    if (zip64) {
      size_t x = l + 30 + c.name.size();
      EXPECT_EQ(Le16(b, x), 1);
      EXPECT_EQ(Le16(b, x + 2), 16);
      EXPECT_EQ(Le64(b, x + 4), c.uncompSize);
      EXPECT_EQ(Le64(b, x + 12), c.compSize);
    }
    if (deflated) {
      size_t data = l + 30 + c.name.size() + (zip64 ? 20 : 0);
      std::string out(bytes.size(), '\0');
      z_stream zs{};
      inflateInit2(&zs, -15);
      zs.next_in = reinterpret_cast<Bytef*>(&b[data]);
      zs.avail_in = c.compSize;
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
      EXPECT_EQ(zs.total_in, c.compSize);
      inflateEnd(&zs);
      EXPECT_EQ(out, bytes);
    }
  }
  EXPECT_EQ(r.central.back().comment, "");
  EXPECT_EQ(r.central[expected.size()].comment, "dir comment");
  // The end records; the file ends with the end record.
  EXPECT_EQ(r.endAt + 22, b.size());
  EXPECT_EQ(r.entries, r.central.size());
  EXPECT_EQ(Le16(b, r.endAt + 20), 0) << "no archive comment";
  EXPECT_EQ(r.zip64, zip64);
  if (zip64) {
    size_t z = r.endAt - 20 - 56;
    EXPECT_EQ(Le32(b, z), 0x06064b50u);
    EXPECT_EQ(Le64(b, z + 4), 44u);
    EXPECT_EQ(Le16(b, z + 12), 0x031E);
    EXPECT_EQ(Le16(b, z + 14), 0x002D);
    EXPECT_EQ(Le64(b, z + 24), r.central.size());
    EXPECT_EQ(r.zip64Entries, r.central.size());
    EXPECT_EQ(r.zip64CdOffset + r.zip64CdSize, z);
    EXPECT_EQ(Le64(b, r.endAt - 12), z);
    EXPECT_EQ(Le32(b, r.endAt - 4), 1u);
  } else {
    EXPECT_EQ(r.cdOffset + r.cdSize, r.endAt);
  }

  // Python's zipfile reads it all back.
  std::string out = Python(R"(
import zipfile, zlib
z = zipfile.ZipFile('out.zip')
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.flag_bits, len(z.read(i)), zlib.crc32(z.read(i)), i.comment.decode())
)");
  std::string want;
  for (const Expect& e : expected) {
    want += e.name + " 2048 " + std::to_string(e.bytes.size()) + " " + std::to_string(Crc(e.bytes)) + " " +
            (e.level == 9 ? "comment " + e.name : "") + "\n";
  }
  want += "a/ 2048 0 0 dir comment\nempty 2048 0 0 \n";
  EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(Zip64OffAndOn, ZipWriterRecordsTest, ::testing::Bool());

// Archives of the plug-in pass Info-ZIP's test, zipinfo and bsdtar, and
// give back the bytes they hold.
TEST_F(ZipTest, OtherToolsReadOurArchives) {
  std::mt19937_64 rng(5);
  std::string big = Text(300000, 3) + RandomBytes(rng, 100000);
  Make("src/big.bin", big);
  Make("src/small.txt", "hello zip\n");
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    std::string archive = zip64 ? "t64.zip" : "t.zip";
    Object w = NewWriter(archive, zip64);
    w.call(kAddItem, Item("src"), int64_t{6}, Object());
    ASSERT_EQ(Err(w), 0);
    if (!zip64) AddContent(w, "src/small.txt", "d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt");
    w.call(kClose);
    ASSERT_EQ(Err(w), 0);
    int status = 0;
    std::string out = Shell("cd '" + dir + "' && unzip -t " + archive, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
    out = Shell("cd '" + dir + "' && zipinfo " + archive, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("src/big.bin"), std::string::npos) << out;
    out = Shell("cd '" + dir + "' && bsdtar -tf " + archive, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, zip64 ? "src/big.bin\nsrc/small.txt\n"
                         : "src/big.bin\nsrc/small.txt\nd\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.txt\n");
    EXPECT_EQ(Shell("cd '" + dir + "' && bsdtar -xOf " + archive + " src/big.bin", &status), big);
    EXPECT_EQ(Shell("cd '" + dir + "' && unzip -p " + archive + " src/small.txt", &status), "hello zip\n");
  }
}

// One call per 64 KiB chunk with the bytes taken so far; none for an empty
// file; a cancel gives up the entry, keeps the archive as it was and
// leaves no bytes behind the end record.
TEST_F(ZipTest, ProgressAndCancel) {
  struct Case {
    size_t size;
    int64_t level;
    std::vector<uint64_t> calls;
  };
  const std::vector<Case> cases = {
      {0, 6, {}},
      {65536, 6, {65536}},
      {65537, 0, {65536, 65537}},
      {65537, 9, {65536, 65537}},
      {200000, 6, {65536, 131072, 196608, 200000}},
  };
  Object w = NewWriter("p.zip");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Make("src", Text(c.size, c.size));
    std::vector<uint64_t> seen;
    Object progress = host->delegate(ProgressFn([&](REALstring name, uint64_t current, uint64_t total, RBBoolean*) {
      EXPECT_EQ(String::Share(name).bytes(), "shown");
      EXPECT_EQ(total, c.size);
      seen.push_back(current);
    }));
    w.call(kAddContent, Item("src"), Str("shown"), String(), c.level, progress);
    EXPECT_EQ(Err(w), 0);
    EXPECT_EQ(seen, c.calls);
  }

  // Cancel at the first call, then after two chunks of a larger file.
  Make("big", Text(300000, 9));
  size_t before = ReadFile(Path("p.zip")).size();
  for (int cancelAt : {1, 2}) {
    int calls = 0;
    Object cancel = host->delegate(ProgressFn([&](REALstring, uint64_t, uint64_t, RBBoolean* flag) {
      if (++calls == cancelAt) *flag = 1;
    }));
    w.call(kAddContent, Item("big"), Str("cancelled"), String(), int64_t{6}, cancel);
    EXPECT_EQ(calls, cancelAt);
    EXPECT_EQ(Err(w), 0) << "a cancel keeps the last error";
    EXPECT_EQ(Count(w), static_cast<int64_t>(cases.size()));
    EXPECT_EQ(ReadFile(Path("p.zip")).size(), before) << "the file is cut back to the archive's end";
  }
  AddContent(w, "src", "after");  // starts where the cancelled entries started
  w.call(kClose);
  ASSERT_EQ(Err(w), 0);
  std::string b = ReadFile(Path("p.zip"));
  Records r = ReadRecords(b);
  ASSERT_EQ(r.central.size(), cases.size() + 1);
  EXPECT_EQ(r.central.back().name, "after");
  EXPECT_EQ(r.central.back().localOffset, before);
  EXPECT_EQ(r.endAt + 22, b.size());
  EXPECT_EQ(Python("import zipfile\nprint(zipfile.ZipFile('p.zip').testzip())\n"), "None\n");
}

// A cancel deep into a large entry of a finished archive: without the cut,
// the stray bytes behind the end record would make it unreadable to
// Python's zipfile.
TEST_F(ZipTest, CancelledEntryLeavesNoStrayBytes) {
  std::mt19937_64 rng(3);
  Make("noise", RandomBytes(rng, 400000));
  Make("x", "x");
  Object w = NewWriter("c.zip");
  AddContent(w, "x", "x");
  int calls = 0;
  Object cancel = host->delegate(ProgressFn([&](REALstring, uint64_t, uint64_t, RBBoolean* flag) {
    if (++calls == 5) *flag = 1;
  }));
  w.call(kAddContent, Item("noise"), Str("noise"), String(), int64_t{0}, cancel);
  w.call(kClose);
  EXPECT_EQ(Err(w), 0);
  EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('c.zip')\nprint(z.namelist(), z.testzip())\n"), "['x'] None\n");
}

// Entries of 1 MiB and more are deflated in pieces on several threads: the
// pieces make one stream that other readers inflate, hardly longer than
// zlib's single stream, and a cancel half-way gives up the entry cleanly.
TEST_F(ZipTest, LargeEntriesDeflatedInPieces) {
  std::mt19937_64 rng(8);
  std::string data = Text(3 << 20, 6) + RandomBytes(rng, 700000) + Text(1 << 20, 7);
  Make("large", data);
  Make("exact", Text(4 << 20, 8));  // a whole number of pieces
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    Object w = NewWriter("large.zip", zip64);
    for (int64_t level : {1, 6, 9, 10}) AddContent(w, "large", "large-" + std::to_string(level), level);
    AddContent(w, "exact", "exact");
    int calls = 0;
    Object cancel = host->delegate(ProgressFn([&](REALstring, uint64_t, uint64_t, RBBoolean* flag) {
      if (++calls == 40) *flag = 1;
    }));
    w.call(kAddContent, Item("large"), Str("cancelled"), String(), int64_t{6}, cancel);
    EXPECT_EQ(calls, 40);
    EXPECT_EQ(Err(w), 0);
    w.call(kClose);
    ASSERT_EQ(Err(w), 0);
    EXPECT_EQ(Python("import zipfile, zlib\nz = zipfile.ZipFile('large.zip')\nprint(z.testzip(), len(z.namelist()),"
                     " [zlib.crc32(z.read(n)) for n in z.namelist()[:1]])\n"),
              "None 5 [" + std::to_string(Crc(data)) + "]\n");
    // Within a few bytes per 256 KiB piece of zlib's own stream.
    Records r = ReadRecords(ReadFile(Path("large.zip")));
    const size_t single = ZlibDeflate(data).size();
    EXPECT_LE(r.central[1].compSize, single + single / 500);
    int status = 0;
    Shell("cd '" + dir + "' && unzip -t large.zip", &status);
    EXPECT_EQ(status, 0);
  }
}

// The program's delegate may call back into the writer: it can neither
// close the archive nor add to it while an entry is being added.
TEST_F(ZipTest, DelegateCannotEndOrAddDuringAnEntry) {
  Make("src", Text(100000, 4));
  Object w = NewWriter("g.zip");
  int64_t closeError = 0, addError = 0;
  Object progress = host->delegate(ProgressFn([&](REALstring, uint64_t, uint64_t, RBBoolean*) {
    w.call(kClose);
    closeError = Err(w);
    AddContent(w, "src", "inner");
    addError = Err(w);
  }));
  w.call(kAddContent, Item("src"), Str("outer"), String(), int64_t{6}, progress);
  EXPECT_EQ(closeError, 24);
  EXPECT_EQ(addError, 24);
  EXPECT_EQ(Err(w), 0);
  EXPECT_TRUE(w.get<bool>("IsOpen"));
  w.call(kClose);
  EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('g.zip')\nprint(z.namelist(), z.testzip())\n"),
            "['outer'] None\n");
}

TEST_F(ZipTest, WriterErrors) {
  Make("f.txt", "data");
  Shell("mkdir -p '" + Path("folder") + "'");
  Object closed = host->newInstance(kWriterClass);
  closed.call(kAddFile, Item("f.txt"), String(), int64_t{6}, Object());
  EXPECT_EQ(Err(closed), -1);
  closed.call(kAddDir, Str("d/"), String());
  EXPECT_EQ(Err(closed), 24) << "AddEmptyDirectory has no open test of its own";
  closed.call(kCreate, Object());
  EXPECT_EQ(Err(closed), -2);
  closed.call(kCreate, Item("no/such/folder/x.zip"));
  EXPECT_EQ(Err(closed), 17);
  EXPECT_FALSE(closed.get<bool>("IsOpen"));

  Object w = NewWriter("e.zip");
  struct Case {
    std::string what;
    std::function<void()> call;
    int64_t error;
  };
  const std::string longComment(65536, 'c');
  const std::vector<Case> cases = {
      {"nil source", [&] { w.call(kAddFile, Object(), String(), int64_t{6}, Object()); }, -2},
      {"folder", [&] { w.call(kAddFile, Item("folder"), String(), int64_t{6}, Object()); }, -3},
      {"nil name", [&] { w.call(kAddContent, Item("f.txt"), String(), String(), int64_t{6}, Object()); }, -2},
      {"empty name", [&] { AddContent(w, "f.txt", ""); }, -2},
      {"leading slash", [&] { AddContent(w, "f.txt", "/a"); }, 25},
      {"colon", [&] { AddContent(w, "f.txt", "c:a"); }, 25},
      {"backslash", [&] { AddContent(w, "f.txt", "a\\b"); }, 25},
      {"zero byte", [&] { AddContent(w, "f.txt", std::string("a\0b", 3)); }, -100},
      {"missing file", [&] { AddContent(w, "missing.txt", "m"); }, 23},
      {"level 11", [&] { AddContent(w, "f.txt", "x", 11); }, 24},
      {"level 16", [&] { AddContent(w, "f.txt", "x", 16); }, 24},
      {"level 1000", [&] { AddContent(w, "f.txt", "x", 1000); }, 24},
      {"long comment", [&] { AddContent(w, "f.txt", "x", 6, Str(longComment)); }, 24},
      {"dir: nil", [&] { w.call(kAddDir, String(), String()); }, -2},
      {"dir: empty", [&] { w.call(kAddDir, Str(""), String()); }, -2},
      {"dir: long comment", [&] { w.call(kAddDir, Str("d/"), Str(longComment)); }, 24},
      {"dir: name", [&] { w.call(kAddDir, Str("/d/"), String()); }, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    EXPECT_EQ(Err(w), c.error);
  }
  EXPECT_EQ(Count(w), 0);
  // A negative method is the default level; 65535 comment bytes fit.
  AddContent(w, "f.txt", "negative", -3, Str(std::string(65535, 'c')));
  EXPECT_EQ(Err(w), 0);
  w.call(kClose);
  Records r = ReadRecords(ReadFile(Path("e.zip")));
  ASSERT_EQ(r.central.size(), 1u);
  EXPECT_EQ(r.central[0].method, 8);
  EXPECT_EQ(r.central[0].comment.size(), 65535u);
  EXPECT_EQ(ReadFile(Path("e.zip")).size(), r.endAt + 22);
}

// Without zip64 the 65536th entry and a source of 4 GiB are refused; a
// zip64 writer takes the large source's size test.
TEST_F(ZipTest, LimitsWithoutZip64) {
  Object w = NewWriter("many.zip");
  for (int i = 0; i < 65535; ++i) w.call(kAddDir, Str("d" + std::to_string(i) + "/"), String());
  EXPECT_EQ(Err(w), 0);
  w.call(kAddDir, Str("last/"), String());
  EXPECT_EQ(Err(w), 2);
  EXPECT_EQ(Count(w), 65535);
  w.call(kClose);
  EXPECT_EQ(Err(w), 0);
  EXPECT_EQ(Python("import zipfile\nprint(len(zipfile.ZipFile('many.zip').infolist()))\n"), "65535\n");

  int fd = open(Path("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);
  close(fd);
  Object small = NewWriter("big.zip");
  AddContent(small, "sparse", "sparse", 0);
  EXPECT_EQ(Err(small), 29);
}

// Dates outside the DOS range are clamped, not wrapped; extraction gives
// files back their stored time.
TEST_F(ZipTest, DatesClampedAndRestored) {
  struct Case {
    time_t mtime;
    uint16_t dosTime, dosDate;
  };
  const std::vector<Case> cases = {
      {0, 0, 0x0021},                                                          // 1970 -> 1980-01-01 00:00:00
      {315532799, 0, 0x0021},                                                  // 1979-12-31 23:59:59
      {1700000000, (22 << 11) | (13 << 5) | 10, (43 << 9) | (11 << 5) | 14},   // 2023-11-14 22:13:20
      {7258118400, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // 2200 -> 2107-12-31 23:59:58
  };
  Object w = NewWriter("t.zip");
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string path = Make("f" + std::to_string(i), "x");
    struct timeval tv[2] = {{cases[i].mtime, 0}, {cases[i].mtime, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
    AddContent(w, "f" + std::to_string(i), "f" + std::to_string(i));
  }
  w.call(kClose);
  Records r = ReadRecords(ReadFile(Path("t.zip")));
  ASSERT_EQ(r.central.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(r.central[i].time, cases[i].dosTime) << i;
    EXPECT_EQ(r.central[i].date, cases[i].dosDate) << i;
  }
  Object reader = OpenReader("t.zip");
  Shell("mkdir -p '" + Path("out") + "'");
  reader.call(kExtractToFile, uint32_t{2}, Item("out/f2"));
  EXPECT_EQ(Err(reader), 0);
  struct stat st;
  ASSERT_EQ(stat(Path("out/f2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
}

// Close reports a finalisation that failed (a full disk), where it used
// to report success.
TEST_F(ZipTest, CloseReportsFailedFinalisation) {
  Object w = host->newInstance(kWriterClass);
  w.call(kCreate, host->folderItem("/dev/full"));
  ASSERT_EQ(Err(w), 0);
  w.call(kAddDir, Str("d/"), String());
  EXPECT_EQ(Err(w), 19);
  w.call(kClose);
  EXPECT_EQ(Err(w), 19);
  EXPECT_FALSE(w.get<bool>("IsOpen"));
  w.call(kClose);
  EXPECT_EQ(Err(w), 0) << "a closed archive closes again without error";
}

// Create replaces an existing file; Create on an open writer finalises the
// first archive.
TEST_F(ZipTest, CreateReplacesAndFinalisesTheFirst) {
  Make("x", "payload");
  Make("old.zip", std::string(100000, 'j'));
  Object w = NewWriter("old.zip");
  AddContent(w, "x", "first");
  w.call(kCreate, Item("second.zip"));
  EXPECT_EQ(Err(w), 0);
  AddContent(w, "x", "second");
  w.call(kClose);
  EXPECT_EQ(Python("import zipfile\nfor n in ('old.zip', 'second.zip'):\n"
                   "    z = zipfile.ZipFile(n); print(z.namelist(), z.testzip())\n"),
            "['first'] None\n['second'] None\n");
}

// Create on an open writer reports a failed finalisation of the previous
// archive, as Close does, and then creates nothing: the writer is closed
// and the new target untouched until Create is called again. Full disk:
// /dev/full fails every write; a file size limit lets the entries through
// and fails the central directory.
TEST_F(ZipTest, CreateReportsFailedFinalisationOfThePrevious) {
  Make("x", std::string(5000, 'x'));
  Object w = host->newInstance(kWriterClass);
  w.call(kCreate, host->folderItem("/dev/full"));
  ASSERT_EQ(Err(w), 0);
  w.call(kCreate, Item("second.zip"));
  EXPECT_EQ(Err(w), 19);
  EXPECT_FALSE(w.get<bool>("IsOpen"));
  EXPECT_FALSE(Exists(Path("second.zip")));
  w.call(kCreate, Item("second.zip"));
  EXPECT_EQ(Err(w), 0);
  EXPECT_TRUE(w.get<bool>("IsOpen"));
  w.call(kClose);
  EXPECT_EQ(Err(w), 0);

  // The entry (30 + 5 + 5000 bytes) fits below the limit, its central
  // header does not.
  ExpectUnderFileSizeLimit(5060, [&]() -> std::string {
    Object v = NewWriter("first.zip");
    AddContent(v, "x", "first", 0);
    if (Err(v) != 0) return "the entry was not added: " + std::to_string(Err(v));
    v.call(kCreate, Item("third.zip"));
    if (Err(v) != 19) return "Create gave " + std::to_string(Err(v));
    if (v.get<bool>("IsOpen") || Exists(Path("third.zip"))) return "the new archive was made";
    return "";
  });
}

// The name forms: directoryPath is put in front as given; the progress
// name is the file's name, or the destination name with its path.
TEST_F(ZipTest, NameForms) {
  Make("a.txt", "A");
  Object w = NewWriter("n.zip");
  std::vector<std::string> shown;
  Object progress = host->delegate(ProgressFn(
      [&](REALstring name, uint64_t, uint64_t, RBBoolean*) { shown.push_back(String::Share(name).bytes()); }));
  w.call(kAddFilePath, Item("a.txt"), Str("docs"), String(), int64_t{6}, progress);
  w.call(kAddFilePath, Item("a.txt"), Str("docs/"), String(), int64_t{6}, progress);
  w.call(kAddFilePath, Item("a.txt"), String(), String(), int64_t{6}, progress);
  w.call(kAddFile, Item("a.txt"), String(), int64_t{6}, progress);
  w.call(kAddContentPath, Item("a.txt"), Str("b.txt"), Str("sub/"), String(), int64_t{6}, progress);
  w.call(kAddContentPath, Item("a.txt"), Str("c.txt"), Str(""), String(), int64_t{6}, progress);
  EXPECT_EQ(Err(w), 0);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < Count(w); ++i) names.push_back(w.call<String>(kEntryName, i).bytes());
  EXPECT_EQ(names, (std::vector<std::string>{"docsa.txt", "docs/a.txt", "a.txt", "a.txt", "sub/b.txt", "c.txt"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"a.txt", "a.txt", "a.txt", "a.txt", "sub/b.txt", "c.txt"}));
  w.call(kClose);
}

// AddItem on a folder: files and empty folders below it, in the host's
// order, no entries for folders that hold something, aliases skipped.
TEST_F(ZipTest, AddItemWalksTheFolder) {
  Make("Photos/a.jpg", "a");
  Make("Photos/sub/b.jpg", "b");
  Shell("mkdir -p '" + Path("Photos/e") + "'");
  ASSERT_EQ(symlink(Path("Photos/a.jpg").c_str(), Path("Photos/link.jpg").c_str()), 0);
  ASSERT_EQ(symlink(Path("Photos").c_str(), Path("Photos/sub/loop").c_str()), 0);
  Object w = NewWriter("w.zip");
  w.call(kAddItem, Item("Photos"), int64_t{6}, Object());
  EXPECT_EQ(Err(w), 0);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < Count(w); ++i) names.push_back(w.call<String>(kEntryName, i).bytes());
  EXPECT_EQ(names, (std::vector<std::string>{"Photos/a.jpg", "Photos/e/", "Photos/sub/b.jpg"}));
  EXPECT_TRUE(w.call<bool>(kEntryIsDir, uint32_t{1}));
  EXPECT_GE(host->yieldCount(), 2);

  w.call(kAddItem2, Item("Photos"), int64_t{6}, false, Object());
  w.call(kAddItem2, Item("Photos/a.jpg"), int64_t{0}, false, Object());
  w.call(kAddItem, Item("Photos/link.jpg"), int64_t{6}, Object());
  w.call(kAddItem, Object(), int64_t{6}, Object());
  EXPECT_EQ(w.call<String>(kEntryName, uint32_t{3}).bytes(), "Photos/");
  EXPECT_EQ(w.call<String>(kEntryName, uint32_t{4}).bytes(), "a.jpg");
  EXPECT_EQ(Count(w), 5) << "the alias and nil are passed over";
  w.call(kClose);
  EXPECT_EQ(Shell("cd '" + dir + "' && unzip -Z1 w.zip"),
            "Photos/a.jpg\nPhotos/e/\nPhotos/sub/b.jpg\nPhotos/\na.jpg\n");
}

// A folder walk passes over the file of the archive being written, as
// Info-ZIP does, however it is reached: the archive of Create or the one
// GetArchiveWriter appends to, the folder walked through a symbolic link in
// its path, a hard link to it. Another file of the same name is added.
TEST_F(ZipTest, AddItemPassesOverTheArchiveItself) {
  Make("real/src/a.txt", "A");
  Make("real/src/sub/w.zip", "not the archive");
  Make("real/src/w.zip", "");
  ASSERT_EQ(link(Path("real/src/w.zip").c_str(), Path("real/src/sub/hard.zip").c_str()), 0);
  ASSERT_EQ(symlink(Path("real").c_str(), Path("via").c_str()), 0);
  struct Case {
    const char* walked;
    bool append;
    const char* names;
  } cases[] = {
      {"real/src", false, "['src/a.txt', 'src/sub/w.zip'] None"},
      {"via/src", false, "['src/a.txt', 'src/sub/w.zip'] None"},
      {"real/src", true, "['old', 'src/a.txt', 'src/sub/w.zip'] None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.walked) + (c.append ? ", appending" : ""));
    Object w = NewWriter("real/src/w.zip");
    if (c.append) {
      AddContent(w, "real/src/a.txt", "old");
      w.call(kClose);
      Object r = OpenReader("real/src/w.zip");
      w = r.call<Object>(kGetWriter);
      ASSERT_FALSE(w.isNil());
    }
    w.call(kAddItem, Item(c.walked), int64_t{6}, Object());
    EXPECT_EQ(Err(w), 0);
    w.call(kClose);
    EXPECT_EQ(Err(w), 0);
    EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('real/src/w.zip')\nprint(z.namelist(), z.testzip())\n"),
              std::string(c.names) + "\n");
  }
}

// No form adds the file of the archive being written, however it is named
// (itself, a hard link, a symbolic link) and whether the archive is new or
// appended to: each adds nothing and gives -6, and the archive goes on and
// ends whole, with the entries added before and after.
TEST_F(ZipTest, NoFormAddsTheArchiveItself) {
  Make("a.txt", "A");
  Make("b.txt", "B");
  struct Form {
    const char* what;
    std::function<void(const Object& w, const Object& source)> call;
    bool item;  // an AddItem form, which passes over symbolic links as aliases
  };
  const std::vector<Form> forms = {
      {"AddFile", [&](const Object& w, const Object& s) { w.call(kAddFile, s, String(), int64_t{6}, Object()); },
       false},
      {"AddFile in a folder",
       [&](const Object& w, const Object& s) { w.call(kAddFilePath, s, Str("d/"), String(), int64_t{0}, Object()); },
       false},
      {"AddFileContent",
       [&](const Object& w, const Object& s) { w.call(kAddContent, s, Str("c"), String(), int64_t{9}, Object()); },
       false},
      {"AddFileContent in a folder",
       [&](const Object& w, const Object& s) {
         w.call(kAddContentPath, s, Str("c"), Str("d/"), String(), int64_t{6}, Object());
       },
       false},
      {"AddItem", [&](const Object& w, const Object& s) { w.call(kAddItem, s, int64_t{6}, Object()); }, true},
      {"AddItem, recursive",
       [&](const Object& w, const Object& s) { w.call(kAddItem2, s, int64_t{6}, true, Object()); }, true},
      {"AddItem, not recursive",
       [&](const Object& w, const Object& s) { w.call(kAddItem2, s, int64_t{6}, false, Object()); }, true},
  };
  for (bool append : {false, true}) {
    for (const char* source : {"w.zip", "hard.zip", "soft.zip"}) {
      SCOPED_TRACE(std::string(source) + (append ? ", appending" : ""));
      Shell("rm -f '" + Path("w.zip") + "' '" + Path("hard.zip") + "' '" + Path("soft.zip") + "'");
      Object w = NewWriter("w.zip");
      AddContent(w, "a.txt", "a.txt");
      if (append) {
        w.call(kClose);
        Object r = OpenReader("w.zip");
        w = r.call<Object>(kGetWriter);
        ASSERT_FALSE(w.isNil());
      }
      ASSERT_EQ(link(Path("w.zip").c_str(), Path("hard.zip").c_str()), 0);
      ASSERT_EQ(symlink(Path("w.zip").c_str(), Path("soft.zip").c_str()), 0);
      const bool symbolic = std::string(source) == "soft.zip";
      // Each form follows a good entry, so its LastError is its own.
      std::string names = "'a.txt'";
      for (const Form& f : forms) {
        if (f.item && symbolic) continue;
        SCOPED_TRACE(f.what);
        const std::string good = std::string("ok ") + f.what;
        AddContent(w, "b.txt", good);
        names += ", '" + good + "'";
        ASSERT_EQ(Err(w), 0);
        const int64_t count = Count(w);
        f.call(w, Item(source));
        EXPECT_EQ(Err(w), -6);
        EXPECT_EQ(Count(w), count);
      }
      int progressCalls = 0;
      Object progress =
          host->delegate(ProgressFn([&](REALstring, uint64_t, uint64_t, RBBoolean*) { ++progressCalls; }));
      w.call(kAddFile, Item(source), String(), int64_t{6}, progress);
      EXPECT_EQ(Err(w), -6);
      EXPECT_EQ(progressCalls, 0) << "nothing was read";
      AddContent(w, "b.txt", "b.txt");
      EXPECT_EQ(Err(w), 0);
      w.call(kClose);
      ASSERT_EQ(Err(w), 0);
      EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('w.zip')\n"
                       "print(z.namelist(), z.testzip(), z.read('a.txt'), z.read('b.txt'))\n"),
                "[" + names + ", 'b.txt'] None b'A' b'B'\n");
      int status = 0;
      std::string out = Shell("cd '" + dir + "' && unzip -t w.zip", &status);
      EXPECT_EQ(status, 0) << out;
      const std::string bytes = ReadFile(Path("w.zip"));
      EXPECT_EQ(bytes.size(), ReadRecords(bytes).endAt + 22) << "bytes behind the end record";
    }
  }
}

// Module on hosts from 2013.04 and on exactly 100.0; the four classes on
// their own before, where the module-qualified lookups find nothing.
class ZipRegistrationTest : public ZipTest, public ::testing::WithParamInterface<double> {
 protected:
  double HostVersion() const override { return GetParam(); }
};

TEST_P(ZipRegistrationTest, ModuleOrClassesByHostVersion) {
  const double v = GetParam();
  const bool module = v >= 2013.04 || v == 100.0;
  const std::vector<std::string> names =
      module ? std::vector<std::string>{"VantrelZipArchives"}
             : std::vector<std::string>{"ZipEntry", "ZipArchive", "ZipArchiveWriter", "ZipArchiveReader"};
  EXPECT_EQ(RegistrationNames(*host, "VTZipArchives"), names);
  std::string prefix = module ? "VantrelZipArchives." : "";
  for (const char* c : {"ZipEntry", "ZipArchive", "ZipArchiveWriter", "ZipArchiveReader"}) {
    const vthost::ClassInfo* cls = host->findClass(prefix + c);
    ASSERT_NE(cls, nullptr) << c;
    EXPECT_EQ(cls->def->flags, 4);
  }
  if (module) {
    EXPECT_FLOAT_EQ(host->callModule<float>("VantrelZipArchives", "PluginVersion() as Single"), 13.5f);
  }
  Make("x", "x");
  Object w = host->newInstance(prefix + "ZipArchiveWriter");
  w.call(kCreate, Item("r.zip"));
  AddContent(w, "x", "x");
  w.call(kClose);
  Object r = host->newInstance(prefix + "ZipArchiveReader");
  r.call(kOpen, Item("r.zip"));
  EXPECT_EQ(Count(r), 1);
  EXPECT_EQ(r.call<Object>(kEntryAt, uint32_t{0}).isNil(), !module);
  Object writer = r.call<Object>(kGetWriter);
  EXPECT_EQ(writer.isNil(), !module);
  EXPECT_EQ(r.get<bool>("IsOpen"), !module) << "the reader hands its archive over";
}

INSTANTIATE_TEST_SUITE_P(HostVersions, ZipRegistrationTest, ::testing::Values(2013.03, 2013.04, 100.0, 2025.03));

}  // namespace
}  // namespace vttest
