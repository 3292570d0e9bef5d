// The shared layer through the host, in the test-only MacLayerProbe: the
// step machines with Buffer, Bind and ProcessBoundBlock, the FolderItem part
// of MacFileAccess, and a constructor hook fetching its event handler.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestHost.h"

namespace vttest {
namespace {

// Methods are called by their declaration text, and an Integer parameter is passed as int64_t.
// This is why the tests write counts as int64_t{100} and not as a plain 100, which would be an
// int.
const char kRead[] = "Read(count as Integer) as String";
const char kEOF[] = "EOF() as Boolean";
const char kProcess[] = "ProcessBoundBlock()";
const char kBind[] = "Bind(writer as IBlockWriter)";

// The stream StepProbeEncoder delivers: "PROBE", the body length (8 bytes,
// big-endian), the body, "END".
std::string Expected(int64_t length, std::vector<size_t>* sections = nullptr) {
  std::string s = "PROBE";
  // The shift takes the highest byte first: 5000 is 0x1388, so the last two of the eight bytes are
  // 0x13 and 0x88.
  for (int i = 7; i >= 0; --i) s += static_cast<char>(length >> (8 * i));
  // The cast keeps the low byte, so the body starts 7, 138, 13 (269 - 256). As 131 is odd, 256
  // bytes pass before the pattern repeats, and a lost, doubled or shifted piece shows in the
  // comparison.
  for (int64_t i = 0; i < length; ++i) s += static_cast<char>(i * 131 + 7);
  // The offsets where the sections end: 5 + 8 for the header, then the body, then the three bytes
  // of "END". A length of 5000 gives 13, 5013 and 5016.
  if (sections) *sections = {13, static_cast<size_t>(13 + length), static_cast<size_t>(16 + length)};
  return s + "END";
}

// A program's block writer that logs every WriteBlock count.
struct CountingData {
  // The instance data holds plain pointers; Counting_Hook allocates the two logs and
  // Counting_Destructor deletes them. The Buffer property below reads and writes this first field
  // directly.
  REALobject buffer;
  std::vector<int64_t>* counts;
  std::string* bytes;
};
REALclassDefinition CountingClass{};
// The offset is looked up at each call because SetUp clears and registers CountingClass again for
// every test. It is usable only once the class is registered.
CountingData* C(REALobject o) {
  return reinterpret_cast<CountingData*>(reinterpret_cast<char*>(o) + CountingClass.dataOffset);
}
void Counting_Hook(REALobject o) { *C(o) = {nullptr, new std::vector<int64_t>, new std::string}; }
void Counting_Destructor(REALobject o) {
  // The instance gives up its Buffer itself, since the property is direct access to the field and
  // has no setter code of its own that could do so.
  Host::current().unlockObject(C(o)->buffer);
  delete C(o)->counts;
  delete C(o)->bytes;
}
void Counting_WriteBlock(REALobject o, int64_t count) {
  C(o)->counts->push_back(count);
  std::string all = Host::current().memoryBlockBytes(Object::Share(C(o)->buffer));
  // Only the first count bytes belong to this call; the rest of the block may be left from earlier
  // ones. A count of 0 adds nothing here but is still logged above, which the tests rely on.
  C(o)->bytes->append(all, 0, static_cast<size_t>(count));
}
int64_t Counting_LastError(REALobject) { return 0; }
PluginPropertyRecord CountingProperties[] = {
    {.name = "Buffer",
     .type = "MemoryBlock",
     .flags = 4,
     .getter = REALDirectAccess(),
     .setter = REALDirectAccess(),
     .param = offsetof(CountingData, buffer)},
};
// Both methods serve the IBlockWriter interface named in SetUp. An entry added here or in
// CountingProperties also needs the matching count changed there.
PluginMethodRecord CountingMethods[] = {
    {reinterpret_cast<REALproc>(Counting_WriteBlock), nullptr, "WriteBlock(count as Integer)", 4, 0, nullptr},
    {reinterpret_cast<REALproc>(Counting_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
};

int64_t Triple(REALobject, int64_t x) { return 3 * x; }

class MacLayerProbeTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133"});
    // A failed load ends SetUp here, and the test body is then not run, so no test meets a missing
    // probe class.
    ASSERT_TRUE(host->load(MAC_LAYER_PROBE_PATH)) << Problems();
    // The definition is a global that outlives each test, so whatever the previous registration
    // left in it is cleared before it is filled again.
    CountingClass = REALclassDefinition{};
    CountingClass.version = 13;
    CountingClass.name = "CountingWriter";
    CountingClass.dataSize = sizeof(CountingData);
    CountingClass.constructor = Counting_Hook;
    CountingClass.destructor = Counting_Destructor;
    CountingClass.properties = CountingProperties;
    CountingClass.propertyCount = 1;
    CountingClass.methods = CountingMethods;
    CountingClass.methodCount = 2;
    CountingClass.interfaces = "IBlockWriter";
    // Registration comes last, when all fields are set. The definition and its tables have static
    // storage, so pointers to them stay valid for the whole test.
    host->registerClass(&CountingClass);
  }

  Object Encoder(int64_t length, const Object& buffer = Object()) {
    return host->create("StepProbeEncoder", "Constructor(bodyLength as Integer,buffer as MemoryBlock)", length, buffer);
  }

  // A CountingWriter on `buffer`, bound to a new encoder (in *encoder) of
  // `length` body bytes that shares the buffer.
  Object BoundCountingWriter(const Object& buffer, int64_t length, Object* encoder) {
    Object writer = host->newInstance("CountingWriter");
    writer.set("Buffer", buffer);
    *encoder = Encoder(length, buffer);
    // The writer already has the shared block when it is bound, so the first block the encoder
    // processes can be read from it.
    encoder->call(kBind, writer);
    return writer;
  }
};

TEST_F(MacLayerProbeTest, ReadsOfAnySizeGiveTheStreamAndNeverSpanSections) {
  std::vector<size_t> sections;
  const std::string expected = Expected(5000, &sections);
  // The fixed seed makes the random counts the same on each run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  for (int64_t count : {int64_t{1}, int64_t{7}, int64_t{4096}, int64_t{-1}}) {
    SCOPED_TRACE(count);
    Object enc = Encoder(5000);
    std::string got;
    while (!enc.call<bool>(kEOF)) {
      // A count of -1 stands for a new random size from 1 to 3000 at each read.
      int64_t ask = count > 0 ? count : static_cast<int64_t>(rng() % 3000 + 1);
      std::string piece = enc.call<String>(kRead, ask).bytes();
      ASSERT_LE(static_cast<int64_t>(piece.size()), ask);
      // An empty piece before EOF would keep this loop running for ever, so the assertion leaves
      // the test.
      ASSERT_FALSE(piece.empty()) << "progress until EOF";
      for (size_t boundary : sections) {
        // A piece may end at a boundary but not cross it. With reads of 7 the first piece covers
        // bytes 0 to 6, and the second may bring at most 6 bytes, up to the header's end at 13.
        EXPECT_FALSE(got.size() < boundary && got.size() + piece.size() > boundary) << "spans a section end";
      }
      got += piece;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(enc.call<String>(kRead, int64_t{100}).bytes(), "") << "after the end";
  }
  // Into the Buffer, at several Buffer sizes.
  for (int64_t size : {1, 7, 4096}) {
    Object buffer = host->memoryBlock(size);
    Object enc = Encoder(5000, buffer);
    std::string got;
    while (!enc.call<bool>(kEOF)) {
      int64_t n = enc.call<int64_t>("ReadBlock() as Integer");
      // ReadBlock fills the block from its start and returns how many bytes are new; those after n
      // are not part of this piece.
      got += host->memoryBlockBytes(buffer).substr(0, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, expected) << size;
    EXPECT_EQ(enc.call<int64_t>("EncodeBlock() as Integer"), 0);
  }
}

TEST_F(MacLayerProbeTest, ReadCountsOfZeroLessOrHuge) {
  Object enc = Encoder(10);
  for (int64_t count : {int64_t{0}, int64_t{-5}, INT64_MIN}) {
    String s = enc.call<String>(kRead, count);
    // Such counts give an empty string, not nil, and must not move the stream on: the next read
    // still expects the whole 13-byte header.
    EXPECT_FALSE(s.isNil());
    EXPECT_EQ(s.bytes(), "") << count;
  }
  // Only what the section holds is made, not a string of 2^62 bytes.
  EXPECT_EQ(enc.call<String>(kRead, int64_t{1} << 62).bytes(), Expected(10).substr(0, 13));
  // The header has been read, so this call stands at the body and gets its 10 bytes without the
  // "END" that follows.
  EXPECT_EQ(enc.call<String>("Encode(count as Integer) as String", INT64_MAX).size(), 10u);
}

TEST_F(MacLayerProbeTest, BoundWriterSharingTheBuffer) {
  Object buffer = host->memoryBlock(int64_t{100}), enc;
  Object writer = BoundCountingWriter(buffer, 1000, &enc);
  while (!enc.call<bool>(kEOF)) enc.call(kProcess);
  // The loop stops as soon as EOF is true, so one more call is needed to see the end passed on as
  // WriteBlock(0).
  enc.call(kProcess);
  // This reference points into the writer's own data. It stays valid through the rebinding below
  // because the variable writer still holds the object.
  const std::vector<int64_t>& counts = *C(writer.get())->counts;
  EXPECT_EQ(*C(writer.get())->bytes, Expected(1000));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 0) << "WriteBlock(0) after the end";
  EXPECT_EQ(counts.front(), 13) << "the header section alone";

  // Rebinding releases the first writer; nil binds a writer that does nothing.
  Object enc2 = Encoder(50, buffer);
  enc2.call(kBind, writer);
  enc2.call(kBind, Object());
  while (!enc2.call<bool>(kEOF)) enc2.call(kProcess);
  // The count is still the 0 from the first encoder. Had enc2 gone on feeding this writer, its
  // loop would have ended on a piece with bytes in it.
  EXPECT_EQ(counts.back(), 0) << "nothing reached the unbound writer";
}

TEST_F(MacLayerProbeTest, EncoderDrivesDecoderThroughOneBuffer) {
  for (int64_t size : {1, 7, 4096}) {
    Object buffer = host->memoryBlock(size);
    Object enc = Encoder(3000, buffer);
    Object dec = host->create("StepProbeDecoder", "Constructor(buffer as MemoryBlock)", buffer);
    // Both objects were made with the same block, so what the encoder leaves there is what the
    // decoder reads. With a size of 1, even the 8-byte length reaches the decoder one byte at a
    // time.
    enc.call(kBind, dec);
    while (!enc.call<bool>(kEOF)) enc.call(kProcess);
    EXPECT_TRUE(dec.call<bool>("Complete() as Boolean")) << size;
    EXPECT_EQ(dec.call<int64_t>("LastError() as Integer"), 0);
    EXPECT_EQ(dec.call<String>("Body() as String").bytes(), Expected(3000).substr(13, 3000));
  }
}

TEST_F(MacLayerProbeTest, DecoderTakesChunksSplitAnywhere) {
  const std::string stream = Expected(777);
  std::mt19937_64 rng(11);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, size_t{0}}) {
    Object dec = host->create("StepProbeDecoder", "Constructor(buffer as MemoryBlock)", Object());
    for (size_t at = 0; at < stream.size();) {
      // A chunk of 0 means random sizes from 1 to 40. The minimum keeps the last piece inside the
      // stream: 793 bytes in sevens make 113 full pieces and one of 2.
      size_t n = std::min(stream.size() - at, chunk ? chunk : static_cast<size_t>(rng() % 40 + 1));
      dec.call("Write(data as String)", Str(stream.substr(at, n)));
      at += n;
    }
    dec.call("Decode(data as String)", String());  // nil feeds nothing
    EXPECT_TRUE(dec.call<bool>("Complete() as Boolean")) << chunk;
    EXPECT_EQ(dec.call<int64_t>("LastError() as Integer"), 0);
    EXPECT_EQ(dec.call<String>("Body() as String").bytes(), stream.substr(13, 777));
  }
}

TEST_F(MacLayerProbeTest, BufferProperty) {
  Object enc = Encoder(5);
  Object first = enc.get<Object>("Buffer");
  EXPECT_EQ(host->memoryBlockBytes(first).size(), 4096u) << "nil gives a new 4096-byte MemoryBlock";
  EXPECT_EQ(enc.get<Object>("Buffer").get(), first.get()) << "the same MemoryBlock each time";
  enc.set("Buffer", first);  // the block held, set again
  EXPECT_EQ(enc.get<Object>("Buffer").get(), first.get());
  Object mine = host->memoryBlock(int64_t{64});
  enc.set("Buffer", mine);
  EXPECT_EQ(enc.get<Object>("Buffer").get(), mine.get());
  enc.set("Buffer", Object());
  // The variable mine keeps its block alive, so a new block cannot have the same address and the
  // comparison is sound.
  EXPECT_NE(enc.get<Object>("Buffer").get(), mine.get());
  EXPECT_EQ(host->memoryBlockBytes(enc.get<Object>("Buffer")).size(), 4096u);
}

TEST_F(MacLayerProbeTest, BufferResizedBetweenCallsIsReadAfresh) {
  // The program grows and shrinks the shared block between calls (growing
  // moves its bytes): every call uses the block as it is then.
  Object buffer = host->memoryBlock(int64_t{16}), enc;
  Object writer = BoundCountingWriter(buffer, 20000, &enc);
  int64_t sizes[] = {16, 100000, 3, 5000, 1, 70000};
  for (int i = 0; !enc.call<bool>(kEOF); ++i) {
    // The size changes only between calls, never during one. An address or size remembered from an
    // earlier call would show as wrong bytes in the comparison below.
    buffer.set<int64_t>("Size", sizes[i % 6]);
    enc.call(kProcess);
  }
  EXPECT_EQ(*C(writer.get())->bytes, Expected(20000));
  for (int64_t count : *C(writer.get())->counts) EXPECT_LE(count, 100000);
}

TEST_F(MacLayerProbeTest, WriteBlockTakesNoMoreThanTheBuffer) {
  // The whole stream for a 3-byte body is 19 bytes. These 8 are "PROBE" and the first three bytes
  // of the length, so the cut falls inside a field.
  Object buffer = host->memoryBlock(Expected(3).substr(0, 8));
  Object dec = host->create("StepProbeDecoder", "Constructor(buffer as MemoryBlock)", buffer);
  // Neither -1 nor 0 may take anything. If one did, the decoder would be out of step and the
  // checks at the end would fail.
  dec.call("WriteBlock(count as Integer)", int64_t{-1});
  dec.call("WriteBlock(count as Integer)", int64_t{0});
  dec.call("WriteBlock(count as Integer)", int64_t{1} << 40);  // the Buffer's 8 bytes only
  dec.call("Write(data as String)", Str(Expected(3).substr(8)));
  EXPECT_TRUE(dec.call<bool>("Complete() as Boolean"));
  EXPECT_EQ(dec.call<String>("Body() as String").bytes(), Expected(3).substr(13, 3));
  EXPECT_EQ(dec.call<int64_t>("LastError() as Integer"), 0);
}

TEST_F(MacLayerProbeTest, ConstructorHookFetchesTheSubclassHandler) {
  // Static storage keeps the definition and its handler table in place after registration; the
  // assignment below starts it from zero if the test is repeated.
  static REALclassDefinition sub{};
  sub = REALclassDefinition{};
  sub.version = 13;
  sub.name = "TripleProbe";
  sub.superName = "EventProbe";
  static const vthost::EventHandlerRecord kHandlers[] = {
      {"OnValue(x as Integer) as Integer", reinterpret_cast<REALproc>(Triple)}};
  host->registerClass(&sub, kHandlers);
  EXPECT_EQ(host->newInstance("TripleProbe").call<int64_t>("Fire(x as Integer) as Integer", int64_t{5}), 15);
  // Without a handler Fire gives -1, while the subclass above gives 3 * 5, so the two results show
  // whose handler was fetched.
  EXPECT_EQ(host->newInstance("EventProbe").call<int64_t>("Fire(x as Integer) as Integer", int64_t{5}), -1);
}

class MacFileProbeTest : public MacLayerProbeTest {
 protected:
  void SetUp() override {
    MacLayerProbeTest::SetUp();
    char tmpl[] = "/tmp/vt-macprobe-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, and
    // dir is set only after it succeeds.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    MacLayerProbeTest::TearDown();
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  }
  Object Child(const Object& folder, const std::string& name, int64_t* err) {
    return host->callShared<Object>("MacFileProbe",
                                    "ChildFile(folder as FolderItem,name as String,ByRef err as Integer) as FolderItem",
                                    folder, Str(name), err);
  }
  std::string PathOf(const Object& f) {
    return host->callShared<String>("MacFileProbe", "PathOf(f as FolderItem) as String", f).bytes();
  }
  std::string dir;
};

TEST_F(MacFileProbeTest, FilesNamedByFilesStayInTheFolder) {
  Object folder = host->folderItem(dir);
  // Starting at 1 makes the 0 below prove that the call wrote err.
  int64_t err = 1;
  Object f = Child(folder, "Q3/Q4 report", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(PathOf(f), dir + "/Q3:Q4 report");
  for (const char* bad : {"..", ".", "", "._Q3", "x\0y"}) {
    // A C string ends at its first zero byte, so the name with one inside is built again with its
    // length of 3; otherwise only "x" would be tested.
    std::string name = bad[0] == 'x' ? std::string("x\0y", 3) : bad;
    err = 0;
    EXPECT_TRUE(Child(folder, name, &err).isNil()) << name;
    EXPECT_EQ(err, -37) << name;
  }
  EXPECT_TRUE(Child(Object(), "a", &err).isNil());
  EXPECT_EQ(err, -43);
  // The slash becomes a colon here too, so "../escape" is one odd name beside f and not a path to
  // the parent folder.
  Object sibling = host->callShared<Object>(
      "MacFileProbe", "SiblingFile(f as FolderItem,name as String,ByRef err as Integer) as FolderItem", f,
      Str("../escape"), &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(PathOf(sibling), dir + "/..:escape");
  EXPECT_EQ(PathOf(Object()), "");
}

TEST_F(MacFileProbeTest, RenameThroughTheFolderItemTakesTheSidecar) {
  // Each stream is a temporary that closes at the end of its statement, so the bytes are in the
  // files before any rename.
  std::ofstream(dir + "/draft") << "data";
  std::ofstream(dir + "/._draft") << "sidecar";
  std::ofstream(dir + "/taken") << "other";
  Object f = host->folderItem(dir + "/draft");
  const char kRename[] = "RenameFile(f as FolderItem,name as String) as Integer";
  // The refusal must leave draft where it was, since the next rename starts from the same
  // FolderItem and succeeds.
  EXPECT_EQ(host->callShared<int64_t>("MacFileProbe", kRename, f, Str("taken")), -48);
  EXPECT_EQ(host->callShared<int64_t>("MacFileProbe", kRename, f, Str("../out")), 0);
  EXPECT_EQ(f.get<String>("Name").bytes(), "..:out") << "the FolderItem names the renamed file";
  EXPECT_EQ(access((dir + "/..:out").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir + "/._..:out").c_str(), F_OK), 0);
  EXPECT_NE(access((dir + "/._draft").c_str(), F_OK), 0);
  EXPECT_EQ(host->callShared<int64_t>("MacFileProbe", kRename, f, Str("._x")), -37);
  Object missing = host->folderItem(dir + "/missing");
  EXPECT_EQ(host->callShared<int64_t>("MacFileProbe", kRename, missing, Str("y")), -43);
}

}  // namespace
}  // namespace vttest
