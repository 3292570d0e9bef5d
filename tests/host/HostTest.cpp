// The host layer itself: object model, strings, accounting, properties,
// registration checks, events, delegates, MemoryBlock and the typed calls.
#include <cstring>
#include <string>
#include <vector>

#include "TestHost.h"

namespace vttest {
namespace {

// Resolves a host entry by its exported name and casts it to F. Nothing compares F with the
// entry's real signature, so each use must spell the parameters and result correctly. A missing
// name fails the test through EXPECT_NE, but the null pointer is still returned and the test goes
// on.
template <class F>
F Entry(Host& h, const char* name) {
  auto fn = reinterpret_cast<F>(h.resolve(name));
  EXPECT_NE(fn, nullptr) << name;
  return fn;
}

// Erases a function's signature so that it fits a record's function field. From then on the
// declaration text beside it is the description of its parameters, so the C++ types and that text
// must be changed together: Integer goes with int64_t, UInt8 with uint8_t, Single with float.
template <class F>
REALproc P(F* f) {
  return reinterpret_cast<REALproc>(f);
}

// ---- A small class family defined by the test program ----

std::vector<std::string> gLog;
// Rewritten by each run of Base_Hook, for a Base or a Derived instance alike, and not reset in
// SetUp. It therefore tells about the latest construction only and has to be read straight after
// the instance is made.
bool gBaseSawPoison = false;

// Instance record of Base. A Derived object carries this record and a DerivedData side by side,
// each found through its own class definition, which is why DerivedData neither inherits from nor
// embeds it.
struct BaseData {
  int64_t a;
  int64_t b;
};
struct DerivedData {
  int64_t c;
};
struct OtherData {
  int64_t x;
};

// These stay at file scope because the hooks and methods below pass their addresses to Data. SetUp
// assigns new contents before each test, while the addresses stay the same.
REALclassDefinition BaseClass{}, DerivedClass{}, OtherClass{};

// Finds the record that def describes inside object o. It goes through Host::current(), since
// hooks and methods receive just the object and have no host pointer at hand. The result is
// untyped, and asking with an unrelated class still gives an address, so the caller must pair def
// with the matching struct.
void* Data(REALobject o, REALclassDefinition* def) {
  return reinterpret_cast<void* (*)(REALobject, REALclassDefinition*)>(Host::current().resolve("REALGetClassData"))(
      o, def);
}

// The scan over all 16 bytes has to come before the write to a, because that write replaces the
// fill bytes. One differing byte turns the flag false and it stays false for the rest of the loop.
// Field b is left untouched here and keeps its fill until Base_Set runs.
void Base_Hook(REALobject o) {
  auto* d = static_cast<unsigned char*>(Data(o, &BaseClass));
  gBaseSawPoison = true;
  for (size_t i = 0; i < sizeof(BaseData); ++i) gBaseSawPoison = gBaseSawPoison && d[i] == 0xA5;
  static_cast<BaseData*>(Data(o, &BaseClass))->a = 1;
  gLog.push_back("Base+");
}
void Base_Destructor(REALobject) { gLog.push_back("Base-"); }
// Runs after Base_Hook on the same object, so the superclass's record is already set up. The value
// 3 differs from the 1 in Base, so a getter reading the wrong record would return the wrong
// number.
void Derived_Hook(REALobject o) {
  static_cast<DerivedData*>(Data(o, &DerivedClass))->c = 3;
  gLog.push_back("Derived+");
}
void Derived_Destructor(REALobject) { gLog.push_back("Derived-"); }
int64_t Base_GetA(REALobject o) { return static_cast<BaseData*>(Data(o, &BaseClass))->a; }
void Base_Set(REALobject o, int64_t a, int64_t b) {
  auto* d = static_cast<BaseData*>(Data(o, &BaseClass));
  d->a = a;
  d->b = b;
}
int64_t Derived_GetC(REALobject o) { return static_cast<DerivedData*>(Data(o, &DerivedClass))->c; }

// Member tables hold bare function pointers and declaration text. The count travels separately
// through MakeClass, so adding a row here also means raising the number passed in SetUp.
PluginMethodRecord BaseMethods[] = {
    {P(Base_GetA), nullptr, "GetA() as Integer", 4, 0, nullptr},
    {P(Base_Set), nullptr, "Set(a as Integer, b as Integer)", 4, 0, nullptr},
};
PluginMethodRecord DerivedMethods[] = {
    {P(Derived_GetC), nullptr, "GetC() as Integer", 4, 0, nullptr},
};

// Builds a definition from zeroed storage, so tables and reserved fields not named here are null
// or zero. That matters when a definition is reused: registration writes dataOffset and refuses a
// record where it is already nonzero, so each test needs a fresh value. The arguments are not
// checked, which lets tests pass a count of 3 with a null table on purpose.
REALclassDefinition MakeClass(const char* name, const char* super, intptr_t size, void (*hook)(REALobject),
                              void (*dtor)(REALobject), PluginMethodRecord* methods, intptr_t count) {
  REALclassDefinition def{};
  def.version = 13;
  def.name = name;
  def.superName = super;
  def.dataSize = size;
  def.constructor = hook;
  def.destructor = dtor;
  def.methods = methods;
  def.methodCount = count;
  def.interfaces = "";
  return def;
}

class HostLayerTest : public HostTest {
 protected:
  // The base fixture goes first because host is used right after it. The log is cleared so that a
  // test sees its own hooks alone. Base must be registered before Derived, as a superName that is
  // not yet registered is reported as a problem.
  void SetUp() override {
    HostTest::SetUp();
    gLog.clear();
    BaseClass = MakeClass("Base", nullptr, sizeof(BaseData), Base_Hook, Base_Destructor, BaseMethods, 2);
    DerivedClass =
        MakeClass("Derived", "Base", sizeof(DerivedData), Derived_Hook, Derived_Destructor, DerivedMethods, 1);
    OtherClass = MakeClass("Other", nullptr, sizeof(OtherData), nullptr, nullptr, nullptr, 0);
    host->registerClass(&BaseClass);
    host->registerClass(&DerivedClass);
    host->registerClass(&OtherClass);
  }
};

// Follows one Derived object from creation to release. Hooks run from the root class down and
// destructors from the subclass up, and the inner block exists so that the last reference goes
// away before the final look at the log.
TEST_F(HostLayerTest, ClassChainRecordsHooksAndDestructors) {
  {
    Object d = host->newInstance("Derived");
    EXPECT_TRUE(gBaseSawPoison) << "a new record is filled with the poison byte before its hook";
    EXPECT_EQ(gLog, (std::vector<std::string>{"Base+", "Derived+"}));
    EXPECT_EQ(d.call<int64_t>("GetA() as Integer"), 1);  // inherited method
    EXPECT_EQ(d.call<int64_t>("GetC() as Integer"), 3);
    // The value 2^40 does not fit in 32 bits, so an argument or result cut to that width on the
    // way would come back as 0 instead of 1099511627776.
    d.call("Set(a as Integer, b as Integer)", int64_t{1} << 40, int64_t{-7});
    // The declaration differs from the registered one in letter case alone and must still find the
    // same method.
    EXPECT_EQ(d.call<int64_t>("geta() AS integer"), int64_t{1} << 40);
    // Every root class record sits at one offset; the subclass record after it.
    EXPECT_EQ(BaseClass.dataOffset, OtherClass.dataOffset);
    EXPECT_GE(DerivedClass.dataOffset, BaseClass.dataOffset + static_cast<intptr_t>(sizeof(BaseData)));
    // Base and Other are both root classes with equal offsets, so the lookup for Other lands on
    // Base's record although the object is no Other.
    EXPECT_EQ(Data(d.get(), &OtherClass), Data(d.get(), &BaseClass)) << "no membership check";
    // With copy holding a reference, emptying d must not run the destructors. The log still has
    // its two entries until copy leaves the block.
    Object copy = d;  // a second reference
    d = Object();
    EXPECT_EQ(gLog.size(), 2u);
  }
  EXPECT_EQ(gLog, (std::vector<std::string>{"Base+", "Derived+", "Derived-", "Base-"}));
}

// Each call below is wrong in one respect: result width, argument width, argument count, argument
// kind, unknown method, unparsable declaration, unknown class or empty object. All of them must
// end in CallError before the plug-in function runs with arguments it does not expect.
TEST_F(HostLayerTest, TypedCallsCheckTheirTypes) {
  Object b = host->newInstance("Base");
  // A call that passed once is remembered by its types: other types at the
  // same declaration are still checked, and on a subclass too.
  b.call("Set(a as Integer, b as Integer)", int64_t{1}, int64_t{2});
  EXPECT_EQ(b.call<int64_t>("GetA() as Integer"), 1);
  // The method has already passed with int64_t on b, so these two lines check that a remembered
  // call is not accepted for int32_t, first through a subclass instance and then through the same
  // object.
  Object d = host->newInstance("Derived");
  EXPECT_THROW(d.call<int32_t>("GetA() as Integer"), vthost::CallError);
  EXPECT_THROW(b.call<int32_t>("GetA() as Integer"), vthost::CallError);
  EXPECT_THROW(b.call("Set(a as Integer, b as Integer)", int32_t{1}, int64_t{2}), vthost::CallError);
  EXPECT_THROW(b.call("Set(a as Integer, b as Integer)", int64_t{1}), vthost::CallError);
  EXPECT_THROW(b.call("Set(a as Integer, b as Integer)", 1.0, int64_t{2}), vthost::CallError);
  EXPECT_THROW(b.call<int64_t>("NoSuch() as Integer"), vthost::CallError);
  EXPECT_THROW(b.call<int64_t>("GetA( as Integer"), vthost::CallError);
  EXPECT_THROW(host->newInstance("NoSuchClass"), vthost::CallError);
  EXPECT_THROW(Object().call<int64_t>("GetA() as Integer"), vthost::CallError);
}

// Uses a host of its own instead of the fixture, because it leaves references open and releases
// too many on purpose. The string starts with one reference, goes to two with lockString and back
// to one, and is gone after the second unlockString.
TEST(HostAccounting, ReportsLeaksAndOverReleasesWithoutCrashing) {
  Host host;
  REALstring s = host.newString("abc", 3, kREALTextEncodingUnknown);
  EXPECT_EQ(host.liveStrings(), 1);
  EXPECT_NE(host.leakReport().find("1 string(s) leaked"), std::string::npos);
  host.lockString(s);
  host.unlockString(s);
  EXPECT_EQ(host.liveStrings(), 1);
  host.unlockString(s);
  EXPECT_EQ(host.leakReport(), "");
  // The handle is dead by now. The host must recognise that from its own bookkeeping and record
  // the call instead of touching the string.
  host.unlockString(s);  // one release too many
  EXPECT_EQ(host.overReleases().size(), 1u);
  EXPECT_NE(host.leakReport().find("over-release"), std::string::npos);

  Host::current();  // still alive and well
  // The release() call takes the reference away from the wrapper, so no destructor gives it back
  // and the block counts as leaked until the explicit unlock below.
  REALobject mb = host.memoryBlock(int64_t{4}).release();
  EXPECT_EQ(host.liveObjects(), 1);
  EXPECT_NE(host.leakReport().find("MemoryBlock"), std::string::npos);
  // The first unlock is the rightful one and frees the block. The second and the one on a pointer
  // that was never a handle are faults, which with the string's earlier one makes three. The live
  // count must end at 0, not below it.
  host.unlockObject(mb);
  host.unlockObject(mb);
  host.unlockObject(reinterpret_cast<REALobject>(&host));  // not a handle at all
  EXPECT_EQ(host.overReleases().size(), 3u);
  EXPECT_EQ(host.liveObjects(), 0);
}

// Works on raw handles through the plug-in entries. The test owns one reference to each string
// that build returns and gives it back in the loop at the end.
TEST_F(HostLayerTest, Strings) {
  auto build = Entry<REALstring (*)(const void*, RBInteger)>(*host, "REALBuildString");
  auto contents = Entry<const void* (*)(REALstring, size_t*)>(*host, "REALGetStringContents");
  auto unlock = Entry<void (*)(REALstring)>(*host, "REALUnlockString");
  // Starts at 99 so that the zero expected for a nil string must have been written by the call.
  size_t n = 99;
  EXPECT_EQ(contents(nullptr, &n), nullptr);  // nil
  EXPECT_EQ(n, 0u);
  REALstring empty = build("", 0);
  ASSERT_NE(empty, nullptr);  // the empty string is not nil
  EXPECT_NE(contents(empty, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // The length is passed explicitly because the text contains a zero byte. Anything that measured
  // it as a C string would see one byte instead of three.
  REALstring zeros = build("a\0b", 3);
  EXPECT_EQ(std::memcmp(contents(zeros, &n), "a\0b", 3), 0);
  EXPECT_EQ(n, 3u);
  // A null source with a length asks for a zero-filled string to be written afterwards. The later
  // reads through the same handle must see the bytes copied in here.
  REALstring buffer = build(nullptr, 5);  // a writable buffer of five bytes
  auto* p = static_cast<char*>(const_cast<void*>(contents(buffer, &n)));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(p, 5), std::string(5, '\0'));
  std::memcpy(p, "hello", 5);
  // Share leaves the test's own reference in place, so buffer can still be used and unlocked
  // below. Adopt takes over the reference that the add entry returned, so that result needs no
  // unlock.
  EXPECT_EQ(String::Share(buffer).bytes(), "hello");
  auto add = Entry<REALstring (*)(REALstring, REALstring)>(*host, "RuntimeAddString");
  EXPECT_EQ(String::Adopt(add(zeros, buffer)).bytes(), std::string("a\0bhello", 8));
  auto compare = Entry<int (*)(REALstring, REALstring)>(*host, "REALCompareStrings");
  // The first bytes decide the order: 'a' is less than 'h', so the result is negative even though
  // a zero byte follows.
  EXPECT_LT(compare(zeros, buffer), 0);
  EXPECT_EQ(compare(buffer, buffer), 0);
  for (REALstring s : {empty, zeros, buffer}) unlock(s);
}

// A successful get hands out data that counts as live until dispose is called, so the two must
// pair up. The four-byte input becomes five bytes because the single byte E9 turns into C3 A9,
// while text that is already UTF-8 keeps its length of five.
TEST_F(HostLayerTest, StringDataIsConvertedAndAccounted) {
  auto get = Entry<RBBoolean (*)(REALstring, uint32_t, REALstringData*)>(*host, "PluginGetStringData");
  auto dispose = Entry<void (*)(REALstringData*)>(*host, "PluginDisposeStringData");
  String latin1 = Str("caf\xe9");
  REALstringData data;
  ASSERT_TRUE(get(latin1.get(), kREALTextEncodingUTF8, &data));
  EXPECT_EQ(std::string(static_cast<const char*>(data.data), data.length), "caf\xc3\xa9");
  EXPECT_EQ(host->liveStringData(), 1);
  dispose(&data);
  EXPECT_EQ(host->liveStringData(), 0);
  String utf8 = host->str("caf\xc3\xa9", kREALTextEncodingUTF8);
  ASSERT_TRUE(get(utf8.get(), kREALTextEncodingUTF8, &data));
  EXPECT_EQ(data.length, 5u);
  dispose(&data);
  // The accented letter has no ASCII form and nil has no data, so both calls return false. Neither
  // is followed by a dispose, since a failed get leaves nothing to give back.
  EXPECT_FALSE(get(latin1.get(), kREALTextEncodingASCII, &data));
  EXPECT_FALSE(get(nullptr, kREALTextEncodingUTF8, &data));
}

// ---- Properties ----

struct PropsData {
  // Moves i away from offset 0, so a direct access that ignored the record's param would hit this
  // field and the check on i would fail.
  int64_t pad;
  int64_t i;  // 8
  uint8_t b;  // 16
  // Sits directly behind the one-byte b. A Boolean write two or more bytes wide would spill into
  // it, and pad3 plays the same part behind w.
  uint8_t pad2;
  uint16_t w;  // 18
  uint32_t pad3;
  REALstring s;  // 24
  int64_t written;
};
REALclassDefinition PropsClass{};
PropsData* PD(REALobject o) { return static_cast<PropsData*>(Data(o, &PropsClass)); }
// Zeroes the whole record, which arrives filled with nonzero bytes. Without this the destructor
// would pass a meaningless handle to unlockString whenever S had not been set, and the padding
// checks would compare against the fill.
void Props_Hook(REALobject o) { *PD(o) = PropsData{}; }
// The record owns the string reference that a write to S stores in it, so it has to be given back
// when the object dies.
void Props_Destructor(REALobject o) { Host::current().unlockString(PD(o)->s); }
// Returns a value that depends on param, so the test can tell that the number in the property
// record arrived: 7 gives 1007.
int64_t Props_GetRO(REALobject, intptr_t param) { return 1000 + param; }
void Props_SetWO(REALobject o, intptr_t, int64_t v) { PD(o)->written = v; }

// With REALDirectAccess() the host reads or writes the instance record itself and param is a byte
// offset into it. With real functions param is handed to them as an argument. A null getter or
// setter makes the property write-only or read-only.
PluginPropertyRecord PropsProperties[] = {
    {0, "I", "Integer", 4, REALDirectAccess(), REALDirectAccess(), offsetof(PropsData, i), {}},
    {0, "B", "Boolean", 4, REALDirectAccess(), REALDirectAccess(), offsetof(PropsData, b), {}},
    {0, "W", "UInt16", 4, REALDirectAccess(), REALDirectAccess(), offsetof(PropsData, w), {}},
    {0, "S", "String", 4, REALDirectAccess(), REALDirectAccess(), offsetof(PropsData, s), {}},
    {0, "RO", "Integer", 4, P(Props_GetRO), nullptr, 7, {}},
    {0, "WO", "Integer", 4, nullptr, P(Props_SetWO), 0, {}},
};

// Writes through the host's typed interface and looks at the record directly, so that a setter and
// getter sharing one wrong offset cannot hide each other's error.
TEST_F(HostLayerTest, PropertiesDirectAndByFunction) {
  PropsClass = MakeClass("Props", nullptr, sizeof(PropsData), Props_Hook, Props_Destructor, nullptr, 0);
  PropsClass.properties = PropsProperties;
  PropsClass.propertyCount = 6;
  host->registerClass(&PropsClass);
  Object o = host->newInstance("Props");
  o.set<int64_t>("I", int64_t{1} << 50);
  o.set("B", true);
  o.set<uint16_t>("W", 0xBEEF);
  o.set("S", Str("text"));
  PropsData* d = PD(o.get());
  EXPECT_EQ(d->i, int64_t{1} << 50);
  EXPECT_EQ(d->b, 1);
  EXPECT_EQ(d->pad2, 0) << "a Boolean is one byte wide";
  EXPECT_EQ(d->w, 0xBEEF);
  EXPECT_EQ(d->pad3, 0u);
  EXPECT_EQ(o.get<int64_t>("i"), int64_t{1} << 50);
  EXPECT_TRUE(o.get<bool>("B"));
  EXPECT_EQ(o.get<String>("S").bytes(), "text");
  EXPECT_EQ(o.get<int64_t>("RO"), 1007);
  EXPECT_THROW(o.set<int64_t>("RO", 1), vthost::CallError);
  o.set<int64_t>("WO", 42);
  EXPECT_EQ(d->written, 42);
  EXPECT_THROW(o.get<int64_t>("WO"), vthost::CallError);
  EXPECT_THROW(o.get<int32_t>("I"), vthost::CallError);  // the declared width is 64 bits

  // The REALGetPropValue / REALSetPropValue entries, as plug-ins call them.
  auto getInt = Entry<RBBoolean (*)(REALobject, const char*, RBInteger*)>(*host, "REALGetPropValueInteger");
  auto setInt = Entry<RBBoolean (*)(REALobject, const char*, RBInteger)>(*host, "REALSetPropValueInteger");
  RBInteger v = 0;
  EXPECT_TRUE(getInt(o.get(), "W", &v));
  // The stored UInt16 has its top bit set. It must widen to 48879; read as a signed 16-bit number
  // it would be -16657.
  EXPECT_EQ(v, 0xBEEF);
  EXPECT_TRUE(setInt(o.get(), "I", -5));
  EXPECT_EQ(d->i, -5);
  // Through these entries a missing property or a missing setter shows as a false result, where
  // the typed calls above throw.
  EXPECT_FALSE(getInt(o.get(), "Missing", &v));
  EXPECT_FALSE(setInt(o.get(), "RO", 1));
}

// ---- Registration checks ----

PluginMethodRecord BadDeclarations[] = {
    {P(Base_GetA), nullptr, "GetA( as Integer", 4, 0, nullptr},
    {nullptr, nullptr, "NoFunction()", 4, 0, nullptr},
};
// Covers the interface's Read with different letter case in the parameter name, and leaves
// LastError out. Just the missing method may be reported, so the difference in case must not
// count.
PluginMethodRecord ReaderMethods[] = {
    {P(Base_GetA), nullptr, "Read(count as Integer) as String", 4, 0, nullptr},
};
PluginMethodRecord IfaceMethods[] = {
    {nullptr, nullptr, "Read(Count as Integer) as String", 4, 0, nullptr},
    {nullptr, nullptr, "LastError() as Integer", 4, 0, nullptr},
};

// Registers faulty records in one host and then looks for each expected message in the joined
// text. The fixture is told first that problems are wanted here.
TEST_F(HostLayerTest, MalformedRecordsAreReported) {
  expectNoProblems = false;
  static REALclassDefinition badVersion, badDecl, badTable, duplicate, lazyIface, earlyIface, orphan;
  badVersion = MakeClass("BadVersion", nullptr, 8, nullptr, nullptr, nullptr, 0);
  badVersion.version = 12;
  badDecl = MakeClass("BadDecl", nullptr, 8, nullptr, nullptr, BadDeclarations, 2);
  badTable = MakeClass("BadTable", nullptr, 8, nullptr, nullptr, nullptr, 3);
  // Differs from the fixture's Base in case alone, and must still count as the same name.
  duplicate = MakeClass("base", nullptr, 8, nullptr, nullptr, nullptr, 0);
  orphan = MakeClass("Orphan", "NoSuchSuper", 8, nullptr, nullptr, nullptr, 0);
  // One class lists an interface that is already there, one an interface that
  // comes later: both are checked.
  static PluginInterfaceRecord iface = {13, "IReads", IfaceMethods, 2, {}};
  earlyIface = MakeClass("LaterReader", nullptr, 8, nullptr, nullptr, ReaderMethods, 1);
  earlyIface.interfaces = "IReads";
  host->registerClass(&earlyIface);
  host->registerInterface(&iface);
  lazyIface = MakeClass("Reader", nullptr, 8, nullptr, nullptr, ReaderMethods, 1);
  lazyIface.interfaces = "IReads,INotYetThere";
  for (REALclassDefinition* def : {&badVersion, &badDecl, &badTable, &duplicate, &orphan, &lazyIface}) {
    host->registerClass(def);
  }
  // The record's address is what makes this a repeat, so the same object has to be passed again
  // and not a copy of it.
  host->registerClass(&badVersion);  // a second time
  std::string all = Problems();
  for (const char* expected :
       {"class BadVersion: version 12 is not 11 or 13",
        "class BadDecl: methods[0]: declaration \"GetA( as Integer\" does not parse",
        "class BadDecl: method \"NoFunction()\": function is null",
        "class BadTable: methodCount is 3 but methods is null",
        "class base: a class of this name is already registered",
        "class Orphan: superName NoSuchSuper is not a registered class", "class BadVersion: record registered twice",
        "class LaterReader lists interface IReads but does not register \"LastError() as Integer\"",
        "class Reader lists interface IReads but does not register \"LastError() as Integer\""}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\nin:\n" << all;
  }
  EXPECT_EQ(all.find("INotYetThere"), std::string::npos) << "an interface not registered yet is accepted";
  EXPECT_EQ(host->findClass("BadTable"), nullptr);
  EXPECT_NE(host->findClass("Reader"), nullptr);
}

// One fault per record, and the problem names the record's field. A fault in
// the record's own fields or in a table's count keeps the class out; a fault
// in one member leaves the rest of the class registered.
PluginPropertyRecord BadProperties[][1] = {
    {{0, nullptr, "Integer", 4, P(Base_GetA), nullptr, 0, {}}},
    {{0, "P", "Bad Type", 4, P(Base_GetA), nullptr, 0, {}}},
    {{0, "P", "Integer", 4, nullptr, nullptr, 0, {}}},
    {{0, "P", "Integer", 4, P(Base_GetA), nullptr, 0, {0, 0, 7, 0, 0}}},
    {{0, "P", "Integer", 4, REALDirectAccess(), nullptr, 8, {}}},
    {{0, "P", "NoSuchType", 4, REALDirectAccess(), nullptr, 0, {}}},
};
PluginMethodRecord NoDeclarationMethods[] = {{P(Base_GetA), nullptr, nullptr, 4, 0, nullptr}};
PluginMethodRecord NoAttributesMethods[] = {{P(Base_GetA), nullptr, "M()", 4, 1, nullptr}};
// The two declarations differ in case only, so the second repeats the first.
PluginMethodRecord RepeatedMethods[] = {{P(Base_GetA), nullptr, "M()", 4, 0, nullptr},
                                        {P(Base_GetA), nullptr, "m()", 4, 0, nullptr}};
PluginMethodRecord NoFunctionShared[] = {{nullptr, nullptr, "S()", 4, 0, nullptr}};
// The extra dimension gives each case a one-element table of its own, so a case can point at its
// row with a count of 1 and meet a single fault.
PluginEventRecord BadEvents[][1] = {{{"OnX(", 0, {}}}, {{"OnX()", 1, {}}}};
PluginConstantRecord BadConstants[] = {{"NoEquals", {}}};
// The first field is valid, so the message has to carry index 1 and not merely the first index.
const char* BadEnumFields[] = {"A", "A B"};
PluginEnumRecord BadEnums[][1] = {
    {{nullptr, "Integer", 0x20, nullptr, 0, {}}},
    {{"E", "String", 0x20, nullptr, 0, {}}},
    {{"E", nullptr, 0x20, nullptr, 2, {}}},
    {{"E", nullptr, 0x20, BadEnumFields, 2, {}}},
};
PluginDelegateRecord NoDeclarationDelegates[] = {{nullptr, 4, {}}};

// One faulty definition with its expected outcome. The definition is stored in the case itself
// because the host is given its address, and the array cannot be const because registration writes
// into definitions.
struct RecordCase {
  const char* problem;  // after "class <name>: "
  bool registered;
  REALclassDefinition def;
};
// Fields not named in an initialiser are zero, so each case departs from a valid record in the
// place its text names. In C9, for example, the record covers bytes 0 to 7, and an 8-byte Integer
// at offset 8 would end at 16. Names must differ between cases, since all go into one host and a
// repeated name would be reported as well.
RecordCase RecordCases[] = {
    {"name is not an identifier", false, {.version = 13, .name = "Bad Name", .dataSize = 8}},
    {"dataSize -1 is negative or above 2^30", false, {.version = 13, .name = "C1", .dataSize = -1}},
    {"dataOffset is not zero", false, {.version = 13, .name = "C2", .dataSize = 8, .dataOffset = 64}},
    {"reserved13 and reserved21 are not zero",
     true,
     {.version = 13, .name = "C3", .dataSize = 8, .reserved13 = 1, .reserved21 = 1}},
    {"eventCount is negative (-1)", false, {.version = 13, .name = "C4", .dataSize = 8, .eventCount = -1}},
    {"properties[0]: name is null",
     true,
     {.version = 13, .name = "C5", .dataSize = 8, .properties = BadProperties[0], .propertyCount = 1}},
    {"property P: type \"Bad Type\" is not a type name",
     true,
     {.version = 13, .name = "C6", .dataSize = 8, .properties = BadProperties[1], .propertyCount = 1}},
    {"property P: getter and setter are both null",
     true,
     {.version = 13, .name = "C7", .dataSize = 8, .properties = BadProperties[2], .propertyCount = 1}},
    {"property P: reserved[2] is not zero",
     true,
     {.version = 13, .name = "C8", .dataSize = 8, .properties = BadProperties[3], .propertyCount = 1}},
    {"property P: param 8 (Integer, 8 bytes) lies outside the instance record (dataSize 8)",
     true,
     {.version = 13, .name = "C9", .dataSize = 8, .properties = BadProperties[4], .propertyCount = 1}},
    {"property P: getter or setter is all ones, but the width of type \"NoSuchType\" is unknown",
     true,
     {.version = 13, .name = "C10", .dataSize = 8, .properties = BadProperties[5], .propertyCount = 1}},
    {"methods[0]: declaration is null",
     true,
     {.version = 13, .name = "C11", .dataSize = 8, .methods = NoDeclarationMethods, .methodCount = 1}},
    {"method \"M()\": attributeCount is 1 but attributes is null",
     true,
     {.version = 13, .name = "C12", .dataSize = 8, .methods = NoAttributesMethods, .methodCount = 1}},
    {"method \"m()\": repeats \"M()\"",
     true,
     {.version = 13, .name = "C13", .dataSize = 8, .methods = RepeatedMethods, .methodCount = 2}},
    {"shared method \"S()\": function is null",
     true,
     {.version = 13, .name = "C14", .dataSize = 8, .sharedMethods = NoFunctionShared, .sharedMethodCount = 1}},
    {"events[0]: declaration \"OnX(\" does not parse",
     true,
     {.version = 13, .name = "C15", .dataSize = 8, .events = BadEvents[0], .eventCount = 1}},
    {"event \"OnX()\": hostSlot is not zero",
     true,
     {.version = 13, .name = "C16", .dataSize = 8, .events = BadEvents[1], .eventCount = 1}},
    {"constants[0]: declaration \"NoEquals\" does not parse",
     true,
     {.version = 13, .name = "C17", .dataSize = 8, .constants = BadConstants, .constantCount = 1}},
    {"enums[0]: name is null", true, {.version = 13, .name = "C18", .enums = BadEnums[0], .enumCount = 1}},
    {"enum E: type \"String\" is not an integer type",
     true,
     {.version = 13, .name = "C19", .enums = BadEnums[1], .enumCount = 1}},
    {"enum E: fieldCount is 2 but fields is null",
     true,
     {.version = 13, .name = "C20", .enums = BadEnums[2], .enumCount = 1}},
    {"enum E: fields[1] \"A B\" does not parse",
     true,
     {.version = 13, .name = "C21", .enums = BadEnums[3], .enumCount = 1}},
    {"delegates[0]: declaration is null",
     true,
     {.version = 13, .name = "C22", .delegates = NoDeclarationDelegates, .delegateCount = 1}},
    {"interfaces \"IA,,IB\" is not a list of interface names joined by commas",
     true,
     {.version = 13, .name = "C23", .interfaces = "IA,,IB"}},
};

PluginMethodRecord FunctionInInterface[] = {{P(Base_GetA), nullptr, "Read() as Integer", 4, 0, nullptr}};

// Checks the message and the outcome for each record: whether it can be found afterwards. For
// interfaces and modules too, a bad count or a missing table keeps the record out, while a nonzero
// reserved field or a faulty member is reported and the rest is kept.
TEST_F(HostLayerTest, RecordProblemsNameTheField) {
  expectNoProblems = false;
  for (RecordCase& c : RecordCases) host->registerClass(&c.def);
  static PluginInterfaceRecord withFunction{13, "IWithFunction", FunctionInInterface, 1, {}};
  static PluginInterfaceRecord reservedSet{13, "IReserved", nullptr, 0, {0, 1}};
  static PluginInterfaceRecord negativeCount{13, "INegative", nullptr, -1, {}};
  static PluginModuleRecord moduleReserved{13, "ModReserved", nullptr, 0, {0, 0, 0, 5}, nullptr, 0, {}};
  static PluginModuleRecord moduleNoClasses{13, "ModNoClasses", nullptr, 0, {}, nullptr, 1, {}};
  for (PluginInterfaceRecord* def : {&withFunction, &reservedSet, &negativeCount}) host->registerInterface(def);
  for (PluginModuleRecord* def : {&moduleReserved, &moduleNoClasses}) host->registerModule(def);
  std::string all = Problems();
  for (const RecordCase& c : RecordCases) {
    std::string expected = std::string("program: class ") + c.def.name + ": " + c.problem;
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\nin:\n" << all;
    EXPECT_EQ(host->findClass(c.def.name) != nullptr, c.registered) << c.def.name;
  }
  for (const char* expected : {"program: interface IWithFunction: method \"Read() as Integer\": function is not null "
                               "(an interface's methods are declarations only)",
                               "program: interface IReserved: reserved[1] is not zero",
                               "program: interface INegative: methodCount is negative (-1)",
                               "program: module ModReserved: reserved4[3] is not zero",
                               "program: module ModNoClasses: classCount is 1 but classes is null"}) {
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\nin:\n" << all;
  }
  EXPECT_NE(host->findInterface("IWithFunction"), nullptr);
  EXPECT_NE(host->findInterface("IReserved"), nullptr);
  EXPECT_EQ(host->findInterface("INegative"), nullptr);
  EXPECT_NE(host->findModule("ModReserved"), nullptr);
  EXPECT_EQ(host->findModule("ModNoClasses"), nullptr);
}

// ---- Events and delegates ----

int64_t Handler(REALobject, int64_t x) { return x * 2; }

// The address of this element is the key that Firing_Fire passes to the host, so the class must be
// registered with this very table and not with a copy.
PluginEventRecord FiringEvents[] = {{"OnThing(x as Integer) as Integer", 0, {}}};
// Raises the event from the plug-in's side. An object without a handler yields a null pointer,
// which becomes -1 so that the test can see the difference; Handler itself turns 21 into 42.
int64_t Firing_Fire(REALobject o, int64_t x) {
  auto getEvent =
      reinterpret_cast<REALproc (*)(REALobject, PluginEventRecord*)>(Host::current().resolve("REALGetEventInstance"));
  auto handler = reinterpret_cast<int64_t (*)(REALobject, int64_t)>(getEvent(o, &FiringEvents[0]));
  return handler ? handler(o, x) : -1;
}
PluginMethodRecord FiringMethods[] = {{P(Firing_Fire), nullptr, "Fire(x as Integer) as Integer", 4, 0, nullptr}};

// A shared method, so its first parameter is the delegate and not an instance of Firing. The
// invoker needs that delegate as its own first argument to know which target to call, followed by
// the declared parameters.
int64_t Firing_Run(REALobject d, int64_t x) {
  auto invoker = reinterpret_cast<int64_t (*)(REALobject, int64_t)>(
      reinterpret_cast<REALproc (*)(REALobject)>(Host::current().resolve("REALGetDelegateInvoker"))(d));
  return invoker ? invoker(d, x) : -1;
}
PluginMethodRecord FiringShared[] = {
    {P(Firing_Run), nullptr, "Run(d as Transform, x as Integer) as Integer", 4, 0, nullptr}};
PluginDelegateRecord FiringDelegates[] = {{"Transform(x as Integer) as Integer", 4, {}}};

TEST_F(HostLayerTest, EventsAndDelegates) {
  static REALclassDefinition firing;
  firing = MakeClass("Firing", nullptr, 8, nullptr, nullptr, FiringMethods, 1);
  firing.events = FiringEvents;
  firing.eventCount = 1;
  firing.sharedMethods = FiringShared;
  firing.sharedMethodCount = 1;
  firing.delegates = FiringDelegates;
  firing.delegateCount = 1;
  host->registerClass(&firing);
  Object a = host->newInstance("Firing"), b = host->newInstance("Firing");
  // Set on a alone. The call on b must still find no handler, which shows that handlers belong to
  // the instance and not to the class.
  host->setEventHandler(a, "OnThing(x as Integer) as Integer", P(Handler));
  EXPECT_EQ(a.call<int64_t>("Fire(x as Integer) as Integer", int64_t{21}), 42);
  EXPECT_EQ(b.call<int64_t>("Fire(x as Integer) as Integer", int64_t{21}), -1) << "no handler set";

  // The lambda keeps a reference to this variable, so it is declared before the delegate and
  // outlives it. The check on seen shows that 9 reached the lambda, and the result 10 shows that
  // its return value came back.
  int64_t seen = 0;
  Object d = host->delegate(std::function<int64_t(int64_t)>([&](int64_t x) {
    seen = x;
    return x + 1;
  }));
  EXPECT_EQ(host->callShared<int64_t>("Firing", "Run(d as Transform, x as Integer) as Integer", d, int64_t{9}), 10);
  EXPECT_EQ(seen, 9);
  // A delegate type takes delegates only.
  EXPECT_THROW(host->callShared<int64_t>("Firing", "Run(d as Transform, x as Integer) as Integer", a, int64_t{1}),
               vthost::CallError);
}

// Looks at blocks through the Size property, the conversion method and the memoryBlock entries,
// which must agree about the same bytes.
TEST_F(HostLayerTest, MemoryBlocks) {
  Object mb = host->memoryBlock(int64_t{16});
  EXPECT_EQ(mb.get<int64_t>("Size"), 16);
  EXPECT_EQ(host->memoryBlockBytes(mb), std::string(16, '\0'));
  auto load = Entry<REALproc (*)(REALobject, const char*)>(*host, "REALLoadObjectMethod");
  auto ptrOf = reinterpret_cast<void* (*)(REALobject)>(load(mb.get(), "Operator_Convert() as Ptr"));
  ASSERT_NE(ptrOf, nullptr);
  std::memcpy(ptrOf(mb.get()), "0123456789abcdef", 16);
  mb.set<int64_t>("Size", 4);  // shrinking keeps the bytes in place
  // Loading the conversion by a differently cased declaration must give a function that returns
  // the same address.
  EXPECT_EQ(ptrOf(mb.get()),
            reinterpret_cast<void* (*)(REALobject)>(load(mb.get(), "operator_convert() AS PTR"))(mb.get()));
  EXPECT_EQ(host->memoryBlockBytes(mb), "0123");
  // The old contents behind the fourth byte were "4567". They must not reappear when the block
  // grows again, so the new half has to read as zeros.
  mb.set<int64_t>("Size", 8);  // growing zero-fills
  EXPECT_EQ(host->memoryBlockBytes(mb), std::string("0123\0\0\0\0", 8));

  Object made = host->create("MemoryBlock", "Constructor(bytes as Integer)", int64_t{3});
  EXPECT_EQ(host->memoryBlockBytes(made), std::string(3, '\0'));

  // This memory belongs to the test. The block hands back the very address and has no copy, so the
  // array is declared first and stays alive longer than the block. Its length is unknown to the
  // host, which reports a negative size.
  char outside[4] = {1, 2, 3, 4};
  Object unknown = host->memoryBlockOfUnknownSize(outside);
  EXPECT_LT(unknown.get<int64_t>("Size"), 0);
  auto getPtr = Entry<void* (*)(REALobject)>(*host, "memoryBlockGetPtr");
  auto getSize = Entry<RBInteger (*)(REALobject)>(*host, "memoryBlockGetSize");
  EXPECT_EQ(getPtr(unknown.get()), outside);
  EXPECT_LT(getSize(unknown.get()), 0);
  auto newBlock = Entry<REALobject (*)(RBInteger)>(*host, "newMemoryBlock");
  Object fromEntry = Object::Adopt(newBlock(5));
  EXPECT_EQ(getSize(fromEntry.get()), 5);
}

TEST_F(HostLayerTest, ClassRefsInstancesAndYields) {
  auto classRef = Entry<REALclassRef (*)(const char*)>(*host, "REALGetClassRef");
  auto newWith = Entry<REALobject (*)(REALclassRef)>(*host, "REALnewInstanceWithClass");
  auto isA = Entry<RBBoolean (*)(REALobject, REALclassRef)>(*host, "RuntimeObjectIsa");
  auto pluginData = Entry<void* (*)(REALobject, REALclassRef)>(*host, "PluginGetPluginData");
  EXPECT_EQ(classRef("NoSuch"), nullptr);
  EXPECT_EQ(newWith(nullptr), nullptr);  // a fault of the caller, reported
  ASSERT_EQ(host->problems().size(), 1u);
  EXPECT_NE(host->problems()[0].find("null class"), std::string::npos);
  // The null class above was deliberate, and this test leaves expectNoProblems as it is, so the
  // recorded problem is removed once it has been checked.
  host->clearProblems();
  Object d = Object::Adopt(newWith(classRef("derived")));
  EXPECT_EQ(gLog, (std::vector<std::string>{"Base+", "Derived+"}));
  EXPECT_TRUE(isA(d.get(), classRef("Base")));
  EXPECT_FALSE(isA(d.get(), classRef("Other")));
  // One lookup goes by class reference and the other by definition; both must reach the same
  // record.
  EXPECT_EQ(pluginData(d.get(), classRef("Derived")), Data(d.get(), &DerivedClass));
  auto yield = Entry<void (*)()>(*host, "REALYieldToRB");
  yield();
  yield();
  EXPECT_EQ(host->yieldCount(), 2);
  auto version = Entry<double (*)()>(*host, "REALGetRBVersion");
  EXPECT_EQ(version(), Host::kCurrentVersion);
  host->hideEntry("REALYieldToRB");
  EXPECT_EQ(host->resolve("REALYieldToRB"), nullptr);
}

// ---- Modules, attributes, large records ----

int64_t Mod_Twice(int64_t x) { return 2 * x; }
PluginAttributeRecord ModAttributes[] = {{"Deprecated", "Twice"}};
// A module function receives its declared parameters only, with no object in front, which is why
// Mod_Twice takes a single argument.
PluginMethodRecord ModFunctions[] = {{P(Mod_Twice), nullptr, "Twice(x as Integer) as Integer", 0x14, 1, ModAttributes}};

// The field last lies at offset 20000, behind the large array, so reading back 77 shows that the
// whole record is usable and not just its beginning.
struct BigData {
  unsigned char bytes[20000];
  int64_t last;
};
REALclassDefinition BigClass{};
void Big_Hook(REALobject o) { static_cast<BigData*>(Data(o, &BigClass))->last = 77; }
int64_t Big_Last(REALobject o) { return static_cast<BigData*>(Data(o, &BigClass))->last; }
PluginMethodRecord BigMethods[] = {{P(Big_Last), nullptr, "Last() as Integer", 4, 0, nullptr}};

// Registers a class through a module only. The class is then reachable by its qualified name or by
// its definition's address, and both ways of creating it must run the same hook.
TEST_F(HostLayerTest, ModulesWithFunctionsAndClasses) {
  BigClass = MakeClass("Big", nullptr, sizeof(BigData), Big_Hook, nullptr, BigMethods, 1);
  static REALclassDefinition* classes[] = {&BigClass};
  static PluginModuleRecord module = {13, "Geo", ModFunctions, 1, {}, classes, 1, {}};
  host->registerModule(&module);
  ASSERT_EQ(Problems(), "");
  EXPECT_EQ(host->callModule<int64_t>("Geo", "twice(X as integer) as integer", int64_t{21}), 42);
  EXPECT_EQ(host->findClass("Big"), nullptr) << "a module class is named with its module";
  ASSERT_NE(host->findClass("Geo.Big"), nullptr);
  auto classRef = Entry<REALclassRef (*)(const char*)>(*host, "REALGetClassRef");
  EXPECT_NE(classRef("Geo.Big"), nullptr);
  Object big = host->newInstance("Geo.Big");
  EXPECT_EQ(big.call<int64_t>("Last() as Integer"), 77);
  auto newOf = Entry<REALobject (*)(REALclassDefinition*)>(*host, "REALnewInstanceOfClass");
  Object other = Object::Adopt(newOf(&BigClass));
  EXPECT_EQ(other.call<int64_t>("Last() as Integer"), 77);
}

// ---- Assigning methods and the two names of the plug-in data entry ----

struct CellData {
  int64_t cells[4];
};
REALclassDefinition CellClass{};
// Masking with 3 keeps any index inside the four cells: 6 reaches cell 2, and -1 reaches cell 3.
// Getter and setter must mask alike, or a value would be read from another cell than it was
// written to.
int64_t Cell_Get(REALobject o, int64_t i) { return static_cast<CellData*>(Data(o, &CellClass))->cells[i & 3]; }
void Cell_Set(REALobject o, int64_t i, int64_t v) { static_cast<CellData*>(Data(o, &CellClass))->cells[i & 3] = v; }
void Cell_Hook(REALobject o) { *static_cast<CellData*>(Data(o, &CellClass)) = CellData{}; }
// The second function pointer makes a method assignable. It takes the declared parameters and then
// the new value, and returns nothing. The row for Plain has none, so assigning to it must fail.
PluginMethodRecord CellMethods[] = {
    {P(Cell_Get), P(Cell_Set), "Cell(i as Integer) as Integer", 4, 0, nullptr},
    {P(Cell_Get), nullptr, "Plain(i as Integer) as Integer", 4, 0, nullptr},
};

TEST_F(HostLayerTest, AssigningMethodsAndPluginDataEntries) {
  CellClass = MakeClass("Cells", nullptr, sizeof(CellData), Cell_Hook, nullptr, CellMethods, 2);
  host->registerClass(&CellClass);
  Object c = host->newInstance("Cells");
  // The last argument is the value and those before it are the parameters, so this stores 77 in
  // cell 2.
  c.assign("cell(I as integer) as integer", int64_t{2}, int64_t{77});
  EXPECT_EQ(c.call<int64_t>("Cell(i as Integer) as Integer", int64_t{2}), 77);
  EXPECT_THROW(c.assign("Plain(i as Integer) as Integer", int64_t{1}, int64_t{5}), vthost::CallError);
  EXPECT_THROW(c.assign("Cell(i as Integer) as Integer", int64_t{1}, 5.0), vthost::CallError)
      << "value of the result type";
  // A single argument cannot serve as both the index and the value, so the call is refused.
  EXPECT_THROW(c.assign("Cell(i as Integer) as Integer", int64_t{1}), vthost::CallError);
  // Both entry names answer with the record of the class asked for.
  auto classRef = Entry<REALclassRef (*)(const char*)>(*host, "REALGetClassRef");
  for (const char* name : {"PluginGetPluginData", "REALGetPluginData"}) {
    auto pluginData = Entry<void* (*)(REALobject, REALclassRef)>(*host, name);
    EXPECT_EQ(pluginData(c.get(), classRef("Cells")), Data(c.get(), &CellClass)) << name;
    EXPECT_EQ(pluginData(nullptr, classRef("Cells")), nullptr) << name;
  }
}

// A class of a module names its superclass by the bare name; the module's
// own class of that name is meant, even where a top-level class has it too
// (the fixture's "Base").
REALclassDefinition ModBaseClass{}, ModSubClass{};
// The fixture's Base has no such method. If Sub were tied to that class, the call in the test
// would throw instead of returning 2.
int64_t ModBase_Which(REALobject) { return 2; }
PluginMethodRecord ModBaseMethods[] = {{P(ModBase_Which), nullptr, "Which() as Integer", 4, 0, nullptr}};

TEST_F(HostLayerTest, ModuleSubclassFindsItsModulesSuperclass) {
  ModBaseClass = MakeClass("Base", nullptr, 8, nullptr, nullptr, ModBaseMethods, 1);
  ModSubClass = MakeClass("Sub", "Base", 8, nullptr, nullptr, nullptr, 0);
  // The test proves something only while a top-level class competes for the name, so its presence
  // is checked before the module is registered.
  ASSERT_NE(host->findClass("Base"), nullptr);
  static REALclassDefinition* classes[] = {&ModBaseClass, &ModSubClass};
  static PluginModuleRecord module = {13, "Kit", nullptr, 0, {}, classes, 2, {}};
  host->registerModule(&module);
  ASSERT_EQ(Problems(), "");
  EXPECT_EQ(host->findClass("Kit.Sub")->super, host->findClass("Kit.Base"));
  Object sub = host->newInstance("Kit.Sub");
  EXPECT_EQ(sub.call<int64_t>("Which() as Integer"), 2);
}

// ---- Default parameter values, filled in as a program's compiler does ----

int64_t Defaults_Mix(REALobject, int64_t a, uint8_t b, RBBoolean c, uint32_t d) {
  return a * 1000000000 + b * 100000 + c * 10000 + static_cast<int64_t>(d & 0xFFF);
}
// The negative default shows up in the sum: 2 and -7 give 200000 - 7 = 199993. Taken as an
// unsigned 16-bit number, the default would be 65529 and the result far larger.
int64_t Defaults_Shared(int64_t a, int16_t b) { return a * 100000 + b; }
int64_t Defaults_Single(REALobject, float f) { return static_cast<int64_t>(f); }
PluginMethodRecord DefaultsMethods[] = {
    {P(Defaults_Mix), nullptr,
     "Mix(a as Integer, b as UInt8 = 255, c as Boolean = true, d as Color = &h00000ABC) as Integer", 4, 0, nullptr},
    {P(Defaults_Single), nullptr, "Whole(f as Single = 1.5) as Integer", 4, 0, nullptr},
};
PluginMethodRecord DefaultsShared[] = {
    {P(Defaults_Shared), nullptr, "Pair(a as Integer, b as Int16 = -7) as Integer", 4, 0, nullptr},
};
REALclassDefinition DefaultsClass{};

TEST_F(HostLayerTest, CallsFillInDefaultValues) {
  DefaultsClass = MakeClass("Defaults", nullptr, 8, nullptr, nullptr, DefaultsMethods, 2);
  DefaultsClass.sharedMethods = DefaultsShared;
  DefaultsClass.sharedMethodCount = 1;
  host->registerClass(&DefaultsClass);
  Object o = host->newInstance("Defaults");
  // The whole declaration, default values included, is given at the call, and arguments missing at
  // the end are filled in from it. The calls below pass one argument more each time, so each
  // default is seen both used and replaced.
  const char* mix = "Mix(a as Integer, b as UInt8 = 255, c as Boolean = true, d as Color = &h00000ABC) as Integer";
  EXPECT_EQ(o.call<int64_t>(mix, int64_t{3}), 3025510000LL + 0xABC);
  EXPECT_EQ(o.call<int64_t>(mix, int64_t{3}, uint8_t{9}), 3000910000LL + 0xABC);
  EXPECT_EQ(o.call<int64_t>(mix, int64_t{3}, uint8_t{9}, false), 3000900000LL + 0xABC);
  EXPECT_EQ(o.call<int64_t>(mix, int64_t{3}, uint8_t{9}, false, uint32_t{5}), 3000900005LL);
  EXPECT_EQ(host->callShared<int64_t>("Defaults", "Pair(a as Integer, b as Int16 = -7) as Integer", int64_t{2}),
            199993);
  EXPECT_THROW(o.call<int64_t>(mix), vthost::CallError) << "a has no default";
  EXPECT_THROW(o.call<int64_t>("Whole(f as Single = 1.5) as Integer"), vthost::CallError)
      << "only integer, Boolean and Color defaults are filled in";
  // Passing the argument explicitly works, so the refusal above concerns the default and not the
  // type Single. The conversion to an integer drops the fraction, and 2.5 gives 2.
  EXPECT_EQ(o.call<int64_t>("Whole(f as Single = 1.5) as Integer", 2.5f), 2);
}

}  // namespace
}  // namespace vttest
