// The Macintosh file layer on paths, linked in: epochs, the Finder
// information block, the AppleDouble sidecar (checked with `file` and with
// an independent parser in Python), forks, error codes, names, safe
// replacement and lengths past 2 and 4 GiB on sparse files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "MacFileAccess.h"
#include "MacSidecar.h"

namespace {

// Runs the file layer's path functions on real files and judges the results in three ways: back
// through the layer, by plain reads of the folder, and by outside programs (file, sha256sum and a
// Python parser). The fixture gives each of its tests a new folder; the model and name tests work
// on values alone. A data fork is the file itself, and the rest sits beside it in "._name". Bytes
// written to a resource fork reach that sidecar only when the fork is closed, so tests close a
// fork before reading it back. Tests that lower rights or limits do so in a child process.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Four bytes each, without a closing zero, as type and creator codes are compared and copied by
// length.
const uint8_t kText[4] = {'T', 'E', 'X', 'T'};
const uint8_t kTtxt[4] = {'t', 't', 'x', 't'};
// Stands for no type or no creator. A file created with it for both has nothing to keep and so
// gets no sidecar.
const uint8_t kZero[4] = {0, 0, 0, 0};

// Gives back only what the command prints on standard output. The exit status is dropped and a
// failed start gives an empty string, so callers compare against text that only success prints.
// Callers put paths in single quotes themselves.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// An AppleDouble reader of its own, in Python: one line per entry,
// "<id> <offset> <length> <sha256 of the bytes> <first 64 bytes in hex>",
// after "magic version count" (or "error ..." when the layout is broken).
const char kPythonParser[] = R"PY(
import hashlib, os, struct, sys
size = os.path.getsize(sys.argv[1])
f = open(sys.argv[1], 'rb')
head = f.read(26)
if len(head) < 26:
    print('error short'); sys.exit()
magic, version = struct.unpack('>II', head[:8])
count, = struct.unpack('>H', head[24:26])
print('%08x %08x %d' % (magic, version, count))
table = f.read(12 * count)
for i in range(count):
    eid, off, ln = struct.unpack('>III', table[12 * i: 12 * i + 12])
    if off + ln > size:
        print('error entry %d past the end' % eid); continue
    f.seek(off)
    first = f.read(min(ln, 64))
    digest = hashlib.sha256(first + f.read(ln - len(first))).hexdigest() if ln <= 1 << 28 else 'large'
    print(eid, off, ln, digest, first.hex())
)PY";

// One line of the parser's output, without the id, which becomes the map key. `head` is hex, so
// its 64 bytes at most are 128 characters; `sha256` holds the word "large" when the entry is
// longer than 2^28 bytes.
struct ParsedEntry {
  uint64_t offset = 0, length = 0;
  std::string sha256, head;
};

// The parser's first line goes to `header` and each entry line into the map. A line such as "error
// entry 2 past the end" doesn't start with a number, so it is skipped and that entry is missing
// from the map; looking it up with [] then gives length 0 and empty strings, which fails the
// comparisons with real contents.
std::map<uint32_t, ParsedEntry> ParseWithPython(const std::string& path, std::string* header) {
  std::string script = "/tmp/vt-appledouble-parser-" + std::to_string(getpid()) + ".py";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // python3 opens the script.
  std::ofstream(script) << kPythonParser;
  std::istringstream out(Shell("python3 " + script + " '" + path + "'"));
  unlink(script.c_str());
  std::map<uint32_t, ParsedEntry> entries;
  std::getline(out, *header);
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream l(line);
    uint32_t id;
    ParsedEntry e;
    // `head` is read apart from the condition because an entry of length 0 prints no hex at all;
    // it must still be counted as an entry, with an empty head.
    if (l >> id >> e.offset >> e.length >> e.sha256) {
      l >> e.head;
      entries[id] = e;
    }
  }
  return entries;
}

// sha256sum prints the digest, then the file's name; the first 64 characters are the digest in
// hex. An empty string still creates the file, so empty forks and comments have a digest to
// compare.
std::string Sha256Of(const std::string& bytes) {
  std::string file = "/tmp/vt-sha-input-" + std::to_string(getpid());
  std::ofstream(file, std::ios::binary) << bytes;
  std::string out = Shell("sha256sum " + file);
  unlink(file.c_str());
  return out.substr(0, 64);
}

// Lower case with the high half of each byte first, so 0x0F10 stored in disk order gives "0f10".
// This matches what Python's hex() prints, which lets the two be compared as strings.
std::string Hex(const void* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<const uint8_t*>(p)[i];
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The only state is the folder's path. Helpers take names relative to it, and Write and Read go
// round the layer, so a test can plant or inspect a sidecar by naming "._x" itself.
class MacFileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be an array that can be changed,
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vt-maclayer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

  std::string P(const std::string& name) const { return dir + "/" + name; }
  // Replaces the file's bytes but touches neither its sidecar nor, when the file exists, its mode.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(P(name), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, the same as an empty one; where the difference
  // matters, tests use Exists or Listing.
  std::string Read(const std::string& name) const {
    std::ifstream in(P(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return access(P(name).c_str(), F_OK) == 0; }
  // -A includes names that start with a dot, so sidecars and hidden temporary files left behind
  // show up too.
  std::string Listing() const { return Shell("ls -A '" + dir + "'"); }

  // The resource fork of a file through the layer.
  std::string ResourceFork(const std::string& name) const {
    MacFork fork = 0;
    EXPECT_EQ(MacFileAccess_OpenFork(P(name), kMacResourceFork, kMacReadAccess, &fork), 0);
    std::string out;
    char buf[4096];
    // The loop ends on the first nonzero code. Normally that is -39, which a read at the end
    // returns in place of 0 with no bytes. If the open failed, the handle is still 0, the first
    // read is refused, and the close below fails as well.
    uint64_t got = 0;
    while (MacFileAccess_ReadFork(fork, buf, sizeof buf, &got) == 0) out.append(buf, got);
    EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
    return out;
  }
  // Write access starts from an empty fork, so this replaces the whole resource fork and doesn't
  // append. The close is checked because that is when the sidecar is stored. A failed ASSERT
  // leaves only this helper; the calling test goes on, marked as failed.
  void WriteResourceFork(const std::string& name, const std::string& bytes) const {
    MacFork fork = 0;
    ASSERT_EQ(MacFileAccess_OpenFork(P(name), kMacResourceFork, kMacWriteAccess, &fork), 0);
    ASSERT_EQ(MacFileAccess_WriteFork(fork, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(MacFileAccess_CloseFork(&fork), 0);
  }

  std::string dir;
};

// ---- Epochs and the Finder information block ----

int64_t UtcSeconds(int year, int month, int day) {
  // Zeroing the struct sets the time of day to midnight. tm_year counts from 1900 and tm_mon from
  // 0, so 1904-01-01 is stored as 4, 0, 1. timegm reads it as UTC whatever the local zone is.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return static_cast<int64_t>(timegm(&t));
}

TEST(MacFileModelTest, DateEpochs) {
  // The epochs' distances from the C library's own calendar.
  EXPECT_EQ(kMacEpochBeforeUnix, -UtcSeconds(1904, 1, 1));
  // 2000-01-01 is 946684800 in Unix seconds; adding the 2082844800 seconds between 1904 and 1970
  // gives 3029529600.
  EXPECT_EQ(MacDateFromUnix(UtcSeconds(2000, 1, 1)), 3029529600u);
  // AppleSingle dates are signed and count from 2000, so the conversion subtracts 3029529600
  // modulo 2^32. Date 0 becomes 4294967296 - 3029529600 = 1265437696, which is 0x4B6D0C00. As
  // nothing is clamped here, each value must come back unchanged.
  struct {
    uint32_t mac;
    int32_t appleSingle;
  } pairs[] = {
      {0, static_cast<int32_t>(0x4B6D0C00)},            // never: stored as 0x4B6D0C00
      {3029529600u, 0},                                 // 2000-01-01 00:00:00
      {3029529601u, 1},                                 //
      {3029529599u, -1},                                //
      {0xFFFFFFFFu, static_cast<int32_t>(0x4B6D0BFF)},  // wraps modulo 2^32 both ways
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(AppleSingleDateFromMac(p.mac), p.appleSingle) << p.mac;
    EXPECT_EQ(MacDateFromAppleSingle(p.appleSingle), p.mac) << p.appleSingle;
  }
  // Unlike the AppleSingle conversion, this one must clamp: a second before 1904 is -1 on the
  // Macintosh scale, and wrapping would turn it into the latest date there is, 0xFFFFFFFF.
  EXPECT_EQ(MacDateFromUnix(-kMacEpochBeforeUnix - 1), 0u) << "before 1904 clamps";
  EXPECT_EQ(MacDateFromUnix(int64_t{1} << 40), 0xFFFFFFFFu) << "after 2040 clamps";
  EXPECT_EQ(UnixFromMacDate(MacDateFromUnix(1700000000)), 1700000000);
  uint32_t now = MacDateNow();
  EXPECT_LE(now - MacDateFromUnix(std::time(nullptr)), 1u);
}

// The fields get different values, so two that change places show in the hex. Numbers are stored
// high byte first, and negative ones in two's complement: -2 becomes fffe. The sizes add up to
// 4+4+2+6+2+6+2+4 = 30 bytes plus 2 for the comment id, 32 in all.
TEST(MacFileModelTest, FinderInformationBlockInDiskOrder) {
  MacFileInfo info;
  MacFileInfo_Clear(&info);
  std::memcpy(info.fileType, "APPL", 4);
  std::memcpy(info.fileCreator, "ttxt", 4);
  info.finderFlags = 0x8142;
  info.locationV = -2;
  info.locationH = 0x0304;
  info.window = 0x0506;
  info.iconID = -3;
  info.reserved[0] = 0x0708;
  info.reserved[1] = 0x090A;
  info.reserved[2] = 0x0B0C;
  info.script = 0x0D;
  info.extendedFlags = 0x0E;
  info.commentID = 0x0F10;
  info.putAwayFolder = -5;
  uint8_t block[kFinderInfoSize];
  MacFileInfo_GetFinderInfo(info, block);
  EXPECT_EQ(Hex(block, sizeof block),
            "4150504c"  // type
            "74747874"  // creator
            "8142"      // flags
            "fffe"
            "0304"
            "0506"          // location V, H, window
            "fffd"          // icon
            "0708090a0b0c"  // reserved
            "0d"
            "0e"          // script, extended flags
            "0f10"        // comment id
            "fffffffb");  // put-away folder
  // Unpacking and packing again must give the same 32 bytes, so a field that one direction drops
  // or misplaces is caught. Two signed fields are also read directly: fffe has to come back as -2,
  // not as 65534.
  MacFileInfo back;
  MacFileInfo_Clear(&back);
  MacFileInfo_SetFinderInfo(&back, block);
  uint8_t again[kFinderInfoSize];
  MacFileInfo_GetFinderInfo(back, again);
  EXPECT_EQ(std::memcmp(block, again, sizeof block), 0);
  EXPECT_EQ(back.locationV, -2);
  EXPECT_EQ(back.putAwayFolder, -5);
  EXPECT_FALSE(FinderInfoIsZero(block));
}

// ---- Errors ----

TEST(MacFileModelTest, ErrnoMapping) {
  // Several causes share one code, and EINVAL, which has no closer match, gives the general -36.
  // EFBIG counts as a full disk (-34), which is what lets a file size limit play the full disk in
  // a later test.
  struct {
    int err;
    int code;
  } cases[] = {
      {ENOENT, -43}, {ENOTDIR, -43}, {EEXIST, -48}, {EACCES, -54}, {EPERM, -54},  {EROFS, -54},
      {ENOSPC, -34}, {EDQUOT, -34},  {EFBIG, -34},  {EIO, -36},    {EINVAL, -36}, {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MacErrorFromErrno(c.err), c.code) << strerror(c.err);
}

TEST_F(MacFileLayerTest, OperationsReportMacintoshCodes) {
  MacFileInfo info;
  MacFork fork = 0;
  EXPECT_EQ(MacFileAccess_GetInfo(P("missing"), &info), -43);
  EXPECT_EQ(MacFileAccess_OpenFork(P("missing"), kMacDataFork, kMacReadAccess, &fork), -43);
  EXPECT_EQ(MacFileAccess_OpenFork(P("missing"), kMacResourceFork, kMacWriteAccess, &fork), -43);
  // A failed open leaves the handle at 0, the value that the calls below refuse with -51.
  EXPECT_EQ(fork, 0);
  EXPECT_EQ(MacFileAccess_DeleteFile(P("missing")), -43);
  EXPECT_EQ(MacFileAccess_GetInfo(dir, &info), -43) << "a folder is no file";
  EXPECT_EQ(MacFileAccess_GetInfo(P("missing/x"), &info), -43);
  ASSERT_EQ(MacFileAccess_CreateFile(P("f"), kText, kTtxt), 0);
  EXPECT_EQ(MacFileAccess_CreateFile(P("f"), kText, kTtxt), -48);
  // Handle 0 and the wrong direction.
  char c;
  // Starts at a value no such read could give, so the 0 below proves that a failed read sets the
  // count too.
  uint64_t got = 7;
  EXPECT_EQ(MacFileAccess_ReadFork(0, &c, 1, &got), -51);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(MacFileAccess_WriteFork(0, "x", 1), -51);
  // CloseFork takes the handle's address because it sets the handle to 0 on success; a second
  // close is then refused like this one, not applied to a handle that may have been given out
  // again.
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), -51);
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacDataFork, kMacReadAccess, &fork), 0);
  EXPECT_EQ(MacFileAccess_WriteFork(fork, "x", 1), -54);
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
  EXPECT_EQ(fork, 0);
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacWriteAccess, &fork), 0);
  EXPECT_EQ(MacFileAccess_ReadFork(fork, &c, 1, &got), -54);
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
}

// mkdtemp makes the folder for its owner alone. Mode 0755 lets the other user pass through it, so
// the refusals below come from the file's 0444 and from the folder's missing write bit. Deleting
// needs write access to the folder, not to the file.
TEST_F(MacFileLayerTest, PermissionDeniedIsMinus54) {
  // As an unprivileged user, in a folder only root may write.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  Write("locked", "data");
  ASSERT_EQ(chmod(P("locked").c_str(), 0444), 0);
  auto unprivileged = [this] {
    // The group has to change first: once the user id is no longer root's, setgid would be
    // refused. Exit code 2 means the rights couldn't be dropped, for example when the tests don't
    // run as root; 1 means a call gave the wrong code.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
    MacFork fork = 0;
    bool ok = MacFileAccess_OpenFork(P("locked"), kMacDataFork, kMacWriteAccess, &fork) == -54 &&
              MacFileAccess_OpenFork(P("locked"), kMacResourceFork, kMacWriteAccess, &fork) == -54 &&
              MacFileAccess_CreateFile(P("new"), kText, kTtxt) == -54 && MacFileAccess_DeleteFile(P("locked")) == -54;
    return ok ? 0 : 1;
  };
  // Rights given up can't be taken back, so this runs in the child process that EXPECT_EXIT makes.
  // _Exit ends the child at once, without running destructors or the fixture's TearDown, so the
  // folder is still there for the parent.
  EXPECT_EXIT(std::_Exit(unprivileged()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MacFileLayerTest, DiskFullIsMinus34AndReplacementKeepsTheOldFile) {
  Write("doc", "old contents");
  WriteResourceFork("doc", "old resources");
  // The file and its sidecar in one string, so a single comparison later covers both.
  std::string before = Read("doc") + Read("._doc");
  auto decodeUntilFull = [this] {
    // Writes past the size limit fail with EFBIG, as on a full disk.
    vttest::LimitFileSize(1 << 20);
    MacReplacement* r = nullptr;
    if (MacFileAccess_BeginReplace(P("doc"), true, kText, kTtxt, &r) != 0) return 2;
    MacFork fork = 0;
    MacFileAccess_OpenFork(MacFileAccess_ReplacementPath(r), kMacDataFork, kMacWriteAccess, &fork);
    std::string chunk(64 << 10, 'n');
    int err = 0;
    // 32 chunks of 64 KiB are 2 MiB, twice the limit. Sixteen chunks fill 1 MiB exactly and the
    // seventeenth write fails, which ends the loop. A failed open above would show here as well,
    // as -51 in place of -34.
    for (int i = 0; i < 32 && !err; ++i) err = MacFileAccess_WriteFork(fork, chunk.data(), chunk.size());
    MacFileAccess_CloseFork(&fork);
    // A failed write doesn't clean up by itself; abandoning is what removes the temporary files.
    // The parent then looks at the same folder and must find only the old pair.
    MacFileAccess_AbandonReplace(r);
    return err == -34 ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(decodeUntilFull()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Read("doc") + Read("._doc"), before);
  EXPECT_EQ(Listing(), "._doc\ndoc\n") << "no temporary file left";
}

// ---- Sidecar ----

struct SidecarCase {
  const char* what;
  bool finderInfo;
  // The bytes handed to SetComment, not those kept: 300 are cut to 256.
  size_t commentBytes;
  size_t resourceBytes;
};

TEST_F(MacFileLayerTest, SidecarRoundTripsAndIndependentReaders) {
  const SidecarCase cases[] = {
      {"plain file", false, 0, 0},
      {"Finder information only", true, 0, 0},
      {"comment only", false, 40, 0},
      {"resource fork only", false, 0, 1000},
      {"everything, comment cut to 256", true, 300, 70000},
  };
  std::mt19937_64 rng(7);
  for (const SidecarCase& c : cases) {
    SCOPED_TRACE(c.what);
    // `c` is a reference into the array, so its distance from the start is the case's index: "f-0"
    // to "f-4". Each case thus has its own file and can't inherit a sidecar from the one before.
    std::string name = std::string("f-") + std::to_string(&c - cases);
    ASSERT_EQ(MacFileAccess_CreateFile(P(name), kZero, kZero), 0);
    Write(name, "data fork");
    // Metadata last, as a decoder applies it: SetInfo's creation and backup
    // dates are kept when the file has a sidecar by then.
    std::string comment(c.commentBytes, '\0');
    for (char& ch : comment) ch = static_cast<char>('a' + rng() % 26);
    ASSERT_EQ(MacFileAccess_SetComment(P(name), reinterpret_cast<const uint8_t*>(comment.data()), comment.size()), 0);
    std::string resource(c.resourceBytes, '\0');
    for (char& ch : resource) ch = static_cast<char>(rng());
    if (!resource.empty()) WriteResourceFork(name, resource);
    // Starts from what is stored and changes only some fields, so SetInfo gets back the rest as
    // the layer itself gave it.
    MacFileInfo info;
    ASSERT_EQ(MacFileAccess_GetInfo(P(name), &info), 0);
    if (c.finderInfo) {
      std::memcpy(info.fileType, "APPL", 4);
      std::memcpy(info.fileCreator, "MSWD", 4);
      info.finderFlags = 0x2100;
      info.locationV = 40;
      info.locationH = -8;
    }
    // The three dates differ from each other, so one stored in another's place is noticed.
    info.createDate = 3029529600u + 86400;  // 2000-01-02
    info.backupDate = 3029529600u + 3600;
    info.modifyDate = 3029529600u + 7200;
    ASSERT_EQ(MacFileAccess_SetInfo(P(name), info), 0);

    // Back through the layer.
    MacFileInfo back;
    ASSERT_EQ(MacFileAccess_GetInfo(P(name), &back), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.name), back.nameLength), name);
    EXPECT_EQ(back.dataForkLength, 9u);
    EXPECT_EQ(back.resourceForkLength, resource.size());
    EXPECT_EQ(ResourceFork(name), resource);
    uint8_t want[kFinderInfoSize], got[kFinderInfoSize];
    MacFileInfo_GetFinderInfo(info, want);
    MacFileInfo_GetFinderInfo(back, got);
    EXPECT_EQ(Hex(got, 32), Hex(want, 32));
    std::string kept = comment.substr(0, 256);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.comment), back.commentLength), kept);
    EXPECT_EQ(back.modifyDate, info.modifyDate) << "the file's own mtime";
    struct stat st;
    ASSERT_EQ(stat(P(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, UnixFromMacDate(info.modifyDate));

    bool sidecar = c.finderInfo || c.commentBytes || c.resourceBytes;
    ASSERT_EQ(Exists("._" + name), sidecar) << "a sidecar only when there is something to keep";
    // The plain file ends here. Without a sidecar there is nowhere to keep creation and backup
    // dates, so they aren't expected back.
    if (!sidecar) continue;
    EXPECT_EQ(back.createDate, info.createDate) << "the creation date is kept in the sidecar";
    EXPECT_EQ(back.backupDate, info.backupDate);
    EXPECT_EQ(Shell("file -b '" + P("._" + name) + "'"), "AppleDouble encoded Macintosh file\n");
    std::string header;
    auto entries = ParseWithPython(P("._" + name), &header);
    // The table has 4 entries even when some are empty: with only a comment, the resource fork
    // entry is still listed, with length 0. The checks below can therefore run alike for each case
    // that has a sidecar.
    EXPECT_EQ(header, "00051607 00020000 4");
    EXPECT_EQ(entries[9].head, Hex(want, 32));
    EXPECT_EQ(entries[4].length, kept.size());
    EXPECT_EQ(entries[4].sha256, Sha256Of(kept));
    EXPECT_EQ(entries[2].length, resource.size());
    EXPECT_EQ(entries[2].sha256, Sha256Of(resource));
    // Entry 8 holds 32-bit dates in the order creation, modification, backup, access, 8 hex digits
    // each. Creation is therefore at 0 and backup at 16. 86400 is 0x15180 and 3600 is 0xe10.
    EXPECT_EQ(entries[8].head.substr(0, 8), "00015180") << "creation date: 86400 s after 2000-01-01";
    EXPECT_EQ(entries[8].head.substr(16, 8), "00000e10") << "backup date: 3600 s after 2000-01-01";
  }
}

TEST_F(MacFileLayerTest, DatesAreUtcAndWithoutASidecarComeFromTheFileSystem) {
  // A zone hours away from UTC, so a conversion through local time would miss the expected dates
  // by those hours. tzset makes the C library take up the change.
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  Write("plain", "x");
  // utimensat takes the access time first and the modification time second, which is why the
  // smaller number is expected in accessDate.
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("plain").c_str(), times, 0), 0);
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(P("plain"), &info), 0);
  EXPECT_EQ(info.modifyDate, 1200000000u + 2082844800u);
  EXPECT_EQ(info.accessDate, 1000000000u + 2082844800u);
  EXPECT_EQ(info.backupDate, 0u);
  EXPECT_NE(info.createDate, 0u) << "birth time, or mtime where the file system has none";
  // A creation date alone is not worth a sidecar: it is not kept.
  info.createDate = 12345;
  ASSERT_EQ(MacFileAccess_SetInfo(P("plain"), info), 0);
  EXPECT_FALSE(Exists("._plain"));
  // The environment belongs to the whole process; tests that run later would otherwise inherit the
  // zone.
  unsetenv("TZ");
  tzset();
}

TEST_F(MacFileLayerTest, ForeignSidecarsAreRead) {
  // As macOS writes them: filler "Mac OS X", Finder information at 50 in a
  // 3760-byte entry carrying extended attributes, resource fork last; and a
  // sidecar with a short Finder-information entry before the comment, an
  // entry of another kind, and the resource fork's descriptor first.
  Write("mac", "data");
  Write("odd", "data");
  // In "odd" the data starts at 26 + 4 * 12 = 74: Finder information at 74, the comment at 84, the
  // entry of kind 77 at 89 and the resource fork at 104. The descriptors stand in another order,
  // so a reader must go by offset and id, not by position in the table.
  std::ofstream(dir + "/gen.py") << R"PY(
import struct, sys
d = sys.argv[1]
fi = b'TEXTttxt' + bytes([1, 0]) + bytes(22)
rsrc = bytes(range(256)) * 3
mac = struct.pack('>II16sH', 0x00051607, 0x00020000, b'Mac OS X        ', 2)
mac += struct.pack('>III', 9, 50, 3760) + struct.pack('>III', 2, 50 + 3760, len(rsrc))
mac += (fi + b'ATTR' + bytes(3760 - 36)) + rsrc
open(d + '/._mac', 'wb').write(mac)
odd = struct.pack('>II16sH', 0x00051607, 0x00020000, bytes(16), 4)
base = 26 + 4 * 12
odd += struct.pack('>III', 2, base + 30, 3) + struct.pack('>III', 9, base, 10)
odd += struct.pack('>III', 4, base + 10, 5) + struct.pack('>III', 77, base + 15, 15)
odd += b'APPLdttxt\x01' + b'hello' + b'X' * 15 + b'RSC'
open(d + '/._odd', 'wb').write(odd)
)PY";
  // Shell drops the exit status, so "ok" is printed only if the script ran through.
  ASSERT_EQ(Shell("python3 '" + dir + "/gen.py' '" + dir + "' && echo ok"), "ok\n");
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(P("mac"), &info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.fileType), 4), "TEXT");
  EXPECT_EQ(info.finderFlags, 0x0100);
  EXPECT_EQ(info.resourceForkLength, 768u);
  std::string rsrc;
  // The script wrote the values 0 to 255 three times; i & 0xFF rebuilds them, and a fork read from
  // a wrong offset wouldn't match.
  for (int i = 0; i < 768; ++i) rsrc += static_cast<char>(i & 0xFF);
  EXPECT_EQ(ResourceFork("mac"), rsrc);

  // Ten bytes reach just past the flags: "APPL", "dttx", then 't' and 0x01 as 0x7401. The comment
  // follows at once, so a reader that took 32 bytes regardless would put "he", 0x6865, into
  // locationV.
  ASSERT_EQ(MacFileAccess_GetInfo(P("odd"), &info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.fileType), 4), "APPL");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.fileCreator), 4), "dttx");
  EXPECT_EQ(info.finderFlags, 0x7401) << "the 10-byte entry ends after 't', 0x01";
  EXPECT_EQ(info.locationV, 0) << "a short entry never takes the next entry's bytes";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.comment), info.commentLength), "hello");
  EXPECT_EQ(ResourceFork("odd"), "RSC");
}

TEST_F(MacFileLayerTest, DamagedSidecarsAreErrorsNotGuesses) {
  // Header, one Finder-information entry at 38 (32 bytes), then the bytes.
  auto sidecar = [](uint32_t magic, uint32_t version, uint16_t count, std::vector<uint32_t> descriptors,
                    size_t dataBytes) {
    // Bytes 8 to 23, the filler, stay zero. Numbers go in high byte first.
    std::string s(26, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(magic >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>(version >> (24 - 8 * i));
    s[24] = static_cast<char>(count >> 8);
    s[25] = static_cast<char>(count);
    // `descriptors` is a flat list of id, offset and length in turn. It isn't checked against
    // `count`, so that a case can claim more entries than it has.
    for (uint32_t v : descriptors) {
      for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (24 - 8 * i));
    }
    return s + std::string(dataBytes, 'D');
  };
  // With one entry a file is 26 + 12 + 32 = 70 bytes. An entry at 38 of 33 bytes ends at 71, one
  // too far. 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits and would seem to fit, so the sum needs more
  // bits. With two entries the data starts at 50, so both resource forks lie within the file and
  // only their being two is wrong.
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than a header", std::string(20, '\0')},
      {"AppleSingle magic", sidecar(0x00051600, 0x00020000, 1, {9, 38, 32}, 32)},
      {"version 1", sidecar(0x00051607, 0x00010000, 1, {9, 38, 32}, 32)},
      {"descriptor table past the end", sidecar(0x00051607, 0x00020000, 200, {9, 38, 32}, 32)},
      {"entry past the end", sidecar(0x00051607, 0x00020000, 1, {2, 38, 33}, 32)},
      {"entry with a 32-bit wrap", sidecar(0x00051607, 0x00020000, 1, {2, 0xFFFFFFF0u, 0x20}, 32)},
      {"entry inside the header", sidecar(0x00051607, 0x00020000, 1, {9, 10, 20}, 32)},
      {"resource fork given twice", sidecar(0x00051607, 0x00020000, 2, {2, 50, 1, 2, 51, 1}, 32)},
  };
  Write("f", "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("._f", c.bytes);
    MacFileInfo info;
    EXPECT_EQ(MacFileAccess_GetInfo(P("f"), &info), -36);
    MacFork fork = 0;
    EXPECT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacReadAccess, &fork), -36);
    // Write access discards the old resource fork, yet it is refused too: the sidecar may also
    // hold a comment and Finder information, which would be lost in the rewrite.
    EXPECT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacWriteAccess, &fork), -36);
    EXPECT_EQ(MacFileAccess_SetComment(P("f"), reinterpret_cast<const uint8_t*>("c"), 1), -36)
        << "what cannot be read is never dropped by a rewrite";
    ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacDataFork, kMacReadAccess, &fork), 0) << "the data fork is fine";
    MacFileAccess_CloseFork(&fork);
    // None of the refused calls may have changed a byte.
    EXPECT_EQ(Read("._f"), c.bytes);
  }
  // A sidecar name that is a folder or a link is no sidecar.
  ASSERT_EQ(unlink(P("._f").c_str()), 0);
  // The link leads to a readable file that isn't AppleDouble. Following it would give -36, as in
  // the cases above; ResourceFork expects the open to succeed with an empty fork.
  ASSERT_EQ(symlink("/etc/passwd", P("._f").c_str()), 0);
  EXPECT_EQ(ResourceFork("f"), "");
}

// ---- Files with their sidecars ----

TEST_F(MacFileLayerTest, CreateDeleteAndRenameCarryTheSidecar) {
  // A sidecar left without its file does not pass to a new file.
  Write("._orphan", "stale");
  ASSERT_EQ(MacFileAccess_CreateFile(P("orphan"), kZero, kZero), 0);
  EXPECT_FALSE(Exists("._orphan"));
  ASSERT_EQ(MacFileAccess_CreateFile(P("doc"), kText, kTtxt), 0);
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(P("doc"), &info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.fileType), 8), "TEXTttxt");
  WriteResourceFork("doc", "resources");

  std::string renamed;
  // A slash is allowed in a Macintosh name but separates folders in a path, so it is stored as a
  // colon. `renamed` gets the whole new path, which the caller needs because the name may differ
  // from the one asked for.
  const std::string name = "report/2024";
  ASSERT_EQ(MacFileAccess_RenameFile(P("doc"), reinterpret_cast<const uint8_t*>(name.data()), name.size(), &renamed),
            0);
  EXPECT_EQ(renamed, P("report:2024"));
  EXPECT_FALSE(Exists("doc") || Exists("._doc"));
  EXPECT_EQ(ResourceFork("report:2024"), "resources");
  ASSERT_EQ(MacFileAccess_CreateFile(P("other"), kZero, kZero), 0);
  // A name already taken gives -48 and one that can't be a file name gives -37. Both are refused
  // before anything moves, so the fork is still found under the old name afterwards.
  EXPECT_EQ(MacFileAccess_RenameFile(P("report:2024"), reinterpret_cast<const uint8_t*>("other"), 5, &renamed), -48);
  EXPECT_EQ(MacFileAccess_RenameFile(P("report:2024"), reinterpret_cast<const uint8_t*>(".."), 2, &renamed), -37);
  EXPECT_EQ(ResourceFork("report:2024"), "resources");

  ASSERT_EQ(MacFileAccess_DeleteFile(P("report:2024")), 0);
  EXPECT_FALSE(Exists("report:2024") || Exists("._report:2024"));
  Write("._gone", "orphan");
  EXPECT_EQ(MacFileAccess_DeleteFile(P("gone")), -43);
  EXPECT_TRUE(Exists("._gone")) << "nothing but the file asked for is deleted";
}

TEST_F(MacFileLayerTest, ASidecarIsNoLessPrivateThanItsFile) {
  // A first sidecar takes the data file's reading and writing bits (and its
  // owner's always), owner and group; a sidecar written again keeps its own.
  auto attributes = [this](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(P(name).c_str(), &st), 0);
    return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  };
  auto mode = [](mode_t m) { return std::to_string(m); };
  // The sidecar's mode is the data file's with the execute bits removed and the owner's read and
  // write bits added: 0751 & 0666 is 0640, and 0200 and 0444 become 0600 and 0644 through the
  // added 0600.
  struct Case {
    mode_t data;
    mode_t sidecar;
  } cases[] = {{0600, 0600}, {0751, 0640}, {0200, 0600}, {0444, 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(mode(c.data));
    Write("doc", "data");
    ASSERT_EQ(chmod(P("doc").c_str(), c.data), 0);
    // Giving a file to another owner needs root. The ids need no matching account, since only
    // numbers are compared.
    ASSERT_EQ(chown(P("doc").c_str(), 4242, 4343), 0);
    ASSERT_EQ(MacFileAccess_SetComment(P("doc"), reinterpret_cast<const uint8_t*>("note"), 4), 0);
    EXPECT_EQ(attributes("._doc"), mode(c.sidecar) + " 4242:4343");
    // The sidecar gets a mode of its own, which in three of the four cases differs from the one it
    // was made with. The two rewrites that follow, one through a fork's close and one through
    // SetComment, must both keep it.
    ASSERT_EQ(chmod(P("._doc").c_str(), 0640), 0);
    WriteResourceFork("doc", "resources");
    ASSERT_EQ(MacFileAccess_SetComment(P("doc"), reinterpret_cast<const uint8_t*>("other"), 5), 0);
    EXPECT_EQ(attributes("._doc"), mode(0640) + " 4242:4343");
    // Removes the sidecar as well, so the next case makes a first sidecar again.
    ASSERT_EQ(MacFileAccess_DeleteFile(P("doc")), 0);
  }
}

TEST_F(MacFileLayerTest, AResourceForkWrittenOverTheSidecarBeingReadLeavesTheReaderAlone) {
  // Decoding the AppleDouble file "._doc" into "doc": the new sidecar takes
  // the name of the file still being read.
  Write("doc", "data");
  std::string input(5000, 'i');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  WriteResourceFork("doc", input);
  std::string original = Read("._doc");
  MacFork in = 0, out = 0;
  // Opened as a data fork, the sidecar is read as an ordinary file, headers included.
  ASSERT_EQ(MacFileAccess_OpenFork(P("._doc"), kMacDataFork, kMacReadAccess, &in), 0);
  char first[100];
  uint64_t got = 0;
  ASSERT_EQ(MacFileAccess_ReadForkFully(in, first, sizeof first, &got), 0);
  // The close below stores a new sidecar while `in` is still 100 bytes into the old one. The
  // reader must go on with the old bytes, so the new sidecar has to be a new file that takes over
  // the name; rewriting the old one in place would change what `in` reads.
  ASSERT_EQ(MacFileAccess_OpenFork(P("doc"), kMacResourceFork, kMacWriteAccess, &out), 0);
  ASSERT_EQ(MacFileAccess_WriteFork(out, "new", 3), 0);
  ASSERT_EQ(MacFileAccess_CloseFork(&out), 0);
  std::string rest(original.size() - sizeof first, '\0');
  ASSERT_EQ(MacFileAccess_ReadForkFully(in, rest.data(), rest.size(), &got), 0);
  EXPECT_EQ(std::string(first, sizeof first) + rest, original);
  // The two reads together took exactly the original length, so one more byte must meet the end.
  EXPECT_EQ(MacFileAccess_ReadFork(in, first, 1, &got), -39);
  MacFileAccess_CloseFork(&in);
  EXPECT_EQ(ResourceFork("doc"), "new");
}

TEST_F(MacFileLayerTest, ResourceForkAccessModes) {
  Write("f", "data");
  WriteResourceFork("f", "0123456789");
  MacFork fork = 0;
  // Read and write keeps the bytes; write alone starts empty.
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacReadWriteAccess, &fork), 0);
  // Writing two bytes at 4 replaces '4' and '5' and leaves what follows; the length stays 10.
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 4), 0);
  ASSERT_EQ(MacFileAccess_WriteFork(fork, "xy", 2), 0);
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 0), 0);
  char buf[16];
  uint64_t got = 0;
  ASSERT_EQ(MacFileAccess_ReadFork(fork, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "0123xy6789");
  EXPECT_EQ(ResourceFork("f"), "0123456789") << "stored when closed";
  ASSERT_EQ(MacFileAccess_CloseFork(&fork), 0);
  EXPECT_EQ(ResourceFork("f"), "0123xy6789");
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacWriteAccess, &fork), 0);
  // Starts at 9 so that the 0 below has to come from the call.
  uint64_t length = 9;
  EXPECT_EQ(MacFileAccess_ForkLength(fork, &length), 0);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(MacFileAccess_CloseFork(&fork), 0);
  EXPECT_FALSE(Exists("._f")) << "an empty resource fork and nothing else: no sidecar";
  EXPECT_EQ(Listing(), "f\n");
}

TEST_F(MacFileLayerTest, KeepingWriteAccessAndForkLengths) {
  // Keeping write access opens a fork for writing only, with its bytes;
  // SetForkLength cuts or extends it and leaves the position alone.
  Write("f", "0123456789");
  WriteResourceFork("f", "abcdefghij");
  // The same steps run on both kinds, as the data fork changes the file directly and the resource
  // fork is stored on closing, yet callers must see the same behaviour.
  for (MacForkKind kind : {kMacDataFork, kMacResourceFork}) {
    MacFork fork = 0;
    ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kind, kMacKeepingWriteAccess, &fork), 0);
    uint64_t length = 0, got = 0;
    EXPECT_EQ(MacFileAccess_ForkLength(fork, &length), 0);
    EXPECT_EQ(length, 10u);
    char c;
    EXPECT_EQ(MacFileAccess_ReadFork(fork, &c, 1, &got), -54);
    // Traced on the data fork: cut to 4 it is "0123"; the position is still 0, so "XY" gives
    // "XY23"; extended to 6 it gains two zero bytes.
    ASSERT_EQ(MacFileAccess_SetForkLength(fork, 4), 0);
    ASSERT_EQ(MacFileAccess_WriteFork(fork, "XY", 2), 0);
    ASSERT_EQ(MacFileAccess_SetForkLength(fork, 6), 0);
    EXPECT_EQ(MacFileAccess_ForkLength(fork, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
  }
  // The length is given because the expected text contains zero bytes, where a plain literal would
  // end.
  EXPECT_EQ(Read("f"), std::string("XY23\0\0", 6));
  EXPECT_EQ(ResourceFork("f"), std::string("XYcd\0\0", 6));
  // Lengths past the fork's limit, forks open for reading only and handle 0
  // are refused.
  MacFork fork = 0;
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacWriteAccess, &fork), 0);
  // A refused length leaves the fork usable and empty, as write access opened it; setting 2
  // afterwards gives just two zero bytes.
  EXPECT_EQ(MacFileAccess_SetForkLength(fork, kSidecarResourceMax + 1), -34);
  EXPECT_EQ(MacFileAccess_SetForkLength(fork, 2), 0);
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
  EXPECT_EQ(ResourceFork("f"), std::string(2, '\0'));
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacDataFork, kMacReadAccess, &fork), 0);
  EXPECT_EQ(MacFileAccess_SetForkLength(fork, 0), -54);
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
  EXPECT_EQ(MacFileAccess_SetForkLength(0, 0), -51);
  EXPECT_EQ(Read("f"), std::string("XY23\0\0", 6));
}

TEST_F(MacFileLayerTest, ForkHandlesAreNeverZeroAndReadsEnd) {
  Write("f", "abc");
  // With descriptor 0 free, the next file opened gets it.
  int saved = dup(0);
  close(0);
  MacFork fork = 0;
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacDataFork, kMacReadAccess, &fork), 0);
  EXPECT_NE(fork, 0);
  char buf[8];
  uint64_t got = 0;
  // Asking for more than is left is no error as long as some bytes come: 8 asked, 3 given, code 0.
  // ReadForkFully is stricter: from position 1 only "bc" is left, so it gives those 2 bytes and
  // -39.
  EXPECT_EQ(MacFileAccess_ReadFork(fork, buf, 8, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(MacFileAccess_ReadFork(fork, buf, 8, &got), -39) << "at the end: an error, not an endless 0";
  EXPECT_EQ(got, 0u);
  // A fork open for reading can't be moved past its end. One open for writing can, which the test
  // of resource forks past 2 GiB relies on.
  EXPECT_EQ(MacFileAccess_SetForkPosition(fork, 10), -39);
  EXPECT_EQ(MacFileAccess_SetForkPosition(fork, 1), 0);
  EXPECT_EQ(MacFileAccess_ReadForkFully(fork, buf, 5, &got), -39);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
  dup2(saved, 0);
  close(saved);
  // A resource fork the file does not have opens empty.
  ASSERT_EQ(MacFileAccess_OpenFork(P("f"), kMacResourceFork, kMacReadAccess, &fork), 0);
  EXPECT_NE(fork, 0);
  EXPECT_EQ(MacFileAccess_ReadFork(fork, buf, 8, &got), -39);
  EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
}

// ---- Names ----

TEST(MacFileNamesTest, NamesFromFilesStayInTheirFolder) {
  // Names come as bytes with a length, so a zero byte inside is seen and refused; the case with
  // one passes its length, 3, as the literal alone would end at "a". 255 bytes is the longest name
  // taken. "._Read Me" is refused because it is where the sidecar of "Read Me" would go.
  struct {
    std::string name;
    int code;
    // A null pointer means the name is expected unchanged. The empty strings of the refused names
    // aren't compared.
    const char* leaf;
  } cases[] = {
      {"Read Me", 0, "Read Me"},
      {"a/b", 0, "a:b"},
      {"../../etc/passwd", 0, "..:..:etc:passwd"},
      {"...", 0, "..."},
      {"", -37, ""},
      {".", -37, ""},
      {"..", -37, ""},
      {"._Read Me", -37, ""},
      {std::string("a\0b", 3), -37, ""},
      {std::string(255, 'n'), 0, nullptr},
      {std::string(256, 'n'), -37, ""},
  };
  for (const auto& c : cases) {
    std::string leaf;
    EXPECT_EQ(MacFileAccess_CheckName(reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size(), &leaf), c.code)
        << c.name;
    if (c.code == 0) {
      EXPECT_EQ(leaf, c.leaf ? c.leaf : c.name);
    }
  }
}

// ---- Safe replacement ----

TEST_F(MacFileLayerTest, ReplacementTakesEffectOnlyWhenCommitted) {
  Write("doc", "old data");
  WriteResourceFork("doc", "old resources");
  std::string oldData = Read("doc"), oldSidecar = Read("._doc");
  // Writes both forks to the replacement path, then ends `r` in one of two ways, commit or
  // abandon; it isn't used after either. The result is the commit's code, or 0 when abandoned.
  auto decode = [&](bool commit, const std::string& resource) {
    MacReplacement* r = nullptr;
    EXPECT_EQ(MacFileAccess_BeginReplace(P("doc"), true, kText, kTtxt, &r), 0);
    const std::string& path = MacFileAccess_ReplacementPath(r);
    // rfind limited to position 0 asks whether the path starts with the folder.
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << "written beside the file";
    MacFork fork = 0;
    EXPECT_EQ(MacFileAccess_OpenFork(path, kMacDataFork, kMacWriteAccess, &fork), 0);
    EXPECT_EQ(MacFileAccess_WriteFork(fork, "new data", 8), 0);
    EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
    // The replacement gets a sidecar of its own, under its temporary name. Commit therefore has
    // two files to put in place and abandon has two to remove, which the listings below check.
    EXPECT_EQ(MacFileAccess_OpenFork(path, kMacResourceFork, kMacWriteAccess, &fork), 0);
    EXPECT_EQ(MacFileAccess_WriteFork(fork, resource.data(), resource.size()), 0);
    EXPECT_EQ(MacFileAccess_CloseFork(&fork), 0);
    EXPECT_EQ(Read("doc"), oldData) << "the old file stays until the commit";
    if (commit) return MacFileAccess_CommitReplace(r);
    MacFileAccess_AbandonReplace(r);
    return 0;
  };
  // A failed decode: the old file and its sidecar as they were, nothing else.
  decode(false, "new resources");
  EXPECT_EQ(Read("doc"), oldData);
  EXPECT_EQ(Read("._doc"), oldSidecar);
  EXPECT_EQ(Listing(), "._doc\ndoc\n");
  // A verified one replaces both.
  ASSERT_EQ(decode(true, "new resources"), 0);
  EXPECT_EQ(Read("doc"), "new data");
  EXPECT_EQ(ResourceFork("doc"), "new resources");
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(P("doc"), &info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.fileType), 8), "TEXTttxt");
  EXPECT_EQ(Listing(), "._doc\ndoc\n");
}

TEST_F(MacFileLayerTest, ReplacementWithoutAResourceForkDropsTheOldSidecar) {
  Write("doc", "old");
  WriteResourceFork("doc", "old resources");
  MacReplacement* r = nullptr;
  ASSERT_EQ(MacFileAccess_BeginReplace(P("doc"), true, kZero, kZero, &r), 0);
  // Nothing was written, so the new file is empty and has no sidecar. The old one must go all the
  // same, or the old resources would appear to belong to the new file.
  ASSERT_EQ(MacFileAccess_CommitReplace(r), 0);
  EXPECT_EQ(Read("doc"), "");
  EXPECT_EQ(Listing(), "doc\n");
}

TEST_F(MacFileLayerTest, ReplacementThatMayNotReplace) {
  Write("doc", "keep me");
  MacReplacement* r = nullptr;
  EXPECT_EQ(MacFileAccess_BeginReplace(P("doc"), false, kText, kTtxt, &r), -48);
  // When the start is refused `r` stays null, so there is nothing to abandon.
  EXPECT_EQ(r, nullptr);
  ASSERT_EQ(mkdir(P("folder").c_str(), 0755), 0);
  EXPECT_EQ(MacFileAccess_BeginReplace(P("folder"), true, kText, kTtxt, &r), -48) << "a folder is never replaced";
  // A file that appears while decoding wins.
  ASSERT_EQ(MacFileAccess_BeginReplace(P("late"), false, kText, kTtxt, &r), 0);
  Write("late", "arrived meanwhile");
  // Permission to replace is checked again at the commit, because the name was free when the
  // replacement began. The listing shows that a failed commit also removes its temporary file; no
  // abandon follows it.
  EXPECT_EQ(MacFileAccess_CommitReplace(r), -48);
  EXPECT_EQ(Read("late"), "arrived meanwhile");
  EXPECT_EQ(Listing(), "doc\nfolder\nlate\n");
  // Without a file there, a sidecar left behind gives way to the new one.
  Write("._fresh", "stale");
  ASSERT_EQ(MacFileAccess_BeginReplace(P("fresh"), false, kZero, kZero, &r), 0);
  ASSERT_EQ(MacFileAccess_CommitReplace(r), 0);
  EXPECT_TRUE(Exists("fresh"));
  EXPECT_FALSE(Exists("._fresh"));
}

// ---- Lengths past 2 and 4 GiB (sparse files) ----

TEST_F(MacFileLayerTest, DataForksPast4GiB) {
  int fd = open(P("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Extending the file this way leaves a hole that takes up almost no disk space; only the last
  // four bytes are really written.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(5 * kGiB)), 0);
  ASSERT_EQ(pwrite(fd, "tail", 4, static_cast<off_t>(5 * kGiB - 4)), 4);
  close(fd);
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(P("big"), &info), 0);
  // Cut to 32 bits, 5 GiB would become 1 GiB, so a length kept too narrowly anywhere on the way
  // shows here.
  EXPECT_EQ(info.dataForkLength, 5 * kGiB);
  MacFork fork = 0;
  ASSERT_EQ(MacFileAccess_OpenFork(P("big"), kMacDataFork, kMacReadAccess, &fork), 0);
  uint64_t length = 0, got = 0;
  ASSERT_EQ(MacFileAccess_ForkLength(fork, &length), 0);
  EXPECT_EQ(length, 5 * kGiB);
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 5 * kGiB - 4), 0);
  char buf[8];
  ASSERT_EQ(MacFileAccess_ReadFork(fork, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "tail");
  MacFileAccess_CloseFork(&fork);
  // Writing at 3 GiB.
  ASSERT_EQ(MacFileAccess_OpenFork(P("big"), kMacDataFork, kMacReadWriteAccess, &fork), 0);
  // 3 GiB is past what a signed 32-bit offset can hold. The position is set again before reading
  // because the write moved it 3 bytes on.
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 3 * kGiB), 0);
  ASSERT_EQ(MacFileAccess_WriteFork(fork, "mid", 3), 0);
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 3 * kGiB), 0);
  ASSERT_EQ(MacFileAccess_ReadFork(fork, buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, got), "mid");
  MacFileAccess_CloseFork(&fork);
}

TEST_F(MacFileLayerTest, ResourceForksPast2GiB) {
  Write("big", "data");
  MacFork fork = 0;
  ASSERT_EQ(MacFileAccess_OpenFork(P("big"), kMacResourceFork, kMacWriteAccess, &fork), 0);
  // The fork is still empty, so this moves past its end; the bytes skipped read as zeros later.
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 3 * kGiB), 0);
  ASSERT_EQ(MacFileAccess_WriteFork(fork, "tail", 4), 0);
  // One byte is left before the limit and two are written. The write is refused whole: the length
  // found afterwards is still 3 GiB + 4, so not even the byte that would have fitted was added.
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, kSidecarResourceMax - 1), 0);
  EXPECT_EQ(MacFileAccess_WriteFork(fork, "xy", 2), -34) << "past what AppleDouble's 32-bit offsets reach";
  ASSERT_EQ(MacFileAccess_CloseFork(&fork), 0);
  MacFileInfo info;
  ASSERT_EQ(MacFileAccess_GetInfo(P("big"), &info), 0);
  EXPECT_EQ(info.resourceForkLength, 3 * kGiB + 4);
  std::string header;
  // Only the length is compared; for an entry this long the parser prints "large" and computes no
  // digest.
  auto entries = ParseWithPython(P("._big"), &header);
  EXPECT_EQ(entries[2].length, 3 * kGiB + 4);
  ASSERT_EQ(MacFileAccess_OpenFork(P("big"), kMacResourceFork, kMacReadAccess, &fork), 0);
  uint64_t length = 0, got = 0;
  ASSERT_EQ(MacFileAccess_ForkLength(fork, &length), 0);
  EXPECT_EQ(length, 3 * kGiB + 4);
  // Starts two bytes before the text, so the read covers the edge of the hole: two zero bytes,
  // then "tail", 6 of the 16 asked for.
  ASSERT_EQ(MacFileAccess_SetForkPosition(fork, 3 * kGiB - 2), 0);
  char buf[16];
  ASSERT_EQ(MacFileAccess_ReadFork(fork, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), std::string("\0\0tail", 6));
  MacFileAccess_CloseFork(&fork);
}

}  // namespace
