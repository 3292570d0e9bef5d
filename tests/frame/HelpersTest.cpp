// The common helpers, as a deliverable carries them (through FrameProbe).
#include "TestHost.h"

namespace vttest {
namespace {

// Loads the probe for each test, so the helpers are reached the way a program would call them: as
// shared methods found by their declaration.
class HelpersTest : public HostTest {
 protected:
  void SetUp() override {
    // The base SetUp goes first, as the next line already uses host.
    HostTest::SetUp();
    ASSERT_TRUE(host->load(FRAME_PROBE_PATH)) << Problems();
  }
  // The declaration text picks the method, while R and A come from the C++ call. Callers therefore
  // write int64_t{0} and not 0 for an Integer, so that the argument has the 64-bit width the
  // declaration stands for.
  template <class R, class... A>
  R Probe(const char* declaration, const A&... args) {
    return host->callShared<R>("FrameProbe", declaration, args...);
  }
};

TEST_F(HelpersTest, CreateMemoryBlockLooksTheConstructorUpOnce) {
  Object empty = Probe<Object>("CreateBlock(size as Integer) as MemoryBlock", int64_t{0});
  ASSERT_FALSE(empty.isNil());
  EXPECT_EQ(empty.get<int64_t>("Size"), 0);
  Object block = Probe<Object>("CreateBlock(size as Integer) as MemoryBlock", int64_t{100});
  EXPECT_EQ(host->memoryBlockBytes(block), std::string(100, '\0'));
  // Two blocks were created above, yet the constructor was looked up once. A helper that searched
  // on each call would give 2 here.
  EXPECT_EQ(host->objectMethodLookups("Constructor(bytes as Integer)"), 1);

  void* address = Probe<void*>("BlockAddress(b as MemoryBlock) as Ptr", block);
  EXPECT_NE(address, nullptr);
  EXPECT_EQ(Probe<void*>("BlockAddress(b as MemoryBlock) as Ptr", block), address);
  // Counted after two conversions of the same block and before the nil one, so the 1 shows that
  // the second call reused the first lookup.
  EXPECT_EQ(host->objectMethodLookups("Operator_Convert() As Ptr"), 1);
  EXPECT_EQ(Probe<void*>("BlockAddress(b as MemoryBlock) as Ptr", Object()), nullptr);
  EXPECT_EQ(Probe<int64_t>("BlockSize(b as MemoryBlock) as Integer", block), 100);
  // Declared before the block that points at it, so it is destroyed after that block.
  char outside[8];
  Object unknown = host->memoryBlockOfUnknownSize(outside);
  // An unknown size comes back negative, which keeps it apart from the 0 of an empty block.
  EXPECT_LT(Probe<int64_t>("BlockSize(b as MemoryBlock) as Integer", unknown), 0);
}

TEST_F(HelpersTest, FrameworkWrappers) {
  // Zero gives an empty string, not "0", just as Format does with "#".
  EXPECT_EQ(Probe<String>("Str(n as Integer) as String", int64_t{0}).bytes(), "");
  EXPECT_EQ(Probe<String>("Str(n as Integer) as String", int64_t{1234567}).bytes(), "1234567");
  EXPECT_EQ(Probe<String>("Hex(n as Integer) as String", int64_t{0xBEEF}).bytes(), "BEEF");
  EXPECT_EQ(Probe<String>("Right(s as String, count as Integer) as String", Str("abcdef"), int64_t{2}).bytes(), "ef");
  EXPECT_EQ(Probe<String>("Lowercase(s as String) as String", Str("ABC")).bytes(), "abc");
  EXPECT_EQ(Probe<String>("Trim(s as String) as String", Str("  x  ")).bytes(), "x");
  // The fraction is cut towards zero, so -7.9 gives -7, and values beyond 32 bits stop at the
  // nearest limit: 99999999999 becomes INT32_MAX. Text without a number gives 0.
  struct Case {
    const char* in;
    int32_t out;
  } cases[] = {{"42", 42}, {"-7.9", -7}, {"7.9", 7}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"x", 0}};
  for (const Case& c : cases) EXPECT_EQ(Probe<int32_t>("Val(s as String) as Int32", Str(c.in)), c.out) << c.in;
  // The same rules at 64 bits. 1e30 lies far above INT64_MAX and must be limited before the
  // conversion, because casting such a double to an integer is undefined in C++. &hFFFFFFFF stays
  // 4294967295 and does not turn into -1.
  struct Case64 {
    const char* in;
    int64_t out;
  } cases64[] = {{"5000000000", 5000000000}, {"-7.9", -7}, {"1e30", INT64_MAX},
                 {"-1e30", INT64_MIN},       {"", 0},      {"&hFFFFFFFF", 4294967295}};
  for (const Case64& c : cases64) EXPECT_EQ(Probe<int64_t>("Val64(s as String) as Int64", Str(c.in)), c.out) << c.in;
}

TEST_F(HelpersTest, ASCIIToHexWritesExactlyTwoDigitsPerByte) {
  // The length 3 is passed explicitly because the first byte is zero; built from the bare literal,
  // the string would end there and be empty. The # marks where the digits stop, so a missing or
  // surplus digit shows.
  EXPECT_EQ(Probe<String>("HexOf(s as String) as String", Str(std::string("\x00\xab\xff", 3))).bytes(), "00ABFF#");
  EXPECT_EQ(Probe<String>("HexOf(s as String) as String", Str("")).bytes(), "#");
}

TEST_F(HelpersTest, PropertyHelpersOfTheInterface11Deliverables) {
  Object folder = host->folderItem("/tmp");
  EXPECT_EQ(Probe<String>("PropString(o as Object, name as String) as String", folder, Str("NativePath")).bytes(),
            "/tmp");
  // An unknown property gives a nil string, which a caller can tell from a property that is merely
  // empty.
  EXPECT_TRUE(Probe<String>("PropString(o as Object, name as String) as String", folder, Str("Nope")).isNil());
  EXPECT_EQ(Probe<uint64_t>("PropUInt64(o as Object, name as String) as UInt64", folder, Str("Length")), 0u);
  EXPECT_FALSE(
      Probe<bool>("SetPropString(o as Object, name as String, value as String) as Boolean", folder, Str("X"), Str("")));
}

// Calls HostTest::SetUp and not that of its direct base, which would load the probe before the
// entries are hidden.
class HelpersWithoutFrameworkTest : public HelpersTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    for (const char* e : {"REALLoadFrameworkMethod", "REALGetPropValueString", "REALGetPropValueUInt64"}) {
      host->hideEntry(e);
    }
    ASSERT_TRUE(host->load(FRAME_PROBE_PATH)) << Problems();
  }
};

// Each helper falls back to a fixed result when its host function is missing: nil for strings, 0
// for Val and all bits set for PropUInt64. The last differs from 0 because 0 is a real length, as
// the folder above shows.
TEST_F(HelpersWithoutFrameworkTest, MissingHostFunctionsAreNeverCalled) {
  EXPECT_TRUE(Probe<String>("Str(n as Integer) as String", int64_t{5}).isNil());
  EXPECT_TRUE(Probe<String>("Hex(n as Integer) as String", int64_t{5}).isNil());
  EXPECT_EQ(Probe<int32_t>("Val(s as String) as Int32", Str("5")), 0);
  Object folder = host->folderItem("/tmp");
  EXPECT_TRUE(Probe<String>("PropString(o as Object, name as String) as String", folder, Str("NativePath")).isNil());
  EXPECT_EQ(Probe<uint64_t>("PropUInt64(o as Object, name as String) as UInt64", folder, Str("Length")), ~uint64_t{0});
}

class HelpersOnHost : public HostTest, public ::testing::WithParamInterface<double> {
  double HostVersion() const override { return GetParam(); }
};

// A host gets either the module with its class inside or the bare class, not both, so the last two
// checks are opposites.
TEST_P(HelpersOnHost, ModuleOrClassesByHostVersion) {
  ASSERT_TRUE(host->load(FRAME_PROBE_PATH)) << Problems();
  // 100.0 needs its own clause, since it is below 2013.04 and yet gets the module. Of the versions
  // listed, 5.5 and 2013.03 get the bare class, while 2013.04, 100.0 and 2019.02 get the module.
  bool module = GetParam() >= 2013.04 || GetParam() == 100.0;
  EXPECT_EQ(host->findModule("ProbeModule") != nullptr, module);
  EXPECT_EQ(host->findClass("ProbeModule.ProbeColor") != nullptr, module);
  EXPECT_EQ(host->findClass("ProbeColor") != nullptr, !module);
}

// 2013.03 and 2013.04 lie on either side of the switch, so moving it by one release fails a case.
INSTANTIATE_TEST_SUITE_P(Versions, HelpersOnHost, ::testing::Values(5.5, 2013.03, 2013.04, 100.0, 2019.02));

}  // namespace
}  // namespace vttest
