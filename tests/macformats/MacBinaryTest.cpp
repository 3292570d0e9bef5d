// VTAMacBinaryStream (MacBinaryStream) and VTMacBinary (the MacBinary
// engine) through the host: the header and stream layout, the decoder's
// header checks, round trips at every chunk size through both file forms,
// hostile streams, and cross-checks with hfsutils (hcopy -m on an HFS image)
// and file.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "FileSizeLimit.h"
#include "MacFormatSupport.h"

namespace vttest {
namespace {

namespace fs = std::filesystem;

const char kRead[] = "Read(count as Integer) as String";
const char kWrite[] = "Write(data as String)";
const char kEOF[] = "EOF() as Boolean";
const char kLastError[] = "LastError() as Integer";
const char kClose[] = "Close()";
const char kFromFile[] = "Constructor(source as FolderItem)";
const char kFromTwoFiles[] = "Constructor(sourceDF as FolderItem,sourceRF as FolderItem)";
const char kExplicit[] =
    "Constructor(sourceDF as FolderItem,sourceRF as FolderItem,macCreator as String,macType as String,finderFlagsHi "
    "as UInt8,finderFlagsLow as UInt8,extendedFinderFlags as UInt8)";
const char kFromHeader[] = "Constructor(macBinaryHeader as String)";
const char kDestination[] = "SetDecodeDesitination(dst as FolderItem)";
const char kDestinations[] = "SetDecodeDesitination(dstDF as FolderItem,dstRF as FolderItem)";

std::string Pad(const std::string& s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); }

class MacBinaryTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTAMacBinaryStream", "VTMacBinary"});
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  Object Item(const std::string& name) { return host->folderItem(Path(name)); }

  // The whole stream of an encoder, read `chunk` bytes at a time (0:
  // random).
  std::string ReadStream(const Object& enc, int64_t chunk = 4096, uint64_t seed = 1) {
    std::mt19937_64 rng(seed);
    std::string all;
    for (int guard = 0; !enc.call<bool>(kEOF) && guard < 1000000; ++guard) {
      all += enc.call<String>(kRead, chunk ? chunk : static_cast<int64_t>(rng() % 700 + 1)).bytes();
    }
    return all;
  }
  std::string Encode(const std::string& name, int64_t chunk = 4096) {
    Object enc = host->create("MacBinaryStream", kFromFile, Item(name));
    EXPECT_EQ(enc.call<int64_t>(kLastError), 0);
    std::string all = ReadStream(enc, chunk, static_cast<uint64_t>(chunk) + 3);
    EXPECT_EQ(enc.call<int64_t>(kLastError), 0);
    return all;
  }

  // The stream of "src", a file of 1000 random data bytes, 300 resource
  // bytes and a comment, made in *file.
  std::string EncodeSource(uint64_t seed, MacFile* file) {
    std::mt19937_64 rng(seed);
    *file = DataFile(RandomBytes(rng, 1000));
    file->rsrc = RandomBytes(rng, 300);
    file->comment = "note";
    MakeMacFile(Path("src"), *file);
    return Encode("src");
  }

  // A file a decode may replace: both forks and a comment.
  static MacFile OldFile() {
    MacFile old = DataFile("old data");
    old.rsrc = "old resources";
    old.comment = "old note";
    return old;
  }

  // Decodes `stream` into `dstDF` (and `dstRF`), fed `chunk` bytes per Write
  // (0: random); LastError after Close.
  int64_t Decode(const std::string& stream, const std::string& dstDF, size_t chunk = 4096,
                 const std::string& dstRF = "") {
    Object dec = host->create("MacBinaryStream", kFromHeader, Str(stream.substr(0, 128)));
    if (dstRF.empty()) {
      dec.call(kDestination, Item(dstDF));
    } else {
      dec.call(kDestinations, Item(dstDF), Item(dstRF));
    }
    EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
    std::mt19937_64 rng(chunk + 11);
    for (size_t at = 128; at < stream.size();) {
      size_t n = std::min(stream.size() - at, chunk ? chunk : static_cast<size_t>(rng() % 500 + 1));
      dec.call(kWrite, Str(stream.substr(at, n)));
      at += n;
    }
    dec.call(kClose);
    return dec.call<int64_t>(kLastError);
  }

  // Decodes `stream` into `dst` (no dstRF), fed `chunk` bytes per Write;
  // the LastError values seen after SetDecodeDesitination, after each Write
  // and after Close, each change once.
  std::vector<int64_t> LastErrorsOfDecode(const std::string& stream, const std::string& dst, size_t chunk) {
    Object dec = host->create("MacBinaryStream", kFromHeader, Str(stream.substr(0, 128)));
    dec.call(kDestination, Item(dst));
    std::vector<int64_t> seen{dec.call<int64_t>(kLastError)};
    auto note = [&] {
      int64_t code = dec.call<int64_t>(kLastError);
      if (code != seen.back()) seen.push_back(code);
    };
    for (size_t at = 128; at < stream.size(); at += chunk) {
      dec.call(kWrite, Str(stream.substr(at, chunk)));
      note();
    }
    dec.call(kClose);
    note();
    return seen;
  }

  void ExpectSameFile(const MacFile& got, const MacFile& want, bool dates = true) {
    EXPECT_EQ(got.data, want.data);
    EXPECT_EQ(got.rsrc, want.rsrc);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.creator, want.creator);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.locationV, want.locationV);
    EXPECT_EQ(got.locationH, want.locationH);
    EXPECT_EQ(got.window, want.window);
    EXPECT_EQ(got.extendedFlags, want.extendedFlags);
    EXPECT_EQ(got.comment, want.comment);
    if (dates) {
      EXPECT_EQ(got.createDate, want.createDate);
      EXPECT_EQ(got.modifyDate, want.modifyDate);
    }
  }

  // Everything under the scratch folder: each file's bytes, by relative
  // path ("<folder>" for a folder).
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      tree[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<folder>" : ReadFile(e.path().string());
    }
    return tree;
  }
  // The paths that appeared, went or changed from `before` to `after`.
  static std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : after) {
      auto was = before.find(path);
      if (was == before.end() || was->second != bytes) changed.push_back(path);
    }
    for (const auto& [path, bytes] : before) {
      if (!after.count(path)) changed.push_back(path + " (gone)");
    }
    return changed;
  }

  TempDir scratch;  // removed with everything in it when the test ends
  const std::string dir = scratch.path();
};

TEST_F(MacBinaryTest, RegistersAsTheTableSays) {
  EXPECT_EQ(host->announcedVersion("VTAMacBinaryStream"), 13);
  EXPECT_EQ(host->announcedVersion("VTMacBinary"), 11);
  EXPECT_EQ(RegistrationNames(*host, "VTAMacBinaryStream"), std::vector<std::string>{"MacBinaryStream"});
  EXPECT_EQ(RegistrationNames(*host, "VTMacBinary"), std::vector<std::string>{"MacBinary"});
  EXPECT_TRUE(host->implements(host->findClass("MacBinaryStream"), "IBinaryStreamReader"));
  EXPECT_TRUE(host->implements(host->findClass("MacBinaryStream"), "IBinaryStreamWriter"));
}

// ---- Encoding ----

TEST_F(MacBinaryTest, HeaderAndStreamLayout) {
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    MacFile disk = ReadMacFile(Path(name));
    Object enc = host->create("MacBinaryStream", kFromFile, Item(name));
    size_t commentBlock = file.comment.empty() ? 0 : file.comment.size() <= 128 ? 128 : 256;
    std::string expectedTail = Pad(file.data) + Pad(file.rsrc) + Pad(file.comment);
    EXPECT_EQ(enc.get<int64_t>("Length"), static_cast<int64_t>(128 + expectedTail.size()));
    EXPECT_EQ(Pad(file.comment).size(), commentBlock);
    std::string header = enc.call<String>(kRead, int64_t{10}).bytes();
    ASSERT_EQ(header.size(), 128u) << "the whole header whatever the count";
    std::string all = header + ReadStream(enc);
    EXPECT_EQ(all.substr(128), expectedTail);
    EXPECT_EQ(enc.call<String>(kRead, int64_t{10}).isNil(), true);
    MacBinaryParts p = ParseMacBinary(all);
    EXPECT_TRUE(p.mbin);
    EXPECT_TRUE(p.crcOk);
    EXPECT_EQ(static_cast<uint8_t>(all[122]), 130);
    EXPECT_EQ(static_cast<uint8_t>(all[123]), 129);
    EXPECT_EQ(p.name, name);
    EXPECT_EQ(p.type, file.type);
    EXPECT_EQ(p.creator, file.creator);
    EXPECT_EQ(p.flags, file.flags);
    EXPECT_EQ(p.locationV, file.locationV);
    EXPECT_EQ(p.locationH, file.locationH);
    EXPECT_EQ(p.window, file.window);
    EXPECT_EQ(p.extendedFlags, file.extendedFlags);
    EXPECT_EQ(p.createDate, disk.createDate);
    EXPECT_EQ(p.modifyDate, disk.modifyDate);
    EXPECT_EQ(p.comment, file.comment);
    EXPECT_EQ(Be(all, 99, 2), file.comment.size());
  }
}

TEST_F(MacBinaryTest, ReadsReturnSectionsWithTheirPadding) {
  MakeMacFile(Path("nothing"), MacFile{});
  Object empty = host->create("MacBinaryStream", kFromFile, Item("nothing"));
  EXPECT_EQ(empty.get<int64_t>("Length"), 128);
  EXPECT_EQ(empty.call<String>(kRead, int64_t{10}).size(), 128u);
  EXPECT_TRUE(empty.call<String>(kRead, int64_t{10}).isNil());
  EXPECT_TRUE(empty.call<bool>(kEOF));

  std::mt19937_64 rng(2);
  MakeMacFile(Path("d130"), DataFile(RandomBytes(rng, 130)));
  Object enc = host->create("MacBinaryStream", kFromFile, Item("d130"));
  for (int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    String s = enc.call<String>(kRead, count);
    EXPECT_FALSE(s.isNil());
    EXPECT_EQ(s.size(), 0u) << count;
  }
  EXPECT_EQ(enc.call<String>(kRead, int64_t{1}).size(), 128u);
  EXPECT_EQ(enc.call<String>(kRead, int64_t{100}).size(), 100u);
  EXPECT_EQ(enc.get<int64_t>("OriginalDFLength"), 30) << "counts down while reading";
  EXPECT_EQ(enc.call<String>(kRead, int64_t{1} << 62).size(), 156u) << "30 bytes and 126 of padding";
  EXPECT_TRUE(enc.call<bool>(kEOF));
  Object again = host->create("MacBinaryStream", kFromFile, Item("d130"));
  again.call<String>(kRead, int64_t{1});
  EXPECT_EQ(again.call<String>("Encode(count as Integer) as String", int64_t{1000}).size(), 256u);

  // Every chunk size gives the same stream.
  MakeMacFile(Path("Full"), SampleFiles()[1].second);
  std::string whole = Encode("Full");
  for (int64_t chunk : {1, 7, 0}) EXPECT_EQ(Encode("Full", chunk), whole) << chunk;
}

TEST_F(MacBinaryTest, ExplicitCodesNamesAndComments) {
  MakeMacFile(Path("f"), DataFile("x"));
  WriteFile(Path("rsrc"), "resource bytes");
  Object enc = host->create("MacBinaryStream", kExplicit, Item("f"), Item("rsrc"), Str("ABCD"), Str("TEXT"),
                            uint8_t{0x12}, uint8_t{0x34}, uint8_t{0x56});
  MacBinaryParts p = ParseMacBinary(ReadStream(enc));
  EXPECT_EQ(p.type, "TEXT");
  EXPECT_EQ(p.creator, "ABCD");
  EXPECT_EQ(p.flags, 0x1234);
  EXPECT_EQ(p.extendedFlags, 0x56);
  EXPECT_EQ(p.rsrc, "resource bytes") << "the data fork of sourceRF";
  Object shortCodes = host->create("MacBinaryStream", kExplicit, Item("f"), Object(), Str("ABC"), String(), uint8_t{0},
                                   uint8_t{0}, uint8_t{0});
  p = ParseMacBinary(ReadStream(shortCodes));
  EXPECT_EQ(p.type, "TEXT");
  EXPECT_EQ(p.creator, "ttxt") << "a 3-byte code leaves the file's own";

  // Names: 40 bytes whole, and read back; a longer one cut to 63 bytes
  // before a character that would not fit.
  std::string forty(40, 'n'), longName = std::string(62, 'l') + "\xC3\xA9" + "tail";
  for (const std::string& name : {forty, longName}) {
    MakeMacFile(Path(name), DataFile("named"));
    std::string stream = Encode(name);
    std::string expected = name.size() <= 63 ? name : name.substr(0, 62);
    EXPECT_EQ(ParseMacBinary(stream).name, expected);
    Object dec = host->create("MacBinaryStream", kFromHeader, Str(stream));
    EXPECT_EQ(dec.call<int64_t>(kLastError), 0) << "a header the suite wrote reads back";
    EXPECT_EQ(dec.get<String>("OriginalFileName").bytes(), expected);
  }
  // Comments of 128 and 129 bytes.
  for (size_t n : {128, 129}) {
    MacFile f = DataFile("c");
    f.comment = std::string(n, 'k');
    MakeMacFile(Path("c" + std::to_string(n)), f);
    std::string stream = Encode("c" + std::to_string(n));
    EXPECT_EQ(stream.size(), 128u + 128u + (n <= 128 ? 128u : 256u)) << n;
  }
}

TEST_F(MacBinaryTest, UnreadableSourcesEndTheStreamWithAnError) {
  Object nil = host->create("MacBinaryStream", kFromFile, Object());
  EXPECT_EQ(nil.call<int64_t>(kLastError), -1001);
  EXPECT_TRUE(nil.call<bool>(kEOF));
  Object missing = host->create("MacBinaryStream", kFromFile, Item("absent"));
  EXPECT_EQ(missing.call<int64_t>(kLastError), -43);
  EXPECT_TRUE(missing.call<bool>(kEOF));
  EXPECT_TRUE(missing.call<String>(kRead, int64_t{128}).isNil());
  MakeMacFile(Path("f"), DataFile("x"));
  Object noRsrc = host->create("MacBinaryStream", kFromTwoFiles, Item("f"), Item("absent"));
  EXPECT_EQ(noRsrc.call<int64_t>(kLastError), -43);
  EXPECT_TRUE(noRsrc.call<bool>(kEOF));
  EXPECT_EQ(noRsrc.get<int64_t>("Length"), 0) << "nothing will be delivered";

  // A file that shrinks while it is read.
  std::mt19937_64 rng(4);
  MakeMacFile(Path("shrinks"), DataFile(RandomBytes(rng, 50000)));
  Object enc = host->create("MacBinaryStream", kFromFile, Item("shrinks"));
  enc.call<String>(kRead, int64_t{1000});
  ASSERT_EQ(truncate(Path("shrinks").c_str(), 10000), 0);
  ReadStream(enc);
  EXPECT_TRUE(enc.call<bool>(kEOF));
  EXPECT_EQ(enc.call<int64_t>(kLastError), -39);
  enc.call(kClose);
  EXPECT_EQ(enc.call<int64_t>(kLastError), -39) << "still reported after Close";
}

// ---- Decoding ----

// A header of the test's own: MacBinary II with a right CRC unless changed.
std::string Header(const std::string& name, uint32_t dataLength, uint32_t rsrcLength, bool mbin) {
  std::string h(128, '\0');
  h[1] = static_cast<char>(name.size());
  h.replace(2, std::min<size_t>(name.size(), 63), name.substr(0, 63));
  h.replace(65, 8, "TEXTttxt");
  for (auto [at, v] : {std::pair{83, dataLength}, std::pair{87, rsrcLength}}) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * (3 - i)));
  }
  if (mbin) h.replace(102, 4, "mBIN");
  h[122] = h[123] = '\x81';
  uint16_t crc = TestCrc16(h.substr(0, 124));
  h[124] = static_cast<char>(crc >> 8);
  h[125] = static_cast<char>(crc);
  return h;
}

TEST_F(MacBinaryTest, DecoderChecksTheHeader) {
  std::string ii = Header("name", 10, 0, false);
  std::string macBinaryI = ii;
  macBinaryI[124] = macBinaryI[125] = macBinaryI[122] = macBinaryI[123] = 0;
  std::string changed = ii;
  changed[30] = 'x';
  std::string changedWithFill = changed;
  changedWithFill[82] = 1;
  std::string version = ii, fill74 = ii, topBit = Header("name", 0x80000000u, 0, true);
  version[0] = 1;
  fill74[74] = 1;
  struct Case {
    const char* what;
    std::string header;
    int64_t code;
  } cases[] = {
      {"MacBinary II", ii, 0},
      {"MacBinary I: no CRC, byte 82 zero", macBinaryI, 0},
      {"bad CRC with byte 82 zero is MacBinary I", changed, 0},
      {"bad CRC with byte 82 set", changedWithFill, -1005},
      {"old version byte set", version, -1005},
      {"byte 74 set", fill74, -1005},
      {"name length 0", Header("", 1, 0, true), -1005},
      {"name length 63", Header(std::string(63, 'n'), 1, 0, false), 0},
      {"name length 64", Header(std::string(64, 'n'), 1, 0, true), -1005},
      {"top bit of a length", topBit, -1005},
      {"127 bytes", ii.substr(0, 127), -1000},
  };
  for (const Case& c : cases) {
    Object dec = host->create("MacBinaryStream", kFromHeader, Str(c.header));
    EXPECT_EQ(dec.call<int64_t>(kLastError), c.code) << c.what;
    EXPECT_TRUE(dec.call<bool>(kEOF)) << c.what;
    EXPECT_EQ(dec.get<int64_t>("Length"), 0) << c.what;
    if (c.code == -1005) {
      // No destination is taken on a rejected header.
      dec.call(kDestination, Item("never"));
      EXPECT_EQ(dec.call<int64_t>(kLastError), -1005) << c.what;
      EXPECT_FALSE(fs::exists(Path("never"))) << c.what;
    }
  }
  // The name of a rejected header is read within the header.
  std::string longName = Header(std::string(63, 'z'), 1, 0, true);
  longName[1] = static_cast<char>(200);
  Object rejected = host->create("MacBinaryStream", kFromHeader, Str(longName));
  EXPECT_EQ(rejected.get<String>("OriginalFileName").bytes(), std::string(63, 'z'));
  EXPECT_TRUE(host->create("MacBinaryStream", kFromHeader, Str("short")).get<String>("OriginalFileName").isNil());
}

TEST_F(MacBinaryTest, RoundTripsAtEveryChunkSize) {
  int n = 0;
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    MacFile disk = ReadMacFile(Path(name));
    std::string stream = Encode(name);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{0}}) {
      std::string out = "out" + std::to_string(n++);
      ASSERT_EQ(Decode(stream, out, chunk), 0) << chunk;
      ExpectSameFile(ReadMacFile(Path(out)), disk);
    }
    // The two-file forms: the resource fork from and into a plain file.
    WriteFile(Path("plain.rsrc"), file.rsrc);
    Object enc = host->create("MacBinaryStream", kFromTwoFiles, Item(name), Item("plain.rsrc"));
    std::string twoFiles = ReadStream(enc);
    EXPECT_EQ(twoFiles, stream);
    std::string out = "two" + std::to_string(n++);
    ASSERT_EQ(Decode(stream, out, 0, out + ".rsrc"), 0);
    EXPECT_EQ(ReadFile(Path(out + ".rsrc")), file.rsrc);
    EXPECT_EQ(ReadMacFile(Path(out)).rsrc, "") << "the resource fork went to the plain file";
    EXPECT_EQ(ReadMacFile(Path(out)).data, file.data);
  }
}

TEST_F(MacBinaryTest, DecodedFilesKeepTheUmaskMode) {
  // Decoded content is not made executable nor read-only: decoding onto the
  // same file again works.
  MacFile f = SampleFiles()[1].second;
  MakeMacFile(Path("src"), f);
  std::string stream = Encode("src");
  mode_t mask = umask(022);
  ASSERT_EQ(Decode(stream, "twice"), 0);
  struct stat st {};
  ASSERT_EQ(stat(Path("twice").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(Decode(stream, "twice"), 0);
  ExpectSameFile(ReadMacFile(Path("twice")), ReadMacFile(Path("src")));
  umask(mask);
}

TEST_F(MacBinaryTest, HostileStreamsAndDestinations) {
  MacFile f;
  std::string stream = EncodeSource(8, &f);
  // Truncated anywhere before the last fork or comment byte: -39 at Close;
  // only the final padding may be missing.
  for (size_t cut : {size_t{128}, size_t{700}, size_t{128 + 1024 + 100}, stream.size() - 128 - 1}) {
    EXPECT_EQ(Decode(stream.substr(0, cut), "cut" + std::to_string(cut)), -39) << cut;
  }
  EXPECT_EQ(Decode(stream.substr(0, stream.size() - 124), "nopad"), 0);
  EXPECT_EQ(ReadMacFile(Path("nopad")).comment, "note");
  // Lengths far beyond the stream.
  EXPECT_EQ(Decode(Header("big", 0x7FFFFFF0, 0x7FFFFFF0, true) + std::string(1000, 'b'), "big"), -39);
  EXPECT_EQ(fs::file_size(Path("big")), 1000u);

  Object dec = host->create("MacBinaryStream", kFromHeader, Str(stream));
  dec.call(kDestination, Object());
  EXPECT_EQ(dec.call<int64_t>(kLastError), -1003);
  // A resource-fork destination that cannot be made closes the data fork:
  // another destination can be set afterwards.
  dec.call(kDestinations, Item("first"), Item("no/such/folder/rsrc"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), -43);
  dec.call(kDestination, Item("second"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
  dec.call(kDestination, Item("third"));
  EXPECT_EQ(dec.call<int64_t>(kLastError), -1004);
  EXPECT_FALSE(fs::exists(Path("third")));
  dec.call(kWrite, Str(stream.substr(128)));
  dec.call(kClose);
  EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
  EXPECT_EQ(ReadMacFile(Path("second")).data, f.data);
  // Writes before a destination, and an encoder given a destination, do
  // nothing.
  Object early = host->create("MacBinaryStream", kFromHeader, Str(stream));
  early.call(kWrite, Str(stream.substr(128)));
  early.call(kClose);
  EXPECT_EQ(early.call<int64_t>(kLastError), 0);
  Object enc = host->create("MacBinaryStream", kFromFile, Item("src"));
  enc.call(kDestination, Item("nothing"));
  EXPECT_EQ(enc.call<int64_t>(kLastError), -1005);
  EXPECT_FALSE(fs::exists(Path("nothing")));
}

TEST_F(MacBinaryTest, ADecoderTakesOneDestination) {
  // Once a destination was taken, another gives -1004, also after Close:
  // the stream was fed to the first. Here the first one's write fails (a
  // file size limit); the second must not report 0 without a file.
  MacFile f;
  std::string stream = EncodeSource(13, &f);
  ExpectUnderFileSizeLimit(512, [&]() -> std::string {
    Object dec = host->create("MacBinaryStream", kFromHeader, Str(stream.substr(0, 128)));
    dec.call(kDestination, Item("first"));
    dec.call(kWrite, Str(stream.substr(128)));
    dec.call(kClose);
    if (dec.call<int64_t>(kLastError) != -34) return "the first destination's write did not fail";
    dec.call(kDestination, Item("second"));
    int64_t second = dec.call<int64_t>(kLastError);
    dec.call(kWrite, Str(stream.substr(128)));
    dec.call(kClose);
    if (second != -1004) return "the second destination gave " + std::to_string(second);
    return dec.call<int64_t>(kLastError) == 0 ? "0 at Close" : "";
  });
  EXPECT_FALSE(fs::exists(Path("first")));
  EXPECT_FALSE(fs::exists(Path("second")));
}

TEST_F(MacBinaryTest, AStreamCutShortLeavesTheFileItWouldReplace) {
  // Decoded into an existing file (no dstRF), the new file takes the name
  // only once every fork and comment byte arrived: a stream that ends early
  // (-39 at Close) leaves the file and its sidecar as they were, and no
  // temporary file. Where no file had the name, what arrived is kept
  // (HostileStreamsAndDestinations).
  MacFile f;
  std::string stream = EncodeSource(12, &f);
  const MacFile old = OldFile();
  for (size_t cut : {size_t{128}, size_t{700}, size_t{128 + 1024 + 100}, stream.size() - 128 - 1}) {
    std::string name = "kept" + std::to_string(cut);
    MakeMacFile(Path(name), old);
    auto before = Tree();
    EXPECT_EQ(Decode(stream.substr(0, cut), name), -39) << cut;
    EXPECT_EQ(Changes(before, Tree()), std::vector<std::string>{}) << cut;
  }
}

TEST_F(MacBinaryTest, AFailedDestinationLeavesTheFilesAsTheyWere) {
  // SetDecodeDesitination opens both destinations before it empties either:
  // when one cannot be made or opened, the call ends with its code, existing
  // files (and their sidecars) keep every byte, the files the call created
  // are removed, and other destinations may then be set.
  MacFile f;
  std::string stream = EncodeSource(10, &f);
  const MacFile old = OldFile();
  fs::create_directory(Path("folder"));
  WriteFile(Path("folder/inside"), "kept");
  const std::string tooLong(256, 'n');
  struct Case {
    const char* what;
    std::string dstDF, dstRF;  // no dstRF: the one-file form
    int64_t code;
  } cases[] = {
      {"dstRF a folder, dstDF existing", "old", "folder", -43},
      {"dstRF a folder, dstDF new", "new", "folder", -43},
      {"dstRF in a missing folder, dstDF existing", "old", "missing/rsrc", -43},
      {"dstRF in a missing folder, dstDF new", "new", "missing/rsrc", -43},
      {"dstRF's name too long, dstDF existing", "old", tooLong, -37},
      {"dstRF's name too long, dstDF new", "new", tooLong, -37},
      {"dstDF a folder, dstRF existing", "folder", "old.rsrc", -43},
      {"dstDF in a missing folder, dstRF existing", "missing/data", "old.rsrc", -43},
      {"dstDF a folder, dstRF new", "folder", "new.rsrc", -43},
      {"one file: a folder", "folder", "", -43},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same files.
    for (const char* name : {"old", "._old", "old.rsrc", "new", "._new", "new.rsrc"}) fs::remove(Path(name));
    MakeMacFile(Path("old"), old);
    WriteFile(Path("old.rsrc"), "old resource file");
    auto before = Tree();
    Object dec = host->create("MacBinaryStream", kFromHeader, Str(stream.substr(0, 128)));
    if (c.dstRF.empty()) {
      dec.call(kDestination, Item(c.dstDF));
    } else {
      dec.call(kDestinations, Item(c.dstDF), Item(c.dstRF));
    }
    EXPECT_EQ(dec.call<int64_t>(kLastError), c.code);
    EXPECT_EQ(Changes(before, Tree()), std::vector<std::string>{});
    std::string good = "good" + std::to_string(n++);
    dec.call(kDestinations, Item(good), Item(good + ".rsrc"));
    EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
    dec.call(kWrite, Str(stream.substr(128)));
    dec.call(kClose);
    EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
    EXPECT_TRUE(ReadFile(Path(good)) == f.data);
    EXPECT_TRUE(ReadFile(Path(good + ".rsrc")) == f.rsrc);
  }

  // Existing destinations are opened for writing only: files that the
  // decoding process may write but not read are decoded into, and end where
  // the decoded forks end (unprivileged, as root ignores permissions).
  std::string own = scratch.sub("nobody");
  for (const char* name : {"/wo", "/wo.rsrc"}) {
    WriteFile(own + name, std::string(3000, 'o'));
    ASSERT_EQ(chown((own + name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((own + name).c_str(), 0200), 0);
  }
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  auto unprivileged = [&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    return Decode(stream, "nobody/wo", 4096, "nobody/wo.rsrc") == 0 ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(unprivileged()), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(ReadFile(own + "/wo") == f.data);
  EXPECT_TRUE(ReadFile(own + "/wo.rsrc") == f.rsrc);
}

TEST_F(MacBinaryTest, ASidecarThatCannotBeWrittenLosesOnlyTheResourceFork) {
  // Decoded without dstRF, the resource fork, Finder information and comment
  // go to the sidecar "._<name>". When it cannot be written, the data fork
  // is decoded all the same, the resource fork's bytes are dropped, and
  // LastError says why from SetDecodeDesitination through Close.
  MacFile f;
  std::string stream = EncodeSource(9, &f);
  const std::string old(5000, 'o'), foreign = "a file of someone else's, not AppleDouble";
  struct Case {
    const char* what;
    std::string name;  // made unique per run; "" for one of 254 bytes, whose sidecar's name is too long
    int64_t code;
    bool existing;     // the destination holds `old` before
    bool folder;       // a folder (holding "inside") has the sidecar's name
    bool foreignFile;  // a file that is no sidecar has its name
  } cases[] = {
      {"a folder has the sidecar's name", "new", -36, false, true, false},
      {"a folder has the sidecar's name, existing file", "existing", -36, true, true, false},
      {"a file that is no sidecar has its name", "foreign", -36, true, false, true},
      {"the sidecar's name is too long", "", -37, false, false, false},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{7}, stream.size()}) {
      std::string name = c.name + std::to_string(chunk);
      if (c.name.empty()) name.resize(254, 'l');
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      if (c.existing) WriteFile(Path(name), old);
      if (c.folder) {
        fs::create_directory(Path("._" + name));
        WriteFile(Path("._" + name + "/inside"), "kept");
      }
      if (c.foreignFile) WriteFile(Path("._" + name), foreign);
      EXPECT_EQ(LastErrorsOfDecode(stream, name, chunk), std::vector<int64_t>{c.code});
      std::string data = ReadFile(Path(name));
      EXPECT_TRUE(data == f.data) << "the data fork: " << data.size() << " bytes";
      if (c.folder) {
        EXPECT_EQ(ReadFile(Path("._" + name + "/inside")), "kept");
      } else if (c.foreignFile) {
        EXPECT_EQ(ReadFile(Path("._" + name)), foreign) << "what cannot be read is not replaced";
      }
    }
  }

  // An existing file in a folder the decoding process may not write to
  // (unprivileged, as root ignores permissions): the new file cannot be put
  // in its place, and the new data fork is not written beside the old
  // sidecar either; the file and its sidecar stay as they were.
  MacFile before = DataFile(old);
  before.rsrc = "old resources";
  before.comment = "old note";
  std::string locked = scratch.sub("locked");
  MakeMacFile(locked + "/doc", before);
  std::string sidecar = ReadFile(locked + "/._doc");
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod((locked + "/doc").c_str(), 0666), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  auto unprivileged = [&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    return LastErrorsOfDecode(stream, "locked/doc", 100) == std::vector<int64_t>{-54} ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(unprivileged()), ::testing::ExitedWithCode(0), "");
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
  EXPECT_TRUE(ReadFile(locked + "/doc") == old);
  EXPECT_EQ(ReadFile(locked + "/._doc"), sidecar);

  for (const std::string& folder : {dir, locked}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_NE(e.path().filename().string().rfind(".vt-", 0), 0u) << "no temporary file left: " << e.path();
    }
  }
}

TEST_F(MacBinaryTest, PipelinesThroughGzipStreams) {
  // MacBinary streams gzipped on the way out and gunzipped on the way in.
  Load({"VTZStream"});
  MacFile file = SampleFiles()[1].second;
  MakeMacFile(Path("src"), file);
  std::string plain = Encode("src");
  Object enc = host->create("MacBinaryStream", kFromFile, Item("src"));
  Object gz = host->create("ZStreamWriter", "Constructor(dst as FolderItem)", Item("src.bin.gz"));
  while (!enc.call<bool>(kEOF)) gz.call(kWrite, enc.call<String>(kRead, int64_t{1000}));
  gz.call("Close");
  std::string out;
  ASSERT_EQ(RunTool(dir, "gzip -dc src.bin.gz > src.bin", &out), 0) << out;
  EXPECT_EQ(ReadFile(Path("src.bin")), plain);
  Object gunzip = host->create("ZStreamReader", "Constructor(src as FolderItem)", Item("src.bin.gz"));
  Object dec = host->create("MacBinaryStream", kFromHeader, gunzip.call<String>(kRead, int64_t{128}));
  dec.call(kDestination, Item("back"));
  while (!gunzip.call<bool>(kEOF)) dec.call(kWrite, gunzip.call<String>(kRead, int64_t{777}));
  dec.call(kClose);
  EXPECT_EQ(dec.call<int64_t>(kLastError), 0);
  ExpectSameFile(ReadMacFile(Path("back")), ReadMacFile(Path("src")));
}

// ---- Cross-checks with hfsutils and file ----

TEST_F(MacBinaryTest, HcopyReadsOurStreamsAndWeReadHcopys) {
  MakeHfsImage(dir, 8);
  int n = 0;
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    WriteFile(Path("ours.bin"), Encode(name));
    std::string out;
    ASSERT_EQ(RunTool(dir, "hcopy -m ours.bin : && hls -l ':" + name + "'", &out), 0) << out;
    size_t codes = out.find(file.type + "/" + file.creator);
    ASSERT_NE(codes, std::string::npos) << out;
    size_t rsrcSize = 0, dataSize = 0;
    std::istringstream(out.substr(codes + 9)) >> rsrcSize >> dataSize;
    EXPECT_EQ(rsrcSize, file.rsrc.size());
    EXPECT_EQ(dataSize, file.data.size());
    ASSERT_EQ(RunTool(dir, "hcopy -m ':" + name + "' theirs.bin", &out), 0) << out;
    std::string theirs = ReadFile(Path("theirs.bin"));
    MacBinaryParts p = ParseMacBinary(theirs);
    EXPECT_EQ(p.data, file.data);
    EXPECT_EQ(p.rsrc, file.rsrc);
    EXPECT_EQ(p.flags & 0xFEFF, file.flags & 0xFEFF);
    // hcopy writes MacBinary II: decoded by us, both forks and codes.
    std::string into = "back" + std::to_string(n++);
    ASSERT_EQ(Decode(theirs, into, 0), 0);
    MacFile back = ReadMacFile(Path(into));
    EXPECT_EQ(back.data, file.data);
    EXPECT_EQ(back.rsrc, file.rsrc);
    EXPECT_EQ(back.type, file.type);
    EXPECT_EQ(back.creator, file.creator);
    EXPECT_EQ(back.modifyDate, ReadMacFile(Path(name)).modifyDate) << "dates travel through HFS";
    ASSERT_EQ(RunTool(dir, "hdel ':" + name + "'", &out), 0) << out;
  }
  std::string kind;
  ASSERT_EQ(RunTool(dir, "file -b ours.bin", &kind), 0);
  EXPECT_NE(kind.find("MacBinary III"), std::string::npos) << kind;
}

TEST_F(MacBinaryTest, MacunpackSplitsOurStreams) {
  for (const auto& [name, file] : SampleFiles()) {
    SCOPED_TRACE(name);
    MakeMacFile(Path(name), file);
    WriteFile(Path("ours.bin"), Encode(name));
    fs::remove_all(Path("mu"));
    fs::create_directories(Path("mu"));
    // macunpack takes a MacBinary file that holds no archive as a plain
    // file, writes its forks, and says so with status 1.
    std::string out;
    RunTool(Path("mu"), "macunpack -3 ../ours.bin", &out);
    std::string base = name;
    std::replace(base.begin(), base.end(), ' ', '_');
    EXPECT_EQ(ReadFile(Path("mu/" + base + ".data")), file.data) << out;
    EXPECT_EQ(ReadFile(Path("mu/" + base + ".rsrc")), file.rsrc) << out;
    MacBinaryParts info = ParseMacBinary(ReadFile(Path("mu/" + base + ".info")));
    EXPECT_EQ(info.type, file.type);
    EXPECT_EQ(info.creator, file.creator);
  }
}

// ---- The MacBinary engine ----

int64_t gEngineEvents = 0;
int64_t FailEncode(REALobject, REALstring, int64_t) { return ++gEngineEvents; }
REALstring FailDecode(REALobject, int64_t) { return ++gEngineEvents, nullptr; }
void FailName(REALobject, REALobject) { ++gEngineEvents; }

TEST_F(MacBinaryTest, EngineDoesNothingAndRaisesNoEvent) {
  static REALclassDefinition sub{};
  sub = REALclassDefinition{};
  sub.version = 13;
  sub.name = "MyMacBinary";
  sub.superName = "MacBinary";
  static const vthost::EventHandlerRecord kHandlers[] = {
      {"OnMacBinaryEncode(buffer as String,count as Integer) as Integer", reinterpret_cast<REALproc>(FailEncode)},
      {"OnMacBinaryDecode(count as Integer) as String", reinterpret_cast<REALproc>(FailDecode)},
      {"OnNameIsKnown(OutFile as FolderItem)", reinterpret_cast<REALproc>(FailName)},
  };
  host->registerClass(&sub, kHandlers);
  gEngineEvents = 0;
  MakeMacFile(Path("f"), DataFile("x"));
  for (const char* cls : {"MacBinary", "MyMacBinary"}) {
    Object m = host->newInstance(cls);
    EXPECT_EQ(m.call<int64_t>("Encode(f as FolderItem) as Integer", Item("f")), 0);
    EXPECT_EQ(m.call<int64_t>("Encode(f as FolderItem) as Integer", Object()), 0);
    EXPECT_EQ(m.call<int64_t>("Decode(source as FolderItem,DefaultLocation as Boolean) as Integer", Item("f"), true),
              0);
    EXPECT_EQ(m.call<int64_t>("Decode(source as FolderItem,DefaultLocation as Boolean) as Integer", Object(), false),
              0);
    m.call("Abort");
    // The second location replaces the first; the object releases it.
    m.call("SetLocation(f as FolderItem)", Item("f"));
    m.call("SetLocation(f as FolderItem)", Item("g"));
    m.call("SetLocation(f as FolderItem)", Object());
    m.call("SetLocation(f as FolderItem)", Item("f"));
  }
  EXPECT_EQ(gEngineEvents, 0);
  EXPECT_EQ(ReadFile(Path("f")), "x");
}

}  // namespace
}  // namespace vttest
