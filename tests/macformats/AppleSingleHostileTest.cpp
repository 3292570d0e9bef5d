// Both AppleSingle decoders (the engine's Decode and AppleSingleDecoderStream)
// on the same unusual and hostile files: entries in odd orders and of odd
// lengths, huge or negative descriptor counts, offsets and lengths past the
// end, truncation anywhere, and AppleDouble files written by macutils.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "AppleSingleSupport.h"
#include "TestHost.h"

namespace vttest {
namespace {

using namespace apple;

// A file, what each decoder makes of it, and (when decoded) what it holds.
struct Hostile {
  const char* what = "";
  std::string file;
  // The two decoders report differently. The engine sees the whole file and returns its error at
  // once, while the stream cannot tell missing bytes from bytes still to come. A length past the
  // end thus gives -39 from the engine, but 0 from the stream until Finalize fails.
  int64_t engineResult = 0;
  int64_t streamError = 0;     // LastError once everything is fed
  bool streamComplete = true;  // Finalize succeeds
  std::string name = "";       // of the decoded file
  std::string data = "", rsrc = "", comment = "";
  std::string finderPrefix = "";  // the first bytes of its Finder information
  // The default -1 means the date is not compared. The file counts its dates from 2000 and the
  // disk from the Macintosh epoch, so a stored 100 is expected as kMacEpochTo2000 + 100.
  int64_t modifyDate = -1;        // Macintosh epoch, when the file carries one
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A descriptor table of `count` entries: these first, then filler of id 99.
std::string HugeTable(int count) {
  const std::string name = "many", data = "after many descriptors";
  // Payloads start after the 26-byte header and 12 bytes per descriptor. With 32767 entries that
  // is 26 + 393204 = 393230 for the name, and the data follows 4 bytes later.
  uint32_t at = 26 + 12 * count;
  std::string file = BE32(kSingleMagic) + BE32(kVersion2) + std::string(16, '\0') + BE16(uint16_t(count));
  file += BE32(kName) + BE32(at) + BE32(uint32_t(name.size()));
  file += BE32(kData) + BE32(at + uint32_t(name.size())) + BE32(uint32_t(data.size()));
  // The filler starts at 2 because the name and data descriptors already take two places. The
  // count must therefore be at least 2, and it must fit the 16-bit field.
  for (int i = 2; i < count; ++i) file += BE32(99) + BE32(0) + BE32(0);
  return file + name + data;
}

std::vector<Hostile> Cases() {
  const std::string fi = FinderInfo("TEXT", "ttxt", 0xFFFF);
  // In the first case three descriptors end at 26 + 36 = 62. The 7-byte name sits there, the 4
  // resource bytes follow at 69 and the data at 73, though the data is listed first. The count
  // 0x8000 is the smallest that turns negative as a signed 16-bit number, and 32767 is the largest
  // that does not.
  std::vector<Hostile> cases = {
      {"data fork first in the table, last in the file",
       BuildApple(kSingleMagic, {{kData, "DATA", 26 + 36 + 7 + 4}, {kName, "ordered", 26 + 36}, {kRsrc, "RSRC"}}), 0, 0,
       true, "ordered", "DATA", "RSRC", "", ""},
      {"Finder flags 0xFFFF restore as 0xF800", BuildApple(kSingleMagic, {{kName, "flags"}, {kFinder, fi}}), 0, 0, true,
       "flags", "", "", "", std::string("TEXTttxt\xF8\0", 10)},
      {"a Finder information entry shorter than 32 bytes",
       BuildApple(
           kSingleMagic,
           {{kName, "short"}, {kFinder, std::string("TEXTttxt\x01\x00", 10)}, {kRsrc, Repeat("R", 100)}, {kData, "d"}}),
       0, 0, true, "short", "d", Repeat("R", 100), "", std::string("TEXTttxt", 8) + std::string(24, '\0')},
      {"a dates entry shorter than 16 bytes",
       BuildApple(kSingleMagic,
                  {{kName, "dates"}, {kDates, BE32(0) + BE32(100)}, {kComment, "after the dates"}, {kData, "d"}}),
       0, 0, true, "dates", "d", "", "after the dates", "", kMacEpochTo2000 + 100},
      {"a Finder information entry followed by extended attributes",
       BuildApple(kDoubleMagic, {{kName, "attr"}, {kFinder, fi + "ATTR" + Repeat("a", 60)}, {kRsrc, Repeat("R", 300)}}),
       0, 0, true, "attr", "", Repeat("R", 300), "", "TEXTttxt"},
      {"an entry of id 5 between the name and the Finder information",
       BuildApple(kSingleMagic, {{kName, "five"}, {5, Repeat("icon", 64)}, {kFinder, fi}, {kData, "d"}}), 0, 0, true,
       "five", "d", "", "", "TEXTttxt"},
      {"32767 descriptors", HugeTable(32767), 0, 0, true, "many", "after many descriptors", "", "", ""},
      {"a negative number of descriptors", BuildApple(kSingleMagic, {{kName, "x"}}, kVersion2, 0x8000), -1, -2006,
       false},
      {"no descriptors", BuildApple(kSingleMagic, {{kName, "x"}}, kVersion2, 0), -1, -2006, false},
      {"only data and resource forks", BuildApple(kSingleMagic, {{kData, "d"}, {kRsrc, "r"}}), -1, -2006, false},
      {"not AppleSingle", Repeat("plain text ", 20), -1, -2006, false},
      {"version 1", BuildApple(kSingleMagic, {{kName, "old"}, {kData, "d"}}, 0x00010000), -1, -2007, false},
      {"an offset far past the end", BuildApple(kSingleMagic, {{kName, "far"}, {kData, "", 0xFFFFFF00, 0xFFFFFFFF}}),
       -39, 0, false, "far"},
      {"a length past the end", BuildApple(kSingleMagic, {{kName, "long"}, {kData, "only this", 0, 1000000}}), -39, 0,
       false, "long", "only this"},
      {"a name past the end", BuildApple(kSingleMagic, {{kName, "", 0x7FFFFFF0, 10}, {kData, "d"}}), -37, 0, false},
  };
  return cases;
}

class AppleSingleHostileTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133", "VTAppleSingle", "VTAppleSingleDec"});
  }
  int64_t EngineDecode(const std::string& path) {
    // The plain class is used without handlers, so the output goes where the engine proposes:
    // beside the input, under the stored name.
    return host->newInstance("AppleSingle").call<int64_t>("Decode(f as FolderItem) as Integer", host->folderItem(path));
  }
  Object StreamDecode(const std::string& destination, const std::string& file, size_t chunk) {
    Object dec = host->create("AppleSingleDecoderStream", "Constructor(destination as FolderItem)",
                              host->folderItem(destination));
    // Finalize is left to the caller, who can then check the error after feeding separately from
    // the one after finishing. The chunk must not be zero, or the loop would not advance.
    for (size_t at = 0; at < file.size(); at += chunk) dec.call(kWrite, Str(file.substr(at, chunk)));
    return dec;
  }
  void ExpectDecoded(const std::string& path, const Hostile& c) {
    OnDisk back = ReadBack(path);
    ASSERT_TRUE(back.exists) << path;
    EXPECT_EQ(back.data, c.data);
    EXPECT_EQ(back.rsrc, c.rsrc);
    EXPECT_EQ(back.comment, c.comment);
    // Only as many bytes as the case gives are compared, so an empty prefix checks nothing. Hex
    // keeps the unprintable flag bytes readable in a failure message.
    EXPECT_EQ(ToHex(back.finderInfo.substr(0, c.finderPrefix.size())), ToHex(c.finderPrefix));
    if (c.modifyDate >= 0) {
      EXPECT_EQ(back.modifyDate, uint32_t(c.modifyDate));
    }
  }
  TempDir tmp;
};

TEST_F(AppleSingleHostileTest, BothDecodersOnUnusualAndHostileFiles) {
  std::vector<Hostile> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Hostile& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string folder = tmp.sub("engine" + std::to_string(i));
    WriteFile(folder + "/input", c.file);
    EXPECT_EQ(EngineDecode(folder + "/input"), c.engineResult);
    // A fork that ends early (-39) leaves a file behind, and it must hold exactly the bytes that
    // were there: "only this" for the length past the end, nothing for the offset past the end.
    if (c.engineResult == 0 || c.engineResult == -39) ExpectDecoded(folder + "/" + c.name, c);
    EXPECT_EQ(ReadFile(folder + "/input"), c.file);

    // The stream decodes alike whether fed whole or a byte at a time.
    for (size_t chunk : {c.file.size(), size_t{1}}) {
      std::string out = tmp.sub("stream" + std::to_string(i) + "-" + std::to_string(chunk));
      Object dec = StreamDecode(out + "/partial", c.file, chunk);
      EXPECT_EQ(dec.call<int64_t>(kLastError), c.streamError);
      dec.call(kFinalize, Str("decoded"));
      // Finalize replaces an earlier error. A stream that stood at -2006 or -2007 after feeding
      // reports -2008 here.
      EXPECT_EQ(dec.call<int64_t>(kLastError), c.streamComplete ? 0 : -2008);
      if (c.streamComplete) ExpectDecoded(out + "/decoded", c);
    }
  }
}

TEST_F(AppleSingleHostileTest, TruncatedAnywhereIsNeverADecodedFile) {
  MacFile f = Fixtures()[1];
  std::string src = tmp.sub("src");
  std::string in = WriteMacFile(src, f);
  std::string whole = ExpectedEncoding(f, true, f.createDate);
  Parsed parsed = ParseApple(whole);
  // The fixed cuts lie on both sides of the structural borders: 26 ends the header, and 98 = 26 +
  // 6 * 12 ends the descriptor table.
  std::vector<size_t> cuts = {0, 10, 25, 26, 50, 97, 98};
  for (const Entry& e : parsed.entries) cuts.insert(cuts.end(), {e.offset + 1, e.offset + e.length / 2});
  cuts.push_back(whole.size() - 1);
  // The seed is fixed, so a failing cut turns up again in the next run. The remainder stays below
  // the full length, so no random cut leaves the file whole.
  std::mt19937_64 rng(26);
  for (int i = 0; i < 20; ++i) cuts.push_back(rng() % whole.size());
  std::sort(cuts.begin(), cuts.end());
  // Duplicates are dropped because the folder is named after the cut, and a second visit would
  // find the files of the first.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    std::string part = whole.substr(0, cut);
    std::string folder = tmp.sub("cut" + std::to_string(cut));
    WriteFile(folder + "/input", part);
    int64_t result = EngineDecode(folder + "/input");
    EXPECT_NE(result, 0);
    // A cut at 97 leaves the table incomplete and gives -1. At 98 the table is whole but the name
    // has no bytes, which gives -37. From 99 on at least one name byte is there, and the missing
    // rest shows as -39.
    EXPECT_EQ(result, cut < 98    ? -1
                      : cut == 98 ? -37
                                  : -39)
        << "not AppleSingle, no name, then a fork that ends early (a name cut short names the file)";
    // Pieces of 7 bytes do not line up with the 26-byte header or the 12-byte descriptors, so
    // fields are split across writes.
    Object dec = StreamDecode(folder + "/partial", part, 7);
    dec.call(kFinalize, Str("decoded"));
    EXPECT_EQ(dec.call<int64_t>(kLastError), -2008);
    EXPECT_FALSE(Exists(folder + "/decoded"));
  }
}

// CRC-16/XMODEM, as the MacBinary II header carries it.
uint16_t Crc16Xmodem(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= static_cast<uint16_t>(c << 8);
    // The shift binds before the exclusive or, and the cast drops the bit pushed out at the top.
    // For the single byte 0x01 the value climbs from 0x0100 to 0x8000 in seven steps, and the
    // eighth gives 0x1021.
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

TEST_F(AppleSingleHostileTest, AppleDoubleWrittenByMacunpack) {
  // A MacBinary II file for macunpack to turn into an AppleDouble pair.
  const std::string name = "Hello File", data = Repeat("data fork bytes\n", 10);
  std::string rsrc;
  // The conversion to char wraps around, so the 768 bytes are three runs through all 256 byte
  // values.
  for (int i = 0; i < 768; ++i) rsrc += static_cast<char>(i);
  std::string header(128, '\0');
  header[1] = static_cast<char>(name.size());
  header.replace(2, name.size(), name);
  header.replace(65, 8, "TEXTttxt");
  header.replace(83, 8, BE32(uint32_t(data.size())) + BE32(uint32_t(rsrc.size())));
  header.replace(91, 8, BE32(0xB0000000) + BE32(0xB0000100));
  header[122] = header[123] = static_cast<char>(129);
  // The checksum covers the first 124 header bytes, so it has to be filled in after all the other
  // fields.
  header.replace(124, 2, BE16(Crc16Xmodem(header.substr(0, 124))));
  // Forks are filled up to a multiple of 128. The 160 data bytes get 96 more, while the 768
  // resource bytes already fit, and the outer remainder keeps them from gaining a whole extra
  // block.
  auto padded = [](std::string s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); };
  std::string work = tmp.sub("work");
  tmp.sub("work/.AppleDouble");
  WriteFile(tmp.path() + "/hello.bin", header + padded(data) + padded(rsrc));
  Shell("cd '" + work + "' && macunpack -a ../hello.bin 2>&1");
  std::string v1 = ReadFile(work + "/.AppleDouble/" + name);
  // This stops the test before the fixed offsets below are read from a file that is missing or too
  // short.
  ASSERT_GE(v1.size(), 26u) << "macunpack wrote no AppleDouble file";
  EXPECT_EQ(ReadFile(work + "/" + name), data);
  ASSERT_EQ(GetBE32(v1, 0), kDoubleMagic);
  ASSERT_EQ(GetBE32(v1, 4), 0x00010000u) << "macutils writes AppleDouble version 1";

  // Version 1 is not read.
  std::string folder = tmp.sub("v1");
  WriteFile(folder + "/header", v1);
  EXPECT_EQ(EngineDecode(folder + "/header"), -1);
  Object dec = StreamDecode(folder + "/partial", v1, 7);
  // The stream reports the version during feeding, without waiting for Finalize.
  EXPECT_EQ(dec.call<int64_t>(kLastError), -2007);

  // Its layout read as version 2: entries in another writer's order, with a
  // version-1 file-information entry (id 7) to skip.
  std::string v2 = v1;
  // The version is the second 4-byte field. Changing it alone keeps the descriptor order and
  // offsets that macunpack wrote.
  v2.replace(4, 4, BE32(kVersion2));
  // The expected data is empty because an AppleDouble file carries no data fork; macunpack wrote
  // that to a separate file.
  Hostile expected{"", v2, 0, 0, true, name, "", rsrc, "Converted by Unix utility to AppleDouble format", "TEXTttxt"};
  folder = tmp.sub("v2");
  WriteFile(folder + "/header", v2);
  EXPECT_EQ(EngineDecode(folder + "/header"), 0);
  ExpectDecoded(folder + "/" + name, expected);
  for (size_t chunk : {size_t{1}, size_t{7}, v2.size()}) {
    std::string out = tmp.sub("stream" + std::to_string(chunk));
    Object stream = StreamDecode(out + "/partial", v2, chunk);
    // Both properties are read before Finalize, so a program can use the stored name to choose the
    // final one, as the next call does.
    EXPECT_EQ(stream.get<String>("OriginalName").bytes(), name);
    EXPECT_TRUE(stream.get<bool>("FileWasAppleDouble"));
    stream.call(kFinalize, Str(name));
    EXPECT_EQ(stream.call<int64_t>(kLastError), 0);
    ExpectDecoded(out + "/" + name, expected);
  }
}

}  // namespace
}  // namespace vttest
