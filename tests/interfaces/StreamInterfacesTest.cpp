/*
 * Checks the stream interfaces of a plugin from two sides: the declarations the host holds for
 * them, and how the host treats program classes that implement them. The second part registers a
 * class with two interfaces and a consumer whose shared methods take interface-typed arguments,
 * then calls through the host. Plugin loading comes before class registration, since the classes
 * name the plugin's interfaces.
 */
#include "TestHost.h"

namespace vttest {
namespace {

template <class F>
REALproc P(F* f) {
  return reinterpret_cast<REALproc>(f);
}

TEST_F(HostTest, TenInterfacesWithTheirExactDeclarations) {
  Load({"Formary133"});
  struct Row {
    const char* name;
    std::vector<std::string> declarations;
  } rows[] = {
      {"IStreamWriter", {"Write(data as String)", "LastError() as Integer"}},
      {"IStreamReader", {"Read(Count as Integer) as String", "LastError() as Integer"}},
      {"IBinaryStreamReader", {"Read(count as Integer) as String", "EOF() as Boolean", "LastError() as Integer"}},
      {"IBinaryStreamWriter", {"Write(data as String)", "LastError() as Integer"}},
      {"IBlockReader", {"ReadBlock() as Integer", "EOF() as Boolean", "LastError() as Integer"}},
      {"IBlockWriter", {"WriteBlock(count as Integer)", "LastError() as Integer"}},
      {"IProgressHandler", {"OnProgress(value as Integer,total as Integer)"}},
      {"IProgressHandlerV2",
       {"OnProgress(value as UInt64,total as UInt64,extraInfo as UInt64,ByRef cancel as Boolean)"}},
      {"IRawBitmapProcessor", {"Apply(source as RawBitMap) as RawBitMap"}},
      {"IRawBitmapProcessorAsync", {"ApplyAsync(source as RawBitmap, completeTarget as Object,completeMethod as Ptr)"}},
  };
  for (const Row& row : rows) {
    const vthost::InterfaceInfo* i = host->findInterface(row.name);
    ASSERT_NE(i, nullptr) << row.name;
    std::vector<std::string> texts;
    for (const auto& m : i->methods) {
      texts.push_back(m.text);
      // An interface method is a declaration without code, so its function pointer stays null. A
      // class that implements the interface supplies the function.
      EXPECT_EQ(m.fn, nullptr);
      EXPECT_EQ(m.flags, 4);
    }
    EXPECT_EQ(texts, row.declarations) << row.name;
  }
}

// A program class that reads both as a binary stream and as a block reader.
struct DualData {
  int64_t blocks;
};
REALclassDefinition DualClass{};
REALstring Dual_Read(REALobject, int64_t) { return nullptr; }
RBBoolean Dual_EOF(REALobject) { return 1; }
int64_t Dual_LastError(REALobject) { return 0; }
// The value 7 differs from the 1 of Dual_EOF and from the -1 the consumers return for a method
// they cannot load, so a result shows which function ran.
int64_t Dual_ReadBlock(REALobject) { return 7; }
PluginMethodRecord DualMethods[] = {
    {P(Dual_Read), nullptr, "Read(count as Integer) as String", 4, 0, nullptr},
    {P(Dual_EOF), nullptr, "EOF() as Boolean", 4, 0, nullptr},
    {P(Dual_LastError), nullptr, "LastError() as Integer", 4, 0, nullptr},
    {P(Dual_ReadBlock), nullptr, "ReadBlock() as Integer", 4, 0, nullptr},
};

// Takes the reader where each interface is declared.
int64_t Consumer_TakeBinary(REALobject reader) {
  // The method is looked up on the object by its declaration text and cast to its real signature.
  // The cast must match the registered function exactly, as the compiler cannot check it.
  auto load = reinterpret_cast<REALproc (*)(REALobject, const char*)>(Host::current().resolve("REALLoadObjectMethod"));
  auto eof = reinterpret_cast<RBBoolean (*)(REALobject)>(load(reader, "EOF() as Boolean"));
  return eof ? eof(reader) : -1;
}
int64_t Consumer_TakeBlocks(REALobject reader) {
  auto load = reinterpret_cast<REALproc (*)(REALobject, const char*)>(Host::current().resolve("REALLoadObjectMethod"));
  auto read = reinterpret_cast<int64_t (*)(REALobject)>(load(reader, "ReadBlock() as Integer"));
  return read ? read(reader) : -1;
}
// TakeWriter shares its function with TakeBinary, which would work on a DualReader. A refused call
// can therefore come only from the declared parameter type, not from the body.
PluginMethodRecord ConsumerShared[] = {
    {P(Consumer_TakeBinary), nullptr, "TakeBinary(r as IBinaryStreamReader) as Integer", 4, 0, nullptr},
    {P(Consumer_TakeBlocks), nullptr, "TakeBlocks(r as IBlockReader) as Integer", 4, 0, nullptr},
    {P(Consumer_TakeBinary), nullptr, "TakeWriter(w as IStreamWriter) as Integer", 4, 0, nullptr},
};
REALclassDefinition ConsumerClass{};

TEST_F(HostTest, ProgramClassImplementingTwoInterfaces) {
  Load({"Formary133"});
  // The definitions live at namespace scope, so they are reset before being filled and carry
  // nothing over from an earlier run.
  DualClass = REALclassDefinition{};
  DualClass.version = 13;
  DualClass.name = "DualReader";
  DualClass.dataSize = sizeof(DualData);
  DualClass.methods = DualMethods;
  // The counts are kept by hand and must match the arrays: four records here and three for the
  // consumer.
  DualClass.methodCount = 4;
  DualClass.interfaces = "IBinaryStreamReader,IBlockReader";
  host->registerClass(&DualClass);
  ConsumerClass = REALclassDefinition{};
  ConsumerClass.version = 13;
  ConsumerClass.name = "Consumer";
  ConsumerClass.sharedMethods = ConsumerShared;
  ConsumerClass.sharedMethodCount = 3;
  host->registerClass(&ConsumerClass);
  ASSERT_EQ(Problems(), "");

  Object dual = host->newInstance("DualReader");
  // The 1 is the answer of Dual_EOF, reached through the consumer: host, shared method, loaded
  // object method. The next call takes the same path to Dual_ReadBlock.
  EXPECT_EQ(host->callShared<int64_t>("Consumer", "TakeBinary(r as IBinaryStreamReader) as Integer", dual), 1);
  EXPECT_EQ(host->callShared<int64_t>("Consumer", "TakeBlocks(r as IBlockReader) as Integer", dual), 7);
  EXPECT_THROW(host->callShared<int64_t>("Consumer", "TakeWriter(w as IStreamWriter) as Integer", dual),
               vthost::CallError)
      << "a class that does not implement the interface is refused";
}

TEST_F(HostTest, IStreamWriterAndIBinaryStreamWriterAreOneShape) {
  Load({"Formary133"});
  vthost::RegisterProgramClasses(*host);
  Object w = vthost::NewStreamWriter(*host);
  EXPECT_TRUE(host->implements(host->findClass("TestStreamWriter"), "IStreamWriter"));
  EXPECT_TRUE(host->implements(host->findClass("TestStreamWriter"), "IBinaryStreamWriter"));
  w.call("Write(data as String)", Str("ab"));
  // Method lookup ignores case, in the method name as well as in the parameter and type names, so
  // both calls append to the same bytes.
  w.call("write(DATA as string)", Str("c"));
  EXPECT_EQ(vthost::StreamWriterBytes(w), "abc");
  // The reader answers both spellings of Read.
  Object r = vthost::NewStreamReader(*host, "0123456789", 4);
  // The reader was made with a limit of 4, so asking for 10 bytes yields "0123". The next call
  // asks for 2, below the limit, and goes on at "45".
  EXPECT_EQ(r.call<String>("Read(Count as Integer) as String", int64_t{10}).bytes(), "0123");
  EXPECT_EQ(r.call<String>("Read(count as Integer) as String", int64_t{2}).bytes(), "45");
}

}  // namespace
}  // namespace vttest
