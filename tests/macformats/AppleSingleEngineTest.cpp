// The AppleSingle engine (VTAppleSingle) through the host, as a program
// uses it: a subclass implementing its events. Its output is checked
// against the format's layout built in the test, against `file`, and by
// decoding it again.
#include <functional>
#include <string>
#include <vector>

#include "AppleSingleSupport.h"
#include "FileSizeLimit.h"
#include "TestHost.h"

namespace vttest {
namespace {

using namespace apple;

const char kSetLocation[] = "SetLocation(f as FolderItem)";

// What the program's handlers saw, and what they do besides.
struct Events {
  std::string written;
  std::vector<int64_t> pieces;
  std::vector<int64_t> status;
  std::vector<std::string> offered;  // OnNameIsKnown: the path offered ("" for nil)
  std::vector<bool> offeredSingle;
  // What OnWriteEncoded returns to the engine. One test sets it to a large value to show that
  // encoding still succeeds.
  int64_t writeResult = 0;
  std::function<void(const Object& self, int64_t value)> onStatus;
  std::function<void(const Object& self)> onName;
};
// The handlers are plain functions with no context argument, so they reach the running test's
// records through this pointer. It is set in SetUp and cleared in TearDown, and the handlers may
// run only in between.
Events* gEvents = nullptr;

int64_t OnWriteEncoded(REALobject, REALstring buffer, int64_t count) {
  gEvents->written += String::Share(buffer).bytes();
  // The count is kept apart from the bytes, so a test can check how the output was divided as well
  // as what it holds.
  gEvents->pieces.push_back(count);
  return gEvents->writeResult;
}
void OnStatus(REALobject self, int64_t value) {
  gEvents->status.push_back(value);
  // The value is recorded before the hook runs. A hook that calls Abort therefore leaves the value
  // that triggered it as the last entry.
  if (gEvents->onStatus) gEvents->onStatus(Object::Share(self), value);
}
void OnNameIsKnown(REALobject self, REALobject outFile, RBBoolean single) {
  // The path is taken during the event, before the hook can replace the location, so it is the
  // engine's own proposal.
  gEvents->offered.push_back(outFile ? Object::Share(outFile).get<String>("NativePath").bytes() : "");
  gEvents->offeredSingle.push_back(single != 0);
  if (gEvents->onName) gEvents->onName(Object::Share(self));
}

REALclassDefinition RecordingClass{}, QuietClass{};

class AppleSingleEngineTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The plugin is loaded first because both classes below name its AppleSingle class as their
    // parent.
    Load({"VTAppleSingle"});
    static const vthost::EventHandlerRecord kAll[] = {
        {"OnWriteEncoded(buffer as String,count as Integer) as Integer", reinterpret_cast<REALproc>(OnWriteEncoded)},
        {"OnStatus(Value as Integer)", reinterpret_cast<REALproc>(OnStatus)},
        {"OnNameIsKnown(outFile as FolderItem,bAppleSingle as Boolean)", reinterpret_cast<REALproc>(OnNameIsKnown)},
    };
    RecordingClass = REALclassDefinition{.version = 13, .name = "RecordingAppleSingle", .superName = "AppleSingle"};
    host->registerClass(&RecordingClass, kAll);
    // A program that follows progress but takes no encoded bytes.
    static const vthost::EventHandlerRecord kQuiet[] = {kAll[1], kAll[2]};
    QuietClass = REALclassDefinition{.version = 13, .name = "QuietAppleSingle", .superName = "AppleSingle"};
    host->registerClass(&QuietClass, kQuiet);
    // The pointer refers to the member, so a test may assign a fresh Events to it in mid-run
    // without setting the pointer again.
    gEvents = &events;
  }
  void TearDown() override {
    gEvents = nullptr;
    HostTest::TearDown();
  }

  Object Engine(const char* cls = "RecordingAppleSingle") { return host->newInstance(cls); }
  // An empty path stands for a nil FolderItem, which is how the tests leave out the input or the
  // output.
  Object Item(const std::string& path) { return path.empty() ? Object() : host->folderItem(path); }
  // The default creator is shorter than four characters and the default type is longer, so an
  // ordinary call exercises both padding and cutting: "ab" becomes "ab  " and "ASingle" becomes
  // "ASin".
  int64_t Encode(const Object& engine, const std::string& in, const std::string& out, bool single,
                 const std::string& creator = "ab", const std::string& type = "ASingle") {
    return engine.call<int64_t>(kEngineEncode, Item(in), Item(out), single, Str(creator), Str(type));
  }
  int64_t Decode(const Object& engine, const std::string& path) {
    return engine.call<int64_t>(kEngineDecode, Item(path));
  }

  Events events;
  TempDir tmp;
};

TEST_F(AppleSingleEngineTest, EncodesTheFormatsLayoutToFilesAndEvents) {
  std::string src = tmp.sub("src"), enc = tmp.sub("enc");
  for (const MacFile& f : Fixtures()) {
    std::string in = WriteMacFile(src, f);
    for (bool single : {true, false}) {
      SCOPED_TRACE(f.name.substr(0, 20) + (single ? " AppleSingle" : " AppleDouble"));
      const std::string expected = ExpectedEncoding(f, single, CreateDateOf(f, in));
      std::string out = enc + "/" + f.name.substr(0, 20) + (single ? ".as" : ".ad");

      events = Events{};
      // The access date comes from the clock during encoding and cannot be predicted. It is left
      // out of the byte comparison and checked against the times just before and just after the
      // call.
      uint32_t before = MacDateOfUnix(time(nullptr));
      ASSERT_EQ(Encode(Engine(), in, out, single), 0);
      std::string file = ReadFile(out);
      EXPECT_TRUE(SameBytes(WithoutAccessDate(file), expected));
      // The dates entry holds four 4-byte values: creation, modification, backup and access. The
      // last one starts 12 bytes in.
      uint32_t access = GetBE32(file, ParseApple(file).find(kDates)->offset + 12);
      EXPECT_GE(access, ToAppleDate(before));
      EXPECT_LE(access, ToAppleDate(MacDateOfUnix(time(nullptr))));
      EXPECT_EQ(Shell("file -b '" + out + "'"),
                single ? "AppleSingle encoded Macintosh file\n" : "AppleDouble encoded Macintosh file\n");
      // The output gets the type and creator given, padded with spaces.
      EXPECT_EQ(ReadBack(out).finderInfo.substr(0, 8), "ASinab  ");
      ASSERT_FALSE(events.status.empty());
      EXPECT_EQ(events.status.back(), 100);
      // Progress may repeat a value but must not go back.
      for (size_t i = 1; i < events.status.size(); ++i) EXPECT_LE(events.status[i - 1], events.status[i]);
      EXPECT_TRUE(events.written.empty());

      // Without fOut the same bytes reach OnWriteEncoded, piece by piece; its
      // result is not used.
      events = Events{};
      events.writeResult = int64_t{1} << 40;
      ASSERT_EQ(Encode(Engine(), in, "", single), 0);
      EXPECT_TRUE(SameBytes(WithoutAccessDate(events.written), expected));
      // The fixed part comes first: the 26-byte header, then 12 bytes for each descriptor.
      // AppleSingle has six descriptors (72 bytes), AppleDouble has five (60) as it carries no
      // data fork. The name is cut to 63 bytes, and three 16-byte pieces follow.
      std::vector<int64_t> pieces = {
          26, single ? 72 : 60, static_cast<int64_t>(std::min<size_t>(f.name.size(), 63)), 16, 16, 16};
      if (!f.comment.empty()) pieces.push_back(static_cast<int64_t>(f.comment.size()));
      for (const std::string* fork : {&f.rsrc, single ? &f.data : nullptr}) {
        if (!fork) continue;
        // A fork goes out in pieces of at most 1024 bytes. One of 2500 bytes gives 1024, 1024, 452
        // and the closing 0; an empty fork gives just the 0.
        for (size_t at = 0; at < fork->size(); at += 1024) {
          pieces.push_back(static_cast<int64_t>(std::min<size_t>(1024, fork->size() - at)));
        }
        pieces.push_back(0);  // every fork ends with an empty piece
      }
      EXPECT_EQ(events.pieces, pieces);
      // One report per fork piece and a last 100; with nothing to copy, 100.
      EXPECT_EQ(events.status.size(), pieces.size() - (f.comment.empty() ? 6 : 7) + 1);
      EXPECT_EQ(events.status.back(), 100);
      if (f.rsrc.empty() && (!single || f.data.empty())) {
        for (int64_t s : events.status) EXPECT_EQ(s, 100);
      }
    }
  }
}

TEST_F(AppleSingleEngineTest, DecodeRestoresWhatEncodeCarried) {
  std::string src = tmp.sub("src"), enc = tmp.sub("enc");
  for (const MacFile& f : Fixtures()) {
    std::string in = WriteMacFile(src, f);
    for (bool single : {true, false}) {
      SCOPED_TRACE(f.name.substr(0, 20) + (single ? " AppleSingle" : " AppleDouble"));
      std::string encoded = tmp.sub(single ? "single" : "double") + "/encoded";
      // Encode stores at most 63 bytes of the name, so a longer fixture name comes back cut, and
      // the decoded file has to be looked for under the cut name.
      std::string name = f.name.substr(0, 63);
      ASSERT_EQ(Encode(Engine(), in, encoded, single), 0);
      events = Events{};
      ASSERT_EQ(Decode(Engine(), encoded), 0);
      // With no location chosen by the handler, Decode puts its output in the folder of the
      // encoded file, under the name stored inside.
      std::string out = encoded.substr(0, encoded.rfind('/') + 1) + name;
      EXPECT_EQ(events.offered, std::vector<std::string>{out});
      EXPECT_EQ(events.offeredSingle, std::vector<bool>{single});
      EXPECT_EQ(events.status.back(), 100);

      ExpectRestored(out, f, single);
      // The next round uses the same paths, and Encode refuses an output that already exists with
      // -48, so both folders must go first.
      ASSERT_EQ(std::system(("rm -rf '" + tmp.path() + "/single' '" + tmp.path() + "/double'").c_str()), 0);
    }
  }
}

TEST_F(AppleSingleEngineTest, WithoutOutputOrHandlerNothingIsWritten) {
  std::string in = WriteMacFile(tmp.path(), Fixtures()[1]);
  // The plain class has no handlers at all, so it adds nothing to the events. The status list
  // checked below comes from the quiet class alone.
  EXPECT_EQ(Encode(Engine("AppleSingle"), in, "", true), 0);
  EXPECT_EQ(Encode(Engine("QuietAppleSingle"), in, "", true), 0);
  // With nowhere to send the bytes there are no reports for fork pieces, just the closing 100.
  EXPECT_EQ(events.status, std::vector<int64_t>{100});
  EXPECT_EQ(ListDir(tmp.path()), (std::vector<std::string>{"._Report Q3", "Report Q3"}));
}

TEST_F(AppleSingleEngineTest, ArgumentsThatNameNoUsableFile) {
  std::string in = WriteMacFile(tmp.path(), Fixtures()[0]);
  WriteFile(tmp.path() + "/taken", "x");
  WriteFile(tmp.path() + "/._orphan", "sidecar without its file");
  Object engine = Engine();
  // A nil input, a missing one and a folder all give -43. For the output, -48 covers a file that
  // exists, one whose sidecar exists, and the input itself.
  EXPECT_EQ(Encode(engine, "", tmp.path() + "/out", true), -43);
  EXPECT_EQ(Encode(engine, tmp.path() + "/missing", tmp.path() + "/out", true), -43);
  EXPECT_EQ(Encode(engine, tmp.path(), tmp.path() + "/out", true), -43) << "a folder";
  EXPECT_EQ(Encode(engine, in, tmp.path() + "/taken", true), -48);
  EXPECT_EQ(Encode(engine, in, tmp.path() + "/orphan", true), -48) << "its sidecar would be written over";
  EXPECT_EQ(Encode(engine, in, in, true), -48);
  EXPECT_EQ(Decode(engine, ""), -43);
  EXPECT_EQ(Decode(engine, tmp.path() + "/missing"), -43);
  EXPECT_EQ(Decode(engine, in), -1) << "not AppleSingle";
  // The refusals must come before anything is written, so both files still hold their old content.
  EXPECT_EQ(ReadFile(tmp.path() + "/._orphan"), "sidecar without its file");
  EXPECT_EQ(ReadFile(tmp.path() + "/taken"), "x");
}

TEST_F(AppleSingleEngineTest, AbortStopsTheWorkAndTheNextCallStartsAfresh) {
  MacFile f = Fixtures()[5];  // 200 KB data, 70 KB resources
  std::string in = WriteMacFile(tmp.sub("src"), f), enc = tmp.sub("enc");
  events.onStatus = [](const Object& self, int64_t value) {
    // The fork data goes out in more than 260 pieces, each well under one percent of the whole.
    // Progress therefore passes through 10 itself, and the first value that meets this condition
    // is exactly 10.
    if (value >= 10) self.call("Abort");
  };
  Object engine = Engine();
  EXPECT_EQ(Encode(engine, in, enc + "/big.as", true), 1);
  EXPECT_EQ(events.status.back(), 10) << "no report after the abort, and no 100";
  // The partial output stays on disk after an abort; removing it is left to the caller.
  EXPECT_LT(ReadFile(enc + "/big.as").size(), f.data.size());

  // The flag does not outlive the call: encode and decode again in full.
  events = Events{};
  // Both the partial file and its sidecar have to go, since either one would make the next Encode
  // return -48.
  ASSERT_EQ(std::system(("rm '" + enc + "/big.as' '" + enc + "/._big.as'").c_str()), 0);
  EXPECT_EQ(Encode(engine, in, enc + "/big.as", true), 0);
  // Abort is called here while no work is running. The Decode that follows must still finish,
  // which shows that a call clears the flag when it starts and not just when it ends.
  engine.call("Abort");
  EXPECT_EQ(Decode(engine, enc + "/big.as"), 0);
  EXPECT_TRUE(SameBytes(ReadBack(enc + "/big.bin").data, f.data));

  // Abort during Decode leaves what was written and returns -2.
  ASSERT_EQ(std::system(("rm '" + enc + "/big.bin' '" + enc + "/._big.bin'").c_str()), 0);
  events = Events{};
  events.onStatus = [](const Object& self, int64_t value) {
    if (value >= 20) self.call("Abort");
  };
  EXPECT_EQ(Decode(engine, enc + "/big.as"), -2);
  EXPECT_EQ(events.status.back(), 20);
  EXPECT_LT(ReadFile(enc + "/big.bin").size(), f.data.size());
}

TEST_F(AppleSingleEngineTest, NameIsKnownMayPutTheOutputElsewhere) {
  MacFile f = Fixtures()[1];
  std::string enc = tmp.sub("enc"), other = tmp.sub("other");
  std::string encoded = enc + "/encoded";
  ASSERT_EQ(Encode(Engine(), WriteMacFile(tmp.sub("src"), f), encoded, true), 0);

  // A file of that name exists: -1, unless the handler chooses another.
  WriteFile(enc + "/" + f.name, "already here");
  // No hook is set yet, so the engine's own proposal stands and collides with the existing file.
  EXPECT_EQ(Decode(Engine(), encoded), -1);
  EXPECT_EQ(ReadFile(enc + "/" + f.name), "already here");
  Object engine = Engine();
  events.onName = [this, other](const Object& self) {
    // The hook sets the location twice. The last one wins, and the first must leave no file
    // behind.
    self.call(kSetLocation, host->folderItem(other + "/renamed"));
    self.call(kSetLocation, host->folderItem(other + "/renamed again"));  // the offered item is let go
  };
  EXPECT_EQ(Decode(engine, encoded), 0);
  EXPECT_EQ(ReadBack(other + "/renamed again").rsrc, f.rsrc);
  EXPECT_FALSE(Exists(other + "/renamed"));

  // Nil after the event: -37.
  events.onName = [](const Object& self) { self.call(kSetLocation, Object()); };
  EXPECT_EQ(Decode(engine, encoded), -37);
}

TEST_F(AppleSingleEngineTest, NamesFromTheFileStayInItsFolder) {
  struct Case {
    std::string name;
    int64_t result;
    std::string created;  // the file Decode makes in the folder, "" for none
  };
  // A slash in a stored name becomes a colon, so "../../escape" turns into one file name inside
  // the folder. Names that are ".", ".." or start with "._", or that contain a zero byte, are
  // refused with -37. The zero-byte case passes its length of 8 explicitly, because a plain
  // literal would end at the zero.
  const Case cases[] = {
      {"../../escape", 0, "..:..:escape"},
      {"a/b", 0, "a:b"},
      {"..", -37, ""},
      {".", -37, ""},
      {"._sidecar", -37, ""},
      {std::string("nul\0byte", 8), -37, ""},
      {std::string(80, 'x'), 0, std::string(63, 'x')},
  };
  std::string root = tmp.path(), folder = tmp.sub("in");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder + "/encoded",
              BuildApple(kSingleMagic, {{kName, c.name}, {kFinder, std::string(32, '\0')}, {kData, "payload"}}));
    events = Events{};
    EXPECT_EQ(Decode(Engine(), folder + "/encoded"), c.result);
    EXPECT_EQ(ListDir(root), std::vector<std::string>{"in"}) << "nothing outside the folder";
    // The complete listing is compared, so a stray sidecar or a leftover from a refused name would
    // fail as well as a wrongly named output.
    std::vector<std::string> expected = {"encoded"};
    if (!c.created.empty()) expected.push_back(c.created);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(folder), expected);
    if (!c.created.empty()) {
      EXPECT_EQ(ReadFile(folder + "/" + c.created), "payload");
    }
    // A refused name still reaches the handler (as nil), which may choose.
    EXPECT_EQ(events.offered, std::vector<std::string>{c.created.empty() ? "" : folder + "/" + c.created});
    if (!c.created.empty()) {
      // The output is removed so that the next case starts from a folder holding just the input.
      ASSERT_EQ(std::remove((folder + "/" + c.created).c_str()), 0);
    }
  }
  // A refused name does not end the decoding by itself. The event comes first, and a location set
  // there replaces the missing proposal.
  events.onName = [this, folder](const Object& self) { self.call(kSetLocation, host->folderItem(folder + "/chosen")); };
  WriteFile(folder + "/encoded", BuildApple(kSingleMagic, {{kName, ".."}, {kData, "payload"}}));
  EXPECT_EQ(Decode(Engine(), folder + "/encoded"), 0);
  EXPECT_EQ(ReadFile(folder + "/chosen"), "payload");
}

TEST_F(AppleSingleEngineTest, DecodingASidecarNeverWritesOverIt) {
  // "._notes" is an AppleDouble file whose name entry says "notes": the
  // output's sidecar would be the input itself.
  std::string folder = tmp.path();
  std::string sidecar = BuildApple(
      kDoubleMagic, {{kName, "notes"}, {kFinder, FinderInfo("TEXT", "ttxt", 0)}, {kRsrc, std::string(5000, 'r')}});
  WriteFile(folder + "/._notes", sidecar);
  // The plain file does not exist yet, so the refusal rests on the sidecar alone. The second
  // attempt adds the plain file, and the result is the same.
  EXPECT_EQ(Decode(Engine(), folder + "/._notes"), -1);
  EXPECT_EQ(ReadFile(folder + "/._notes"), sidecar);
  EXPECT_FALSE(Exists(folder + "/notes"));
  WriteFile(folder + "/notes", "data fork");
  EXPECT_EQ(Decode(Engine(), folder + "/._notes"), -1);
  EXPECT_EQ(ReadFile(folder + "/._notes"), sidecar);
  EXPECT_EQ(ReadFile(folder + "/notes"), "data fork");

  // Decoded elsewhere it gives the resource fork and Finder information.
  std::string other = tmp.sub("restored");
  // A location in another folder has a different sidecar path, so the input is no longer in the
  // way and the same file decodes.
  events.onName = [this, other](const Object& self) { self.call(kSetLocation, host->folderItem(other + "/notes")); };
  EXPECT_EQ(Decode(Engine(), folder + "/._notes"), 0);
  OnDisk back = ReadBack(other + "/notes");
  EXPECT_EQ(back.rsrc, std::string(5000, 'r'));
  EXPECT_EQ(back.finderInfo.substr(0, 8), "TEXTttxt");
  EXPECT_EQ(ReadFile(folder + "/._notes"), sidecar);
}

TEST_F(AppleSingleEngineTest, WriteFailuresAreReported) {
  // Writes past the file size limit fail with EFBIG, as on a full disk.
  MacFile f;
  f.name = "large";
  f.data = std::string(3 << 20, 'd');
  std::string in = WriteMacFile(tmp.sub("src"), f), enc = tmp.sub("enc");
  // This copy is made before any limit applies, so the Decode below has a complete input and can
  // fail only while writing its output.
  ASSERT_EQ(Encode(Engine(), in, enc + "/whole.as", true), 0);
  auto limited = [&](const std::function<int64_t()>& work) {
    // The limit holds for the whole process. EXPECT_EXIT runs its statement in a child process, so
    // the limit never reaches this one or the later tests.
    LimitFileSize(1 << 20);
    // The 3 MB data fork cannot fit under the 1 MB limit, so the work must stop with -34. The
    // child reports that as exit code 0, and any other result as 1.
    return work() == -34 ? 0 : 1;
  };
  EXPECT_EXIT(std::_Exit(limited([&] { return Encode(Engine(), in, enc + "/cut.as", true); })),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(limited([&] { return Decode(Engine(), enc + "/whole.as"); })), ::testing::ExitedWithCode(0),
              "");
}

class AppleSingleOldHostTest : public HostTest {
 protected:
  // Just below 5.5, the version the engine asks for.
  double HostVersion() const override { return 5.4; }
};

TEST_F(AppleSingleOldHostTest, TheEngineNeedsHost55AndTheStreamsDoNot) {
  Load({"Formary133", "VTAppleSingle", "VTAppleSingleEnc", "VTAppleSingleDec"});
  // The load itself succeeds on the older host; the plugin simply registers nothing.
  EXPECT_TRUE(RegistrationNames(*host, "VTAppleSingle").empty());
  EXPECT_EQ(RegistrationNames(*host, "VTAppleSingleEnc"), std::vector<std::string>{"AppleSingleEncoderStream"});
  EXPECT_EQ(RegistrationNames(*host, "VTAppleSingleDec"), std::vector<std::string>{"AppleSingleDecoderStream"});
}

}  // namespace
}  // namespace vttest
