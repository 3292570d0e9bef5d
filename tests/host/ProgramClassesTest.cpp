// The program stream classes that tests hand to plug-ins, called by their
// declarations as a plug-in would.
#include "TestHost.h"

namespace vttest {
namespace {

// Drives the stream reader and writer through their declared method signatures, with set piece
// sizes and a set error. The fixture loads the plug-in and then registers the stream classes,
// before a test makes any object.
constexpr const char* kRead = "Read(Count as Integer) as String";

class ProgramClassesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Load({"Formary133"});
    vthost::RegisterProgramClasses(*host);
  }
};

TEST_F(ProgramClassesTest, ReaderServesPiecesAsAskedOrCarelessly) {
  const struct {
    // A chunk of 0 gives what is asked, a positive one caps it, so 3 turns a request for 4 into
    // "abc", and a negative one sets the size itself.
    int64_t chunk, ask;
    std::vector<std::string> pieces;
  } cases[] = {
      {0, 4, {"abcd", "efgh", "ij", ""}},
      {3, 4, {"abc", "def", "ghi", "j"}},
      {-6, 2, {"abcdef", "ghij", ""}},  // answers 6 bytes whatever is asked
  };
  for (const auto& c : cases) {
    Object r = vthost::NewStreamReader(*host, "abcdefghij", c.chunk);
    EXPECT_TRUE(host->implements(host->findClass("TestStreamReader"), "IStreamReader"));
    // Reads continue where the last one stopped, so the order of the pieces matters. At the end a
    // read gives an empty string.
    for (const std::string& piece : c.pieces) EXPECT_EQ(r.call<String>(kRead, c.ask).bytes(), piece) << c.chunk;
    EXPECT_TRUE(r.call<bool>("EOF() as Boolean"));
  }
}

TEST_F(ProgramClassesTest, WriterCollectsOrFails) {
  Object w = vthost::NewStreamWriter(*host);
  w.call("Write(data as String)", Str("ab"));
  w.call("Write(data as String)", Str("c"));
  EXPECT_EQ(vthost::StreamWriterBytes(w), "abc");
  EXPECT_EQ(vthost::StreamWriterPieces(w), (std::vector<size_t>{2, 1}));
  // Once an error is set, a write stores nothing: "d" is lost and the bytes stay "abc".
  vthost::SetStreamWriterError(w, 5);
  w.call("Write(data as String)", Str("d"));
  EXPECT_EQ(w.call<int64_t>("LastError() as Integer"), 5);
  EXPECT_EQ(vthost::StreamWriterBytes(w), "abc");
}

}  // namespace
}  // namespace vttest
