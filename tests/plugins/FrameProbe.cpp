// A test-only module that exposes the common helpers through the host, so
// that tests drive them exactly as a deliverable uses them.
#include <iterator>
#include <string>

#include "Framework.h"
#include "Hex.h"
#include "HostTable.h"
#include "MemoryBlocks.h"
#include "PluginFrame.h"
#include "PropHelpers.h"

namespace {

REALstring BuildFrom(const std::string& s) { return EBuildString(s.data(), static_cast<RBInteger>(s.size())); }

// The contents are copied by length, not up to a terminator, so NUL bytes inside the string
// survive. A null contents pointer gives an empty string.
std::string Bytes(REALstring s) {
  size_t n = 0;
  const void* p = REALGetStringContents(s, &n);
  return p ? std::string(static_cast<const char*>(p), n) : std::string();
}

REALobject FrameProbe_CreateBlock(RBInteger size) { return CreateMemoryBlock(size); }
void* FrameProbe_BlockAddress(REALobject block) { return MemoryBlockData(block); }
// A failed size query returns -999 instead of 0, so that a test can tell it from a block that is
// really empty.
RBInteger FrameProbe_BlockSize(REALobject block) {
  RBInteger size = 0;
  return MemoryBlockSize(block, &size) ? size : -999;
}
REALstring FrameProbe_Str(RBInteger n) { return Str(n); }
REALstring FrameProbe_Hex(RBInteger n) { return Hex(n); }
REALstring FrameProbe_Right(REALstring s, RBInteger count) { return Right(s, count); }
REALstring FrameProbe_Lowercase(REALstring s) { return Lowercase(s); }
int32_t FrameProbe_Val(REALstring s) { return Val(s); }
int64_t FrameProbe_Val64(REALstring s) { return Val64(s); }
REALstring FrameProbe_Trim(REALstring s) { return Trim(s); }

// The hex digits and the one byte after them, which must stay untouched.
REALstring FrameProbe_HexOf(REALstring s) {
  std::string in = Bytes(s);
  // Two digits per input byte plus one guard character: 3 bytes give a 7-character string whose
  // last character is still '#' if the helper wrote only its digits. The guard also keeps the
  // buffer non-empty for empty input.
  std::string out(2 * in.size() + 1, '#');
  ASCIIToHex(reinterpret_cast<const uint8_t*>(in.data()), &out[0], in.size());
  return BuildFrom(out);
}

REALstring FrameProbe_PropString(REALobject o, REALstring name) {
  // The temporary from Bytes lives until the end of this full expression, so the C string stays
  // valid for the whole call. A failed read gives a null string.
  REALstring value = nullptr;
  return GetPropValueString(o, Bytes(name).c_str(), &value) ? value : nullptr;
}
// A failed read returns all 64 bits set, so a property that really holds 18446744073709551615
// cannot be told from a failure here.
uint64_t FrameProbe_PropUInt64(REALobject o, REALstring name) {
  uint64_t value = 0;
  return GetPropValueUInt64(o, Bytes(name).c_str(), &value) ? value : ~uint64_t{0};
}
RBBoolean FrameProbe_SetPropString(REALobject o, REALstring name, REALstring value) {
  return SetPropValueString(o, Bytes(name).c_str(), value) ? 1 : 0;
}

// ToProc drops the function's type, so nothing checks the declaration text against the C++
// signature. Change both together, parameter by parameter.
PluginMethodRecord FrameProbeShared[] = {
    {ToProc(FrameProbe_CreateBlock), nullptr, "CreateBlock(size as Integer) as MemoryBlock", 4, 0, nullptr},
    {ToProc(FrameProbe_BlockAddress), nullptr, "BlockAddress(b as MemoryBlock) as Ptr", 4, 0, nullptr},
    {ToProc(FrameProbe_BlockSize), nullptr, "BlockSize(b as MemoryBlock) as Integer", 4, 0, nullptr},
    {ToProc(FrameProbe_Str), nullptr, "Str(n as Integer) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_Hex), nullptr, "Hex(n as Integer) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_Right), nullptr, "Right(s as String, count as Integer) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_Lowercase), nullptr, "Lowercase(s as String) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_Val), nullptr, "Val(s as String) as Int32", 4, 0, nullptr},
    {ToProc(FrameProbe_Val64), nullptr, "Val64(s as String) as Int64", 4, 0, nullptr},
    {ToProc(FrameProbe_Trim), nullptr, "Trim(s as String) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_HexOf), nullptr, "HexOf(s as String) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_PropString), nullptr, "PropString(o as Object, name as String) as String", 4, 0, nullptr},
    {ToProc(FrameProbe_PropUInt64), nullptr, "PropUInt64(o as Object, name as String) as UInt64", 4, 0, nullptr},
    {ToProc(FrameProbe_SetPropString), nullptr,
     "SetPropString(o as Object, name as String, value as String) as Boolean", 4, 0, nullptr},
};

REALclassDefinition FrameProbeClass = {
    .version = kPluginVersion13,
    .name = "FrameProbe",
    .interfaces = "",
    .sharedMethods = FrameProbeShared,
    .sharedMethodCount = std::size(FrameProbeShared),
};

// A module of classes, registered whole on hosts that take module classes.
REALclassDefinition ProbeColorClass = {
    .version = kPluginVersion13,
    .name = "ProbeColor",
    .dataSize = 8,
    .flags = kClassFlagConsoleSafe,
};
REALclassDefinition* ProbeModuleClasses[] = {&ProbeColorClass};
// The 1 after ProbeModuleClasses is that array's length, written by hand; it must grow with the
// array.
PluginModuleRecord ProbeModule = {kPluginVersion13, "ProbeModule", nullptr, 0, {}, ProbeModuleClasses, 1, {}};

}  // namespace

// The three resets come before the early return, so they happen even when the entry points cannot
// be loaded. In that case neither the class nor the module is registered.
void PluginEntry() {
  ResetMemoryBlockCaches();
  ResetFrameworkCaches();
  ResetPropHelpers();
  if (!LoadEntryPoints(kEBuildString | kEUnlockString)) return;
  // FrameProbeClass sets no flags in its initializer, unlike ProbeColorClass, so it is marked
  // here, before the host is handed the definition.
  SetClassConsoleSafe(&FrameProbeClass);
  REALRegisterClass(&FrameProbeClass);
  RegisterModuleOrClasses(&ProbeModule, HostTakesModuleClasses(REALGetRBVersion(), true));
}
