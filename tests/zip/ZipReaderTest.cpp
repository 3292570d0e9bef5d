// ZipArchiveReader and ZipEntry through the host: archives of Python's
// zipfile and Info-ZIP read and extracted, hostile and damaged archives,
// the mapping of names onto folders, and appending.
#include <zlib.h>

#include <map>

#include "ZipSupport.h"

namespace vttest {
namespace {

// The tree the outside writers pack: text, noise, an empty file, a UTF-8
// name, an empty folder.
constexpr const char* kMakeTree = R"(
import os, random
random.seed(7)
os.makedirs('tree/sub/deeper', exist_ok=True)
os.makedirs('tree/empty', exist_ok=True)
open('tree/text.txt', 'w').write(''.join('line %d of text\n' % i for i in range(20000)))
open('tree/sub/noise.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(150000)))
open('tree/sub/deeper/zero', 'wb').write(b'')
open('tree/sub/caf\u00e9 \u20ac.txt', 'w').write('accents\n')
)";

// Fixture for the reader tests. Archives come from outside tools or are assembled byte by byte in
// the scratch folder dir, then opened through the host. BaseArchive supplies a known-good archive
// whose bytes a test can damage; CheckAgainstTree is the opposite case, an archive that has to
// read back without loss.
class ZipReaderTest : public ZipTest {
 protected:
  // A small archive of two entries, "s" stored and "d" deflated.
  std::string BaseArchive() {
    // The script runs in the scratch folder, so base.zip lands where Path looks. The order of the
    // two writes matters: DamagedArchives takes central record 0 for the stored entry and record 1
    // for the deflated one, and counts on one-byte names when it works out where the data starts.
    Python(R"(
import zipfile
with zipfile.ZipFile('base.zip', 'w') as z:
    z.writestr('s', b'stored bytes, stored bytes', zipfile.ZIP_STORED)
    z.writestr('d', b'deflated text ' * 500, zipfile.ZIP_DEFLATED)
)");
    return ReadFile(Path("base.zip"));
  }

  // Every entry of the archive: extracted to a string and compared with the
  // tree, then everything extracted and compared with diff.
  void CheckAgainstTree(const std::string& archive, const std::string& prefix) {
    SCOPED_TRACE(archive);
    Object r = OpenReader(archive);
    // A failed ASSERT leaves this helper but not the test that called it, so the remaining
    // archives are still checked; the trace above names the one that failed.
    ASSERT_EQ(Err(r), 0);
    ASSERT_TRUE(r.get<bool>("IsOpen"));
    int files = 0;
    for (uint32_t i = 0; i < Count(r); ++i) {
      std::string name = r.call<String>(kEntryName, i).bytes();
      Object entry = r.call<Object>(kEntryAt, i);
      ASSERT_FALSE(entry.isNil());
      EXPECT_EQ(entry.get<String>("Name").bytes(), name);
      EXPECT_EQ(entry.get<uint32_t>("FileIndex"), i);
      EXPECT_TRUE(entry.get<bool>("Supported"));
      if (r.call<bool>(kEntryIsDir, i)) {
        EXPECT_TRUE(entry.get<bool>("IsDirectory"));
        continue;
      }
      // The path on disk is the part of the entry name from "tree/" on. A name without that part
      // would make find return npos and substr throw, so this helper suits archives of the tree
      // alone.
      std::string bytes = ReadFile(Path(prefix + name.substr(name.find("tree/"))));
      String got = r.call<String>(kToString, i);
      EXPECT_EQ(Err(r), 0) << name;
      EXPECT_FALSE(got.isNil());
      EXPECT_EQ(got.bytes(), bytes) << name;
      // Extracted bytes carry no text encoding, even for the text files, because the reader has no
      // knowledge of what an entry contains.
      EXPECT_EQ(got.encoding(), kREALTextEncodingUnknown);
      EXPECT_EQ(entry.get<uint64_t>("UncompressedSize"), bytes.size());
      ++files;
    }
    // text.txt, noise.bin, zero and the accented name make four. The count catches an archive that
    // opens with too few entries, which the loop alone would pass.
    EXPECT_EQ(files, 4);
    std::string out = "out-" + archive;
    Shell("mkdir -p '" + Path(out) + "'");
    r.call(kExtractAll, Item(out));
    EXPECT_EQ(Err(r), 0);
    int status = 0;
    // diff -r also reports names found on one side alone, so this covers what the loop skips: the
    // empty folder has to be created, and nothing extra may appear in the tree.
    std::string diff = Shell("cd '" + dir + "' && diff -r tree '" + out + "/" + prefix + "tree'", &status);
    EXPECT_EQ(status, 0) << diff;
  }
};

TEST_F(ZipReaderTest, ReadsArchivesOfPythonAndInfoZip) {
  // Writing to a target that cannot seek keeps zipfile from going back to fill in the local
  // header, so sizes and CRC follow the data in a descriptor. pack adds folder entries just for
  // empty folders, while the recursive zip runs below store the other folders too; extraction must
  // therefore create parents that have no entry of their own.
  Python(std::string(kMakeTree) + R"(
import zipfile, io
def pack(name, method, level=None, force64=False, unseekable=False):
    class Unseekable(io.RawIOBase):
        def __init__(self): self.b = bytearray()
        def writable(self): return True
        def write(self, d): self.b += d; return len(d)
    target = Unseekable() if unseekable else name
    with zipfile.ZipFile(target, 'w', method, compresslevel=level) as z:
        for root, dirs, files in sorted(os.walk('tree')):
            for d in sorted(dirs):
                if not os.listdir(os.path.join(root, d)): z.write(os.path.join(root, d))
            for f in sorted(files):
                p = os.path.join(root, f)
                with open(p, 'rb') as src, z.open(zipfile.ZipInfo.from_file(p), 'w', force_zip64=force64) as dst:
                    dst.write(src.read())
    if unseekable: open(name, 'wb').write(target.b)
pack('py-stored.zip', zipfile.ZIP_STORED)
pack('py-deflated.zip', zipfile.ZIP_DEFLATED, 9)
pack('py-zip64.zip', zipfile.ZIP_DEFLATED, force64=True)
pack('py-descriptors.zip', zipfile.ZIP_DEFLATED, unseekable=True)
)");
  int status = 0;
  Shell("cd '" + dir + "' && zip -q -r -9 iz-9.zip tree && zip -q -r -0 iz-0.zip tree && zip -q -r -fz iz-64.zip tree",
        &status);
  ASSERT_EQ(status, 0);
  // Confirms that the descriptor archive really has bit 3 set on its files, otherwise the check
  // below would prove nothing about descriptors. Folder entries have no data and are left out.
  ASSERT_EQ(Python("import zipfile\nprint(all(i.flag_bits & 8 for i in zipfile.ZipFile('py-descriptors.zip').infolist()"
                   " if not i.is_dir()))\n"),
            "True\n");
  for (const char* a : {"py-stored.zip", "py-deflated.zip", "py-zip64.zip", "py-descriptors.zip", "iz-9.zip",
                        "iz-0.zip", "iz-64.zip"}) {
    CheckAgainstTree(a, "");
  }
}

// Entries the reader cannot extract say so, per entry.
TEST_F(ZipReaderTest, UnsupportedEntries) {
  // Entries are indexed in the order written: bz 0, xz 1, enc 2, ok 3. The data of enc stays
  // plain; setting bit 0 of its flags, at offset 6 of the local header and 8 of the central one,
  // is enough to make the reader treat it as encrypted.
  Python(R"(
import zipfile
with zipfile.ZipFile('u.zip', 'w') as z:
    z.writestr('bz', b'bzip2 data' * 100, zipfile.ZIP_BZIP2)
    z.writestr('xz', b'lzma data' * 100, zipfile.ZIP_LZMA)
    z.writestr('enc', b'would be encrypted', zipfile.ZIP_STORED)
    z.writestr('ok', b'fine', zipfile.ZIP_DEFLATED)
data = bytearray(open('u.zip', 'rb').read())
# Set the encryption bit of 'enc' in its local and central headers.
for sig in (b'PK\x03\x04', b'PK\x01\x02'):
    at = 0
    while True:
        at = data.find(sig, at)
        if at < 0: break
        name_at = at + (30 if sig == b'PK\x03\x04' else 46)
        if data[name_at:name_at + 3] == b'enc':
            flag_at = at + (6 if sig == b'PK\x03\x04' else 8)
            data[flag_at] |= 1
        at += 4
open('u.zip', 'wb').write(data)
)");
  Object r = OpenReader("u.zip");
  // Entries that cannot be extracted do not make Open fail; the refusal comes later, per entry.
  ASSERT_EQ(Err(r), 0);
  Shell("mkdir -p '" + Path("out") + "'");
  // Extraction to a string tells the reasons apart, 4 for the compression method and 5 for
  // encryption, while extraction to a file gives 6 for both.
  struct Case {
    uint32_t index;
    bool encrypted;
    int64_t toString, toFile;
  };
  for (const Case& c : {Case{0, false, 4, 6}, Case{1, false, 4, 6}, Case{2, true, 5, 6}}) {
    SCOPED_TRACE(c.index);
    Object e = r.call<Object>(kEntryAt, c.index);
    EXPECT_FALSE(e.get<bool>("Supported"));
    EXPECT_EQ(e.get<bool>("Encrypted"), c.encrypted);
    EXPECT_TRUE(r.call<String>(kToString, c.index).isNil());
    EXPECT_EQ(Err(r), c.toString);
    r.call(kExtractToFile, c.index, Item("out/x"));
    EXPECT_EQ(Err(r), c.toFile);
  }
  // After failures a successful extraction reports 0.
  EXPECT_EQ(r.call<String>(kToString, uint32_t{3}).bytes(), "fine");
  EXPECT_EQ(Err(r), 0);
}

// Overwrites four bytes in place, low byte first, so 0x10000000 is stored as 00 00 00 10. The
// length of b does not change and other offsets stay valid; at + 4 must not exceed the size of b.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Damaged and hostile archives: each is refused at Open or at extraction
// with its error number, and nothing is read outside the file.
TEST_F(ZipReaderTest, DamagedArchives) {
  const std::string base = BaseArchive();
  Records rec = ReadRecords(base);
  ASSERT_EQ(rec.central.size(), 2u);
  const CentralRecord& s = rec.central[0];
  const CentralRecord& d = rec.central[1];
  // An openError of 0 means that Open must succeed and the fault must show when entry index is
  // extracted. With any other value the last three fields are not used. A stringError or fileError
  // of -1 accepts 11, 13 or 14.
  struct Case {
    std::string what;
    std::function<std::string()> make;
    int64_t openError;
    uint32_t index;  // entry extracted when Open succeeds
    int64_t stringError, fileError;
  };
  // Wraps an edit into a maker that applies it to a fresh copy of the base archive, so damage from
  // one case never carries over to the next.
  auto patch = [&](std::function<void(std::string&)> f) {
    return [=] {
      std::string b = base;
      f(b);
      return b;
    };
  };
  // Start of the stored data: the 30 fixed bytes of the local header and the one-byte name "s",
  // with no extra field between.
  size_t sData = s.localOffset + 30 + 1;
  // Offsets added to s.at or d.at are central header fields: 16 CRC, 20 compressed size, 24
  // uncompressed size, 28 name length, 42 local offset. Those added to rec.endAt are the
  // directory's size (12) and offset (16). Two records of 46 + 1 bytes need 94, so a directory
  // size of 50 covers the first and three bytes of the second. Local headers are not checked by
  // Open, so damage there shows at extraction. 0x90000000 exceeds 2^31 - 1, hence 27 for a string,
  // while a file gets the plain size mismatch, 13.
  const std::vector<Case> cases = {
      {"ten bytes", [] { return std::string(10, 'z'); }, 8, 0, 0, 0},
      {"not a zip", [] { return std::string(1024, 'z'); }, 7, 0, 0, 0},
      {"stored byte flipped", patch([&](std::string& b) { b[sData + 3] ^= 1; }), 0, 0, 14, 14},
      {"deflate crc wrong", patch([&](std::string& b) { Put32(b, d.at + 16, d.crc ^ 1); }), 0, 1, 14, 14},
      {"deflate data damaged", patch([&](std::string& b) { b[d.localOffset + 30 + 1 + 2] ^= 0x55; }), 0, 1, -1, -1},
      {"compressed size beyond the file", patch([&](std::string& b) { Put32(b, d.at + 20, 0x7FFFFFF0); }), 9, 0, 0, 0},
      {"local offset outside the file", patch([&](std::string& b) { Put32(b, d.at + 42, 0x10000000); }), 9, 0, 0, 0},
      {"directory offset outside the file", patch([&](std::string& b) { Put32(b, rec.endAt + 16, 0x10000000); }), 9, 0,
       0, 0},
      {"directory size too small for its entries", patch([&](std::string& b) { Put32(b, rec.endAt + 12, 50); }), 9, 0,
       0, 0},
      {"truncated directory", [&] { return base.substr(0, d.at + 20) + base.substr(rec.endAt); }, 9, 0, 0, 0},
      {"name length beyond the directory", patch([&](std::string& b) { b[s.at + 28] = '\x7F'; }), 9, 0, 0, 0},
      {"stored sizes differ", patch([&](std::string& b) { Put32(b, s.at + 24, s.uncompSize + 1); }), 9, 0, 0, 0},
      {"local header signature wrong", patch([&](std::string& b) { b[d.localOffset] = 'X'; }), 0, 1, 9, 9},
      {"local name length past the end", patch([&](std::string& b) { b[d.localOffset + 26] = '\xFF'; }), 0, 1, 9, 9},
      {"declared size larger", patch([&](std::string& b) { Put32(b, d.at + 24, d.uncompSize + 1); }), 0, 1, 13, 13},
      {"declared size smaller", patch([&](std::string& b) { Put32(b, d.at + 24, d.uncompSize - 1); }), 0, 1, 13, 13},
      {"declared size no string holds", patch([&](std::string& b) { Put32(b, d.at + 24, 0x90000000); }), 0, 1, 27, 13},
      {"zip64 locator outside the file",
       [&] {
         // A zip64 locator is 20 bytes directly in front of the end record: signature, disk
         // number, 64-bit offset, disk count. The offset here is 0x0000FFFFFFFFFFF0. The explicit
         // lengths are needed because the literals contain zero bytes.
         std::string loc("PK\x06\x07\0\0\0\0", 8);
         loc += std::string("\xF0\xFF\xFF\xFF\xFF\xFF\0\0\x01\0\0\0", 12);
         return base.substr(0, rec.endAt) + loc + base.substr(rec.endAt);
       },
       8, 0, 0, 0},
  };
  Shell("mkdir -p '" + Path("out") + "'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("bad.zip"), c.make());
    Object r = OpenReader("bad.zip");
    // LastError is read before the other properties, since reading those on a closed reader can
    // change it.
    EXPECT_EQ(Err(r), c.openError);
    EXPECT_EQ(r.get<bool>("IsOpen"), c.openError == 0);
    if (c.openError) {
      EXPECT_EQ(Count(r), 0);
      continue;
    }
    EXPECT_TRUE(r.call<String>(kToString, c.index).isNil());
    if (c.stringError == -1) {
      // Which check trips first depends on how zlib reads the altered bits: invalid data, a wrong
      // length, or a full-length result with the wrong CRC.
      EXPECT_TRUE(Err(r) == 11 || Err(r) == 13 || Err(r) == 14) << Err(r);
    } else {
      EXPECT_EQ(Err(r), c.stringError);
    }
    // The same entry is tried again on the same reader, so the file path has to detect the damage
    // by itself, after a failure that must not have upset the reader.
    r.call(kExtractToFile, c.index, Item("out/f"));
    if (c.fileError == -1) {
      EXPECT_TRUE(Err(r) == 11 || Err(r) == 13 || Err(r) == 14) << Err(r);
    } else {
      EXPECT_EQ(Err(r), c.fileError);
    }
    // Closed before the next case overwrites bad.zip.
    r.call(kClose);
  }
  Object r = OpenReader("missing.zip");
  EXPECT_EQ(Err(r), 17);
}

// Deflate data that zlib refuses (and looser decoders accept) is refused
// with 11, to a string and to a file; data that fills the entry's size and
// then goes on, fails or stops gets 13, 11 or nothing.
TEST_F(ZipReaderTest, HandMadeDeflateData) {
  const std::vector<HandMadeEntry> cases = HandMadeEntries();
  std::vector<RawEntry> entries;
  // The entries keep the order of cases, so index i below refers to both the archive's entry and
  // its expected result.
  for (const HandMadeEntry& c : cases) entries.push_back(c.entry);
  WriteFile(Path("h.zip"), ArchiveOfRawEntries(entries));
  Object r = OpenReader("h.zip");
  ASSERT_EQ(Err(r), 0);
  ASSERT_EQ(Count(r), static_cast<int64_t>(cases.size()));
  for (uint32_t i = 0; i < cases.size(); ++i) {
    const HandMadeEntry& c = cases[i];
    SCOPED_TRACE(c.entry.name);
    String got = r.call<String>(kToString, i);
    // The stored CRC and size match the expected bytes, so an error here stems from the deflate
    // stream and not from a header that disagrees with it.
    EXPECT_EQ(Err(r), c.error);
    EXPECT_EQ(got.isNil(), c.error != 0);
    if (c.error == 0) {
      EXPECT_TRUE(got.bytes() == c.decoded);
    }
    // Removes the previous entry's output. Otherwise a leftover file with equal bytes could hide
    // an extraction that wrote nothing.
    unlink(Path("f").c_str());
    r.call(kExtractToFile, i, Item("f"));
    EXPECT_EQ(Err(r), c.error);
    if (c.error == 0) {
      EXPECT_TRUE(ReadFile(Path("f")) == c.decoded);
    }
  }
  r.call(kClose);
}

// Names are mapped onto folders under the destination and never reach
// outside it; "__MACOSX" at the top is passed over; existing items stay.
TEST_F(ZipReaderTest, NamesStayInsideTheDestination) {
  Python(R"(
import zipfile
with zipfile.ZipFile('h.zip', 'w') as z:
    for n in ['../evil', '/abs/x', 'a/../../b', '__MACOSX/x', 'a/__MACOSX/b', 'c//d', 'dir/', 'dir/sub/',
              '..', 'keep']:
        z.writestr(zipfile.ZipInfo(n), b'' if n.endswith('/') else ('content of ' + n).encode())
)");
  Shell("mkdir -p '" + Path("dest") + "'");
  // Already present before extraction, with content that differs from the archive's, so
  // overwriting would be noticed.
  Make("dest/keep", "old");
  Object r = OpenReader("h.zip");
  ASSERT_EQ(Count(r), 10);
  r.call(kExtractAll, Item("dest"));
  EXPECT_EQ(Err(r), 0);
  // Parts that are empty or ".." are dropped and do not climb: "a/../../b" becomes a/b, "c//d"
  // becomes c/d, and ".." alone creates nothing. "__MACOSX" is skipped as the first part but kept
  // below a.
  EXPECT_EQ(Shell("cd '" + Path("dest") + "' && find . | sort"),
            ".\n./a\n./a/__MACOSX\n./a/__MACOSX/b\n./a/b\n./abs\n./abs/x\n./c\n./c/d\n./dir\n./dir/sub\n./evil\n./"
            "keep\n");
  EXPECT_EQ(ReadFile(Path("dest/evil")), "content of ../evil");
  EXPECT_EQ(ReadFile(Path("dest/a/b")), "content of a/../../b");
  EXPECT_EQ(ReadFile(Path("dest/keep")), "old") << "the walk leaves an existing file";
  // These are the places, next to dest, where "../evil" and "a/../../b" would land if the parts
  // were followed literally.
  EXPECT_FALSE(Exists(Path("evil")));
  EXPECT_FALSE(Exists(Path("b")));
  // One yield per entry, including the two that produce nothing.
  EXPECT_EQ(host->yieldCount(), 10);

  // ExtractToFile replaces; ExtractFileFromEntryIndex does not.
  r.call(kExtractToFile, uint32_t{9}, Item("dest/keep"));
  EXPECT_EQ(ReadFile(Path("dest/keep")), "content of keep");
  WriteFile(Path("dest/keep"), "old");
  r.call(kExtractFile, uint32_t{9}, Item("dest"));
  // Leaving the existing file in place counts as success.
  EXPECT_EQ(Err(r), 0);
  EXPECT_EQ(ReadFile(Path("dest/keep")), "old");
  // Entry 6 is "dir/", and a folder entry cannot be written to a file.
  r.call(kExtractToFile, uint32_t{6}, Item("dest/x"));
  EXPECT_EQ(Err(r), -5);
}

// A symbolic link stored in an archive is written as a plain file, so a
// later entry through it cannot leave the destination.
TEST_F(ZipReaderTest, StoredSymbolicLinkIsNotFollowed) {
  Shell("mkdir -p '" + Path("outside") + "' '" + Path("dest") + "'");
  // The mode 0o120777 in the upper half of the attributes marks a Unix symbolic link, and the
  // entry's data is its target. An extractor that honoured this would write the second entry to
  // outside/evil.
  Python(R"(
import zipfile, os
with zipfile.ZipFile('l.zip', 'w') as z:
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, os.path.abspath('outside'))
    z.writestr('link/evil', b'escaped')
)");
  Object r = OpenReader("l.zip");
  r.call(kExtractAll, Item("dest"));
  EXPECT_EQ(Err(r), 17) << "link is a file, so link/evil cannot be created";
  struct stat st;
  // lstat looks at the item itself; stat would follow a link and could report a regular file.
  ASSERT_EQ(lstat(Path("dest/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(Exists(Path("outside/evil")));
}

// Folder walk failures are reported: a file where a folder must be made
// (18), a name the host cannot make an item of (25).
TEST_F(ZipReaderTest, WalkFailuresAreReported) {
  // The zero byte is put in afterwards because ZipInfo cuts a name at a NUL. The replacement has
  // the same length, so the archive's sizes and offsets still hold, and CRCs do not cover names.
  Python(R"(
import zipfile
with zipfile.ZipFile('w.zip', 'w') as z:
    z.writestr('x/y/', b'')
    z.writestr('n_ul/f', b'data')
data = open('w.zip', 'rb').read().replace(b'n_ul', b'n\x00ul')
open('w.zip', 'wb').write(data)
)");
  Shell("mkdir -p '" + Path("dest") + "'");
  Make("dest/x", "a file in the way");
  Object r = OpenReader("w.zip");
  r.call(kExtractDir, uint32_t{0}, Item("dest"));
  EXPECT_EQ(Err(r), 18);
  r.call(kExtractFrom, uint32_t{1}, Item("dest"));
  EXPECT_EQ(Err(r), 25);
  r.call(kExtractAll, Item("dest"));
  EXPECT_EQ(Err(r), 18) << "ExtractAll stops at the first failing entry";
  // The first entry already fails, so ExtractAll stops before it yields.
  EXPECT_EQ(host->yieldCount(), 0);
}

TEST_F(ZipReaderTest, EntryQueriesAndLimits) {
  Make("f", "0123456789");
  Object w = NewWriter("q.zip");
  // Both are longer than the 511 bytes a ZipEntry holds. EntryName returns the whole name, while
  // the entry object's Name and Comment are cut.
  std::string longName(600, 'n'), longComment(600, 'c');
  AddContent(w, "f", longName, 6, Str(longComment));
  AddContent(w, "f", "empty-next", 6);
  Make("e", "");
  AddContent(w, "e", "e");
  w.call(kClose);
  Object r = OpenReader("q.zip");
  ASSERT_EQ(Count(r), 3);
  EXPECT_EQ(r.call<String>(kEntryName, uint32_t{0}).bytes(), longName);
  Object e = r.call<Object>(kEntryAt, uint32_t{0});
  EXPECT_EQ(e.get<String>("Name").bytes(), longName.substr(0, 511));
  EXPECT_EQ(e.get<String>("Comment").bytes(), longComment.substr(0, 511));
  EXPECT_EQ(e.get<uint32_t>("CRC32"), crc32_z(0, reinterpret_cast<const Bytef*>("0123456789"), 10));
  EXPECT_EQ(e.get<uint64_t>("UncompressedSize"), 10u);
  // The expected value is read straight from the first central record, so the test does not depend
  // on how well zlib compresses.
  EXPECT_EQ(e.get<uint64_t>("CompressedSize"),
            Le32(ReadFile(Path("q.zip")), ReadRecords(ReadFile(Path("q.zip"))).central[0].at + 20));
  EXPECT_FALSE(e.get<bool>("IsDirectory"));
  EXPECT_FALSE(e.get<bool>("Encrypted"));
  String empty = r.call<String>(kToString, uint32_t{2});
  // An empty entry gives an empty string. Nil is kept for failure, so callers can tell the two
  // apart.
  EXPECT_FALSE(empty.isNil());
  EXPECT_EQ(empty.bytes(), "");

  EXPECT_TRUE(r.call<String>(kEntryName, uint32_t{3}).isNil());
  EXPECT_EQ(Err(r), -4);
  // A successful call brings LastError back to 0 after the -4 above. Without it the check below
  // could not show that the next two calls leave it alone.
  r.call<String>(kEntryName, uint32_t{0});
  EXPECT_TRUE(r.call<Object>(kEntryAt, uint32_t{3}).isNil());
  EXPECT_FALSE(r.call<bool>(kEntryIsDir, uint32_t{3}));
  EXPECT_EQ(Err(r), 0) << "EntryAt and EntryIsDirectory leave LastError";
  EXPECT_TRUE(r.call<String>(kToString, uint32_t{3}).isNil());
  EXPECT_EQ(Err(r), -4);

  r.call(kOpen, Object());
  EXPECT_EQ(Err(r), -2);
  EXPECT_TRUE(r.get<bool>("IsOpen")) << "Open(nil) leaves the open archive";
  r.call(kClose);
  EXPECT_EQ(Err(r), 0);
  // From here on the reader is closed: calls that need an archive give -1, while Close itself may
  // be repeated and reports 0.
  EXPECT_TRUE(r.call<String>(kEntryName, uint32_t{0}).isNil());
  EXPECT_EQ(Err(r), -1);
  EXPECT_EQ(Count(r), 0);
  EXPECT_TRUE(r.call<String>(kToString, uint32_t{0}).isNil());
  EXPECT_EQ(Err(r), -1);
  r.call(kExtractAll, Item("anywhere"));
  EXPECT_EQ(Err(r), -1);
  r.call(kClose);
  EXPECT_EQ(Err(r), 0);
  EXPECT_FALSE(r.get<bool>("IsZip64"));
  EXPECT_TRUE(r.call<Object>(kGetWriter).isNil());
  EXPECT_EQ(Err(r), -1);
}

// ZipEntry's Name and Comment hold at most 511 bytes: a text that is valid
// UTF-8 is cut before a character that would not fit whole, also in
// archives without the UTF-8 flag (Info-ZIP's, and Python's entries with
// ASCII names); bytes that are not valid UTF-8 keep 511 bytes.
TEST_F(ZipReaderTest, NameAndCommentCutAtWholeCharacters) {
  // start is the byte offset of the character, kept the length after the cut. A three-byte
  // character at 508 ends with byte 510 and fits, so 511 bytes stay; at 509 it would need byte
  // 511, so the cut falls at 509.
  struct Row {
    const char* ch;
    size_t start;  // of the character
    size_t kept;
  } rows[] = {
      {"\xC3\xA9", 509, 511},         {"\xC3\xA9", 510, 510},         {"\xE2\x82\xAC", 508, 511},
      {"\xE2\x82\xAC", 509, 509},     {"\xE2\x82\xAC", 510, 510},     {"\xF0\x9F\x98\x80", 507, 511},
      {"\xF0\x9F\x98\x80", 508, 508}, {"\xF0\x9F\x98\x80", 509, 509}, {"\xF0\x9F\x98\x80", 510, 510},
      {"\xC3\xA9", 511, 511},
  };
  // Names below two folders, 505 bytes, as a tree Info-ZIP can pack.
  const std::string dirs = "iz/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/";
  // Looked up by the full name that EntryName returns. A nameKept of npos means the name is short
  // and stays whole.
  struct Expected {
    size_t nameKept;
    std::string comment;
    size_t commentKept;
  };
  std::map<std::string, Expected> expected;
  // Passing the bytes as hex keeps non-ASCII and invalid UTF-8 intact on the way through the
  // script file.
  auto hexList = [](const std::vector<std::string>& list) {
    std::string h = "[";
    for (const std::string& b : list) {
      h += "bytes.fromhex('";
      for (unsigned char c : b) h += "0123456789abcdef"[c >> 4], h += "0123456789abcdef"[c & 15];
      h += "'),";
    }
    return h + "]";
  };
  std::vector<std::string> names, comments;
  for (const Row& r : rows) {
    // The filler places the character exactly at r.start. It requires start to be at least the 505
    // bytes of dirs; the smallest, 507, gives two filler bytes.
    names.push_back(dirs + std::string(r.start - dirs.size(), 'c') + r.ch + "t");
    comments.push_back(std::string(r.start, 'q') + r.ch + "tail");
    expected[names.back()] = {r.kept, comments.back(), r.kept};
    // The same comment again under an ASCII name such as "c0", which zipfile writes without the
    // UTF-8 flag.
    expected["c" + std::to_string(names.size() - 1)] = {std::string::npos, comments.back(), r.kept};
  }
  // Not valid UTF-8 (a Latin-1 byte in front): 511 bytes, even inside a
  // character.
  const std::string latin1 = dirs + "\xE9" + "cccc\xC3\xA9t";
  // The last character occupies bytes 510 and 511, so keeping 511 bytes splits it. latin1 is laid
  // out the same way behind its folders.
  const std::string badComment = std::string(509, 'q') + "\xE9\xC3\xA9";
  expected[latin1] = {511, "", 0};
  expected["bad"] = {std::string::npos, badComment, 511};
  // The Latin-1 name exists just on disk, for Info-ZIP to pack, since it cannot be decoded for
  // zipfile. The invalid comment goes into the Python archive, on entry "bad".
  Python("import os, zipfile\nnames = " + hexList(names) + "\ncomments = " + hexList(comments) +
         "\nextra = " + hexList({latin1, badComment}) + R"(
for n in names + extra[:1]:
    os.makedirs(os.path.dirname(n), exist_ok=True)
    open(n, 'wb').close()
with zipfile.ZipFile('py.zip', 'w') as z:
    for k, (n, c) in enumerate(zip(names, comments)):
        for name in (n.decode(), 'c%d' % k):
            i = zipfile.ZipInfo(name)
            i.comment = c
            z.writestr(i, b'')
    i = zipfile.ZipInfo('bad')
    i.comment = extra[1]
    z.writestr(i, b'')
)");
  int status = 0;
  Shell("cd '" + dir + "' && zip -q -r iz.zip iz", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Python("import zipfile\nfor a in ('py.zip', 'iz.zip'):\n"
                   "    print(sorted({i.flag_bits & 0x800 for i in zipfile.ZipFile(a).infolist()}))\n"),
            "[0, 2048]\n[0]\n")
      << "the Python archive has entries with and without the UTF-8 flag, Info-ZIP's none";
  size_t seen = 0;
  for (const char* archive : {"py.zip", "iz.zip"}) {
    SCOPED_TRACE(archive);
    Object r = OpenReader(archive);
    ASSERT_EQ(Err(r), 0);
    for (uint32_t i = 0; i < Count(r); ++i) {
      std::string name = r.call<String>(kEntryName, i).bytes();
      Object e = r.call<Object>(kEntryAt, i);
      auto it = expected.find(name);
      // Info-ZIP also stores the folders above the files; the longest of those names is 505 bytes,
      // below the limit.
      if (it == expected.end()) {
        EXPECT_EQ(e.get<String>("Name").bytes(), name) << "a short name is whole";
        continue;
      }
      ++seen;
      SCOPED_TRACE("entry " + std::to_string(i));
      const Expected& x = it->second;
      EXPECT_EQ(e.get<String>("Name").bytes(), name.substr(0, x.nameKept));
      if (std::string(archive) == "py.zip") {
        EXPECT_EQ(e.get<String>("Comment").bytes(), x.comment.substr(0, x.commentKept));
      }
    }
  }
  // Each of the ten rows is met three times, twice in py.zip and once in iz.zip, and the two
  // invalid texts once each: 32. A name mangled on the way would miss the map and lower the count.
  EXPECT_EQ(seen, 3 * std::size(rows) + 2);
}

// Appending keeps every old entry byte for byte: the data and local headers
// in front of the old directory, and the old central headers.
TEST_F(ZipReaderTest, AppendKeepsOldEntries) {
  // The old archive has features that rewriting could easily lose: data descriptors behind the
  // entries, an extra field and an archive comment.
  Python(R"(
import zipfile, io
class Unseekable(io.RawIOBase):
    def __init__(self): self.b = bytearray()
    def writable(self): return True
    def write(self, d): self.b += d; return len(d)
u = Unseekable()
with zipfile.ZipFile(u, 'w', zipfile.ZIP_DEFLATED) as z:
    i = zipfile.ZipInfo('with-extra.txt')
    i.extra = b'\xfe\xca\x04\x00abcd'
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, b'old text ' * 1000)
    z.writestr('second', b'second entry')
    z.comment = b'archive comment'
open('old.zip', 'wb').write(u.b)
)");
  Make("new.txt", "appended");
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    std::string archive = "old.zip";
    if (zip64) {
      archive = "old64.zip";
      Object w = NewWriter(archive, true);
      AddContent(w, "new.txt", "first64");
      w.call(kClose);
    }
    std::string before = ReadFile(Path(archive));
    Records old = ReadRecords(before);
    Object r = OpenReader(archive);
    ASSERT_EQ(Err(r), 0);
    EXPECT_EQ(r.get<bool>("IsZip64"), zip64);
    // Hands the file over: the reader closes and the returned writer is open with the old entries
    // already counted.
    Object w = r.call<Object>(kGetWriter);
    ASSERT_FALSE(w.isNil());
    EXPECT_EQ(Err(r), 0);
    EXPECT_FALSE(r.get<bool>("IsOpen"));
    EXPECT_EQ(Count(r), 0);
    // LastError was 0 right after the hand-over; reading properties of the closed reader has since
    // set it to -1, so the order of these checks matters.
    EXPECT_EQ(Err(r), -1);
    EXPECT_TRUE(w.get<bool>("IsOpen"));
    EXPECT_EQ(Count(w), static_cast<int64_t>(old.central.size()));
    AddContent(w, "new.txt", "added");
    EXPECT_EQ(Err(w), 0);
    w.call(kClose);
    EXPECT_EQ(Err(w), 0);

    std::string after = ReadFile(Path(archive));
    // Everything in front of the old directory is old entry data. In a zip64 archive the
    // directory's position is taken from the zip64 record.
    size_t oldCd = zip64 ? old.zip64CdOffset : old.cdOffset;
    EXPECT_EQ(after.substr(0, oldCd), before.substr(0, oldCd));
    Records now = ReadRecords(after);
    ASSERT_EQ(now.central.size(), old.central.size() + 1);
    EXPECT_EQ(now.zip64, zip64);
    for (size_t i = 0; i < old.central.size(); ++i) {
      size_t size = 46 + old.central[i].name.size() + old.central[i].extra.size() + old.central[i].comment.size();
      // The records are compared at different offsets, because the directory now lies behind the
      // added entry. 46 is the fixed part of a central header.
      EXPECT_EQ(after.substr(now.central[i].at, size), before.substr(old.central[i].at, size));
    }
    // testzip returns None when the CRC of every entry is right, so an outside reader confirms old
    // and new data alike.
    EXPECT_EQ(Python("import zipfile\nz = zipfile.ZipFile('" + archive +
                     "')\nprint(z.testzip(), z.namelist()[-1], z.read('added'))\n"),
              "None added b'appended'\n");
  }
}

// A reader whose file can no longer be opened for writing closes itself.
TEST_F(ZipReaderTest, FailedAppendClosesTheReader) {
  BaseArchive();
  Object r = OpenReader("base.zip");
  ASSERT_EQ(Err(r), 0);
  // The reader already has the archive open, so removing the name affects only the attempt to open
  // it again by path.
  ASSERT_EQ(unlink(Path("base.zip").c_str()), 0);
  EXPECT_TRUE(r.call<Object>(kGetWriter).isNil());
  EXPECT_EQ(Err(r), 17);
  EXPECT_FALSE(r.get<bool>("IsOpen"));
  EXPECT_EQ(Count(r), 0);
}

}  // namespace
}  // namespace vttest
