// The host's BinaryStream and the program stream classes that tests hand to
// plug-ins as sources and sinks.
#include "TestHost.h"

namespace vttest {
namespace {

TEST_F(HostTest, BinaryStreamWritesReadsAndFails) {
  Object bs = host->binaryStream("abcdef");
  EXPECT_EQ(bs.get<int64_t>("Length"), 6);
  EXPECT_EQ(bs.call<String>("Read(count as Integer) as String", int64_t{4}).bytes(), "abcd");
  EXPECT_FALSE(bs.get<bool>("EOF"));
  // Writing at the position overwrites, then grows the stream.
  bs.call("Write(data as String)", Str("XYZ"));
  EXPECT_EQ(host->binaryStreamBytes(bs), "abcdXYZ");
  EXPECT_EQ(bs.get<int64_t>("Position"), 7);
  EXPECT_TRUE(bs.get<bool>("EOF"));
  bs.set<int64_t>("Position", 1);
  EXPECT_EQ(bs.call<String>("Read(count as Integer) as String", int64_t{100}).bytes(), "bcdXYZ");
  EXPECT_EQ(bs.get<int64_t>("LastErrorCode"), 0);

  // A failing stream keeps nothing and says why; the plug-ins read the code
  // through REALGetPropValueInteger.
  host->failBinaryStreamWrites(bs, 28);
  bs.call("Write(data as String)", Str("lost"));
  EXPECT_EQ(host->binaryStreamBytes(bs), "abcdXYZ");
  auto getInteger =
      reinterpret_cast<RBBoolean (*)(REALobject, const char*, RBInteger*)>(host->resolve("REALGetPropValueInteger"));
  RBInteger code = 0;
  ASSERT_TRUE(getInteger(bs.get(), "LastErrorCode", &code));
  EXPECT_EQ(code, 28);

  bs.call("Close()");
  EXPECT_EQ(bs.call<String>("Read(count as Integer) as String", int64_t{1}).bytes(), "");
  EXPECT_THROW(host->binaryStreamBytes(host->memoryBlock(int64_t{1})), vthost::CallError);
}

TEST_F(HostTest, ProgramReaderCanServeMoreThanAsked) {
  vthost::RegisterProgramClasses(*host);
  Object r = vthost::NewStreamReader(*host, "0123456789");
  EXPECT_EQ(r.call<String>("Read(Count as Integer) as String", int64_t{2}).bytes(), "01");
  vthost::SetStreamReaderExtra(r, 3);
  EXPECT_EQ(r.call<String>("Read(Count as Integer) as String", int64_t{2}).bytes(), "23456");
  EXPECT_EQ(r.call<String>("Read(Count as Integer) as String", int64_t{0}).bytes(), "789");
}

// Forgetting released handles frees them; a late release is still caught.
TEST(HostAccountingForget, LateReleaseAfterForgettingIsReported) {
  Host host;
  auto unlock = reinterpret_cast<void (*)(REALstring)>(host.resolve("REALUnlockString"));
  REALstring s = host.str("gone").release();
  unlock(s);
  host.forgetReleasedHandles();
  EXPECT_EQ(host.leakReport(), "");
  unlock(s);
  ASSERT_EQ(host.overReleases().size(), 1u);
  EXPECT_EQ(host.overReleases()[0], "release of an unknown string handle");
}

}  // namespace
}  // namespace vttest
